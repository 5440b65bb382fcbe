// The host's files and sockets as handles that close themselves: the one
// platform header that the engine's and the file sources' front doors need.
#pragma once

#include <cstdint>
#include <system_error>

namespace vandrel::platform {

// The host's own handle types: descriptors on POSIX hosts; a HANDLE and a
// SOCKET on Windows, never narrowed.
#ifdef _WIN32
using NativeFile = void*;
using NativeSocket = std::uintptr_t;
#else
using NativeFile = int;
using NativeSocket = int;
#endif

// The value that stands for no file or no socket on this host.
NativeFile NoFile();
NativeSocket NoSocket();

// An open file or directory, closed when destroyed. Close reports a failed
// close, where it matters (a written file whose late write errors show there).
class FileHandle {
public:
    FileHandle() : native_(NoFile()) {}
    explicit FileHandle(NativeFile native) : native_(native) {}
    FileHandle(FileHandle&& other) noexcept : native_(other.Release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { (void)Close(); }

    bool IsOpen() const { return native_ != NoFile(); }
    NativeFile Native() const { return native_; }
    // Gives up the handle without closing it.
    NativeFile Release();
    // Closes it now; nothing to do when it is not open.
    std::error_code Close();

private:
    NativeFile native_;
};

// An open socket, closed when destroyed.
class SocketHandle {
public:
    SocketHandle() : native_(NoSocket()) {}
    explicit SocketHandle(NativeSocket native) : native_(native) {}
    SocketHandle(SocketHandle&& other) noexcept : native_(other.Release()) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle() { (void)Close(); }

    bool IsOpen() const { return native_ != NoSocket(); }
    NativeSocket Native() const { return native_; }
    NativeSocket Release();
    std::error_code Close();

private:
    NativeSocket native_;
};

}  // namespace vandrel::platform
