// A file source: what a static mount serves from. One interface for the host's
// directories and for the embedded page assets.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/error.hpp"
#include "platform/handles.hpp"

namespace vandrel::files {

using Clock = std::chrono::system_clock;
using Time = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

struct FileInfo {
    std::string name;  // last path element
    std::uint64_t size = 0;
    Time modTime{};  // zero when unknown
    bool isDir = false;
};

struct DirEntry {
    std::string name;
    bool isDir = false;
};

class File {
public:
    virtual ~File() = default;
    virtual std::error_code Stat(FileInfo& out) = 0;
    // Reads up to n bytes at the current position; 0 at the end.
    virtual std::size_t Read(char* buf, std::size_t n, std::error_code& ec) = 0;
    // whence: SEEK_SET, SEEK_CUR or SEEK_END. Returns the new offset.
    virtual std::uint64_t Seek(std::int64_t offset, int whence, std::error_code& ec) = 0;
    // All entries of a directory; fails for a plain file.
    virtual std::error_code ReadDir(std::vector<DirEntry>& out) = 0;
    // The host's handle for zero-copy sending, or nothing when there is none.
    virtual std::optional<platform::NativeFile> NativeHandle() const { return std::nullopt; }
    // True when reading never waits for a device (the bytes are in memory).
    virtual bool InMemory() const { return false; }
};

class FileSource {
public:
    virtual ~FileSource() = default;
    // `name` is "/"-separated and begins with "/". Failures carry the host's
    // error, an Errc of this folder or a code of the source's own; ErrorAnswerFor
    // (files/error_answer.hpp) reads each by its meaning.
    virtual std::unique_ptr<File> Open(std::string_view name, std::error_code& ec) const = 0;
    // True when opening, examining and reading never wait for a device: a
    // mount of such a source answers on the event loop.
    virtual bool InMemory() const { return false; }
    // As Open, but only where opening and examining the file cannot wait for
    // a device, so an event loop may call it; else nothing, with `ec` set to
    // operation_would_block (failures too: Open tells them on a worker).
    virtual std::unique_ptr<File> OpenIfCached(std::string_view name, std::error_code& ec) const {
        if (InMemory()) return Open(name, ec);
        ec = std::make_error_code(std::errc::operation_would_block);
        return nullptr;
    }
};

}  // namespace vandrel::files
