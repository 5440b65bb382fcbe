#include <winsock2.h>

#include "platform/sendfile.hpp"

namespace vandrel::platform {

// TransmitFile is not used here: the engine drives its sockets non-blocking
// through Asio, which has them on its completion port. TransmitFile has no
// partial, would-block form: without an OVERLAPPED it holds the event loop's
// thread for the whole region (and on a completion-port socket may still post
// a packet that Asio would take for one of its own), and an overlapped call
// completes through Asio's port, which only an operation Asio itself starts
// may use. So the caller reads and writes, which the host's file cache keeps
// cheap; zero copy needs an overlapped send started by the engine through Asio.
std::int64_t SendFile(int, int, std::uint64_t*, std::size_t, std::error_code& ec) {
    ec = std::make_error_code(std::errc::function_not_supported);
    return -1;
}

std::int64_t SendMore(int outFd, const void* data, std::size_t size, std::error_code& ec) {
    int n = ::send(static_cast<SOCKET>(outFd), static_cast<const char*>(data),
                   size > 0x40000000 ? 0x40000000 : static_cast<int>(size), 0);
    if (n != SOCKET_ERROR) return n;
    int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK)
        ec = std::make_error_code(std::errc::resource_unavailable_try_again);
    else
        ec = std::error_code(e, std::system_category());
    return -1;
}

// No cork on Windows; Nagle is off, so the head may leave in a segment of its own.
void SetCork(int, bool) {}

int IncomingCpu(int) { return -1; }

// Windows has no broken-pipe signal: a write to a closed connection fails.
void IgnoreBrokenPipeSignal() {}

}  // namespace vandrel::platform
