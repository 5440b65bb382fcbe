#include <winsock2.h>
#include <mswsock.h>
#include <io.h>

#include "platform/sendfile.hpp"

namespace vandrel::platform {

// The synchronous form has no partial, would-block result: TransmitFile
// without an OVERLAPPED holds the event loop's thread for the whole region.
// The engine sends regions with StartTransmitFile instead, as an operation of
// its own event loop; this form tells any other caller to read and write.
std::int64_t SendFile(int, int, std::uint64_t*, std::size_t, std::error_code& ec) {
    ec = std::make_error_code(std::errc::function_not_supported);
    return -1;
}

std::error_code StartTransmitFile(int socketHandle, int fileFd, std::uint64_t offset, std::uint32_t count,
                                  void* overlapped) {
    HANDLE file = fileFd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fileFd));
    if (file == INVALID_HANDLE_VALUE) return std::make_error_code(std::errc::bad_file_descriptor);
    // The file is read at the OVERLAPPED's offset, never at the descriptor's
    // own position, so other readers of the same file do not disturb it.
    auto* ov = static_cast<OVERLAPPED*>(overlapped);
    ov->Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    ov->OffsetHigh = static_cast<DWORD>(offset >> 32);
    // A completed call still posts its completion to the socket's port, like
    // a pending one: either way the event loop learns the bytes sent there.
    if (::TransmitFile(static_cast<SOCKET>(socketHandle), file, count, 0, ov, nullptr, 0)) return {};
    int e = WSAGetLastError();
    switch (e) {
        case WSA_IO_PENDING: return {};
        case WSAEOPNOTSUPP:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
        case ERROR_CALL_NOT_IMPLEMENTED: return std::make_error_code(std::errc::function_not_supported);
        default: return {e, std::system_category()};
    }
}

// What the socket library does for its own overlapped sends: a connection
// the peer reset completes as a deleted network name; the socket errors
// themselves already have their portable meaning.
std::error_code PortableSendError(int hostCode) {
    if (hostCode == ERROR_NETNAME_DELETED) return std::make_error_code(std::errc::connection_reset);
    return {};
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
