// Files read where they lie: opening, examining and reading them. Opening,
// examining and reading at the position share their host helpers with the
// directory reader (dir_reader.cpp); reading at an offset is file_io.cpp.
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

}  // namespace vandrel::platform
