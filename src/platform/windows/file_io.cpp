// Reads at a position (Windows), 64-bit offsets throughout.
#include <windows.h>

#include <algorithm>

#include "platform/file_io.hpp"
#include "platform/handles.hpp"
#include "platform/windows/files.hpp"

namespace vandrel::platform {

// Reads up to `n` bytes at an explicit offset carried in an OVERLAPPED; reaching the end of the
// file gives 0 with `ec` clear, a failure gives 0 with `ec` set.
std::size_t ReadAt(NativeFile file, void* buf, std::size_t n, std::uint64_t offset, std::error_code& ec) {
    ec.clear();
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
        ec = std::make_error_code(std::errc::value_too_large);
        return 0;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // One call asks for at most 1 GiB, which fits a DWORD, so a larger request comes back short.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (ReadFile(file, buf, want, &got, &at)) return got;
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return 0;
    ec = HostError(code);
    return 0;
}

// Windows says nothing of whether a read would wait short of an overlapped
// read on a handle opened for it: every read is a miss, done on a worker.
// Sending needs no such answer, since TransmitFile waits on the completion
// port, not on the event loop.
std::size_t ReadAtIfCached(NativeFile, void*, std::size_t, std::uint64_t, std::error_code& ec) {
    ec = std::make_error_code(std::errc::operation_would_block);
    return 0;
}

bool RegionInMemory(NativeFile, std::uint64_t, std::uint64_t length) { return length == 0; }

// Nor does Windows open a name only from its caches: every open is done on a worker.
FileHandle OpenCachedRoot(const std::string&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::function_not_supported);
    return FileHandle();
}

FileHandle OpenIfCached(NativeFile, const std::string&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::operation_would_block);
    return FileHandle();
}

}  // namespace vandrel::platform
