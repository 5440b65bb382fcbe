// Files read where they lie: opening, examining and reading them. Opening,
// examining and reading at the position share their host helpers with the
// directory reader (dir_reader.cpp); reading at an offset, and what an event
// loop may open, read or send without waiting for the device, is file_io.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/handles.hpp"

namespace vandrel::platform {

// What examining a file or directory tells.
struct FileFacts {
    std::uint64_t size = 0;      // bytes of a regular file; 0 for anything else
    std::int64_t mtimeSec = 0;   // last modification: Unix seconds, rounded down
    std::int32_t mtimeNsec = 0;  // and the nanoseconds within that second
    bool isDir = false;
    // Names the file has: 0 once it was removed or replaced by a rename over
    // it while open. 1 where the host does not say (Windows).
    std::uint64_t links = 1;
};

// Opens a file or directory for reading, following links. The handle is not
// inherited by started programs. Not open, with `ec` set, on failure.
FileHandle OpenForReading(const std::string& path, std::error_code& ec);

// Examines an open file.
std::error_code ExamineFile(NativeFile file, FileFacts& out);

// Reads up to `n` bytes at the file's position; 0 at the end.
std::size_t ReadSome(NativeFile file, char* buf, std::size_t n, std::error_code& ec);

// whence: SEEK_SET, SEEK_CUR or SEEK_END. Returns the new offset.
std::uint64_t SeekFile(NativeFile file, std::int64_t offset, int whence, std::error_code& ec);

// Reads up to `n` bytes of `file` at `offset` (64-bit on every host); an
// interrupted read is retried. Returns the bytes read, 0 at the end of the
// file, or 0 with `ec` set on failure. POSIX hosts leave the file's position
// alone; Windows moves it past what was read, so a file read at offsets is
// not also read with ReadSome.
std::size_t ReadAt(NativeFile file, void* buf, std::size_t n, std::uint64_t offset, std::error_code& ec);

// As ReadAt, but only what the host holds in memory, so an event loop may
// call it: it never waits for the device. Returns the bytes read; fewer than
// `n` when the rest is not in memory or the file ends there (a blocking read
// tells which). Returns 0 with `ec` set to operation_would_block when nothing
// came without waiting, and always where the host cannot read that way
// (every read a miss: the caller reads on a worker instead).
std::size_t ReadAtIfCached(NativeFile file, void* buf, std::size_t n, std::uint64_t offset, std::error_code& ec);

// Whether every page of `length` bytes of `file` from `offset` is in the
// host's memory, so that sending them from an event loop does not wait for
// the device. False where the host cannot tell, and for pages past the end.
bool RegionInMemory(NativeFile file, std::uint64_t offset, std::uint64_t length);

// A directory below which OpenIfCached opens names: open only where the host
// can open that way at all and the directory lies on a file system that keeps
// its files on local storage or in memory (not a network share, not a file
// system served by a program). Not open, with `ec` set, elsewhere.
FileHandle OpenCachedRoot(const std::string& path, std::error_code& ec);

// Opens `relative` ("/"-separated, cleaned, no leading "/"; "." for the root
// itself) below `root` for reading, only where that cannot wait for the
// device: every element is in the host's memory and the path stays on the
// root's file system, whose open and examine then read nothing from storage.
// Not open, with `ec` operation_would_block, for anything else, failures
// included: the caller then opens it with OpenForReading on a worker.
FileHandle OpenIfCached(NativeFile root, const std::string& relative, std::error_code& ec);

}  // namespace vandrel::platform
