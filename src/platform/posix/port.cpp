/*
 * Opens TCP listeners, on all addresses or on loopback alone, and tells which port a socket got.
 * Both kinds of listener go through openSocket, which applies PrepareListener, and then
 * bindAndListen; that order matters because SO_REUSEADDR has to be set before bind. A failure
 * comes back as an empty handle with the reason in `ec`.
 */
#include "platform/port.hpp"
#include "platform/handles.hpp"
#include "platform/posix/host.hpp"
#include "platform/process.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace vandrel::platform {

namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

// Takes the socket over and hands it back only once it is listening.
SocketHandle bindAndListen(SocketHandle s, const sockaddr* addr, socklen_t len, int backlog, std::error_code& ec) {
    if (::bind(s.Native(), addr, len) != 0 || ::listen(s.Native(), backlog) != 0) {
        ec = lastError();
        return {};
    }
    return s;
}

SocketHandle openSocket(int family, std::error_code& ec) {
#if VANDREL_LINUX_CALLS
    SocketHandle s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!s.IsOpen()) {
        ec = lastError();
        return {};
    }
#else
    // Other hosts have no flag for it at creation: a second call sets it.
    SocketHandle s(::socket(family, SOCK_STREAM, IPPROTO_TCP));
    if (!s.IsOpen()) {
        ec = lastError();
        return {};
    }
    if (::fcntl(s.Native(), F_SETFD, FD_CLOEXEC) != 0) {
        ec = lastError();
        return {};
    }
#endif
    ec = PrepareListener(s.Native());
    if (ec) return {};
    return s;
}

}  // namespace

// Prefers one IPv6 socket that also accepts IPv4, and falls back to plain IPv4 when the host has
// no IPv6 or the socket cannot be made to serve both. A failed bind or listen on the IPv6 socket
// is returned as it is, without a second try.
SocketHandle ListenAllAddresses(std::uint16_t port, int backlog, std::error_code& ec) {
    ec.clear();
    SocketHandle s = openSocket(AF_INET6, ec);
    if (s.IsOpen()) {
        int off = 0;
        // Defaults differ between hosts, so the option is set explicitly, and before bind, after
        // which it can no longer change.
        if (::setsockopt(s.Native(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(port);
            return bindAndListen(std::move(s), reinterpret_cast<const sockaddr*>(&a), sizeof a, backlog, ec);
        }
        // A socket that cannot carry IPv4 too would miss half the host.
        (void)s.Close();
    } else if (ec != std::errc::address_family_not_supported) {
        // Any other failure, such as running out of descriptors, is reported rather than hidden by
        // the fallback.
        return {};
    }

    ec.clear();
    s = openSocket(AF_INET, ec);
    if (!s.IsOpen()) return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    return bindAndListen(std::move(s), reinterpret_cast<const sockaddr*>(&a), sizeof a, backlog, ec);
}

std::error_code PrepareListener(NativeSocket socket) {
    // POSIX hosts have no exclusive-use option: SO_REUSEADDR there never
    // lets two listeners share a port.
    if (ListenerReuseFor(OsName()) != ListenerReuse::reuseAddress)
        return std::make_error_code(std::errc::function_not_supported);
    int on = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return lastError();
    return {};
}

SocketHandle ListenLoopback(std::uint16_t port, int backlog, std::error_code& ec) {
    ec.clear();
    SocketHandle s = openSocket(AF_INET, ec);
    if (!s.IsOpen()) return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return bindAndListen(std::move(s), reinterpret_cast<const sockaddr*>(&a), sizeof a, backlog, ec);
}

// After a bind to port 0 this gives the port the host chose. The first member is true for an IPv6
// socket, including one that accepts IPv4 too.
BoundAddress BoundAddressOf(NativeSocket socket, std::error_code& ec) {
    ec.clear();
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ec = lastError();
        return {};
    }
    if (a.ss_family == AF_INET6) return {true, ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port)};
    return {false, ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port)};
}

}  // namespace vandrel::platform
