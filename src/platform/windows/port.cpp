#include <winsock2.h>
#include <ws2tcpip.h>

#include <io.h>

#include <mutex>
#include <utility>

#include "platform/handles.hpp"
#include "platform/port.hpp"
#include "platform/process.hpp"

namespace vandrel::platform {

namespace {

std::error_code socketError() { return {WSAGetLastError(), std::system_category()}; }

// Winsock must be started before the first raw socket; Asio starts it again
// for itself, which only counts up. It stays started until the process ends.
std::error_code startWinsock() {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    return {result, std::system_category()};
}

SocketHandle bindAndListen(SocketHandle s, const sockaddr* addr, int len, int backlog, std::error_code& ec) {
    if (::bind(s.Native(), addr, len) != 0 || ::listen(s.Native(), backlog) != 0) {
        ec = socketError();
        return {};
    }
    return s;
}

SocketHandle openSocket(int family, std::error_code& ec) {
    // Not inherited: a started browser must not keep the port open.
    SocketHandle s(
        ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (!s.IsOpen()) {
        ec = socketError();
        return {};
    }
    ec = PrepareListener(s.Native());
    if (ec) return {};
    return s;
}

}  // namespace

std::error_code PrepareListener(NativeSocket socket) {
    if (auto ec = startWinsock()) return ec;
    // SO_REUSEADDR here would let another program bind a port we hold (and us
    // one it holds); exclusive use refuses both.
    if (ListenerReuseFor(OsName()) != ListenerReuse::exclusiveAddressUse)
        return std::make_error_code(std::errc::function_not_supported);
    BOOL on = TRUE;
    if (::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return socketError();
    return {};
}

SocketHandle ListenAllAddresses(std::uint16_t port, int backlog, std::error_code& ec) {
    ec = startWinsock();
    if (ec) return {};
    SocketHandle s = openSocket(AF_INET6, ec);
    if (s.IsOpen()) {
        DWORD off = 0;
        if (::setsockopt(s.Native(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off) == 0) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(port);
            return bindAndListen(std::move(s), reinterpret_cast<const sockaddr*>(&a), sizeof a, backlog, ec);
        }
        // A socket that cannot carry IPv4 too would miss half the host.
        (void)s.Close();
    } else if (ec.value() != WSAEAFNOSUPPORT) {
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

SocketHandle ListenLoopback(std::uint16_t port, int backlog, std::error_code& ec) {
    ec = startWinsock();
    if (ec) return {};
    SocketHandle s = openSocket(AF_INET, ec);
    if (!s.IsOpen()) return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return bindAndListen(std::move(s), reinterpret_cast<const sockaddr*>(&a), sizeof a, backlog, ec);
}

BoundAddress BoundAddressOf(NativeSocket socket, std::error_code& ec) {
    ec.clear();
    sockaddr_storage a{};
    int len = sizeof a;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ec = socketError();
        return {};
    }
    if (a.ss_family == AF_INET6) return {true, ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port)};
    return {false, ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port)};
}

}  // namespace vandrel::platform
