#include "platform/platform.hpp"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vandrel::platform {

namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

int bindAndListen(int fd, const sockaddr* addr, socklen_t len, int backlog, std::error_code& ec) {
    if (::bind(fd, addr, len) != 0 || ::listen(fd, backlog) != 0) {
        ec = lastError();
        ::close(fd);
        return -1;
    }
    return fd;
}

int openSocket(int family, std::error_code& ec) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        ec = lastError();
        return -1;
    }
    ec = PrepareListener(fd);
    if (ec) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int ListenAllAddresses(std::uint16_t port, int backlog, std::error_code& ec) {
    ec.clear();
    int fd = openSocket(AF_INET6, ec);
    if (fd >= 0) {
        int off = 0;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(port);
            return bindAndListen(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a, backlog, ec);
        }
        // A socket that cannot carry IPv4 too would miss half the host.
        ::close(fd);
    } else if (ec != std::errc::address_family_not_supported) {
        return -1;
    }

    ec.clear();
    fd = openSocket(AF_INET, ec);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    return bindAndListen(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a, backlog, ec);
}

std::error_code PrepareListener(int socketHandle) {
    // POSIX hosts have no exclusive-use option: SO_REUSEADDR there never
    // lets two listeners share a port.
    if (ListenerReuseFor(OsName()) != ListenerReuse::reuseAddress)
        return std::make_error_code(std::errc::function_not_supported);
    int on = 1;
    if (::setsockopt(socketHandle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return lastError();
    return {};
}

void CloseSocket(int socketHandle) {
    if (socketHandle >= 0) ::close(socketHandle);
}

void CloseDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace vandrel::platform
