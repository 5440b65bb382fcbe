// Listening sockets: every listener of the program, and the port probe,
// open their port through here (port.cpp).
#pragma once

#include <cstdint>
#include <string_view>
#include <system_error>

#include "platform/handles.hpp"

namespace vandrel::platform {

// Opens a TCP listener on every address of the host: an IPv6 socket on
// [::]:port that also accepts IPv4 (IPV6_V6ONLY off), or 0.0.0.0:port on a
// host without IPv6. It is prepared with PrepareListener, so a port held by
// another program is never shared. The socket is not inherited by started
// programs. On failure it is not open and `ec` is set.
SocketHandle ListenAllAddresses(std::uint16_t port, int backlog, std::error_code& ec);

// The same on 127.0.0.1 alone, for servers that tests start.
SocketHandle ListenLoopback(std::uint16_t port, int backlog, std::error_code& ec);

// What a bound socket was bound to: its family and port.
struct BoundAddress {
    bool ipv6 = false;
    std::uint16_t port = 0;
};
BoundAddress BoundAddressOf(NativeSocket socket, std::error_code& ec);

// How a listening socket treats its port.
enum class ListenerReuse {
    // SO_REUSEADDR: a port held only by connections in TIME_WAIT counts as
    // free, and the host still never lets two listeners share it.
    reuseAddress,
    // SO_EXCLUSIVEADDRUSE: on Windows SO_REUSEADDR would let a second program
    // bind a port that a listener holds, so the port is claimed exclusively.
    exclusiveAddressUse,
};

// The choice for a host named as OsName names it.
ListenerReuse ListenerReuseFor(std::string_view osName);

// Sets the running host's ListenerReuse choice on an open socket that is
// not bound yet; every listener of the program goes through here.
std::error_code PrepareListener(NativeSocket socket);

}  // namespace vandrel::platform
