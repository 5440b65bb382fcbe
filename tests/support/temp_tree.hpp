// A private temporary directory tree for tests, removed at the end with
// everything in it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/paths.hpp"

namespace vandrel::test {

// The path of a UTF-8 name, and the UTF-8 name of a path, the same on every
// host (a plain std::string would mean the ANSI code page on Windows).
inline std::filesystem::path FsPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// A new, empty directory of the system's temporary directory whose name
// starts with `prefix`; it is the caller's to remove.
inline std::filesystem::path NewTempDir(std::string_view prefix) {
    namespace fs = std::filesystem;
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kChars) - 2);
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 10; ++i) name.push_back(kChars[pick(rng)]);
        // create_directory is false when the name is taken: another try.
        if (fs::create_directory(base / name)) return base / name;
    }
    throw std::runtime_error("no free temporary directory name");
}

class TempTree {
public:
    TempTree() : root_(Utf8(NewTempDir("vandrel-test-"))) {}
    ~TempTree() {
        namespace fs = std::filesystem;
        std::error_code ec;
        // Give back permissions a test took away, so everything can go.
        constexpr fs::perms kDirPerms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec;
        constexpr fs::perms kFilePerms =
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
        for (auto it = fs::recursive_directory_iterator(FsPath(root_), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code ignored;
            fs::permissions(it->path(), it->is_directory(ignored) ? kDirPerms : kFilePerms, ignored);
        }
        fs::remove_all(FsPath(root_), ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& Root() const { return root_; }
    std::string Path(std::string_view rel) const { return root_ + "/" + std::string(rel); }
    std::string operator/(std::string_view rel) const { return Path(rel); }

    void Write(std::string_view rel, std::string_view content) const {
        std::ofstream out(FsPath(Path(rel)), std::ios::binary);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + Path(rel));
    }
    void Mkdir(std::string_view rel) const { std::filesystem::create_directories(FsPath(Path(rel))); }

    // Sets the modification time (seconds and nanoseconds since the epoch).
    // Hosts keep what their file system can: Windows keeps 100 ns steps.
    // Through the host layer: the C++ library cannot date a directory on Windows.
    void SetMtime(std::string_view rel, std::int64_t secs, long nsecs = 0) const {
        const std::error_code ec = platform::SetModificationTime(Path(rel), secs, static_cast<std::int32_t>(nsecs));
        if (ec) throw std::runtime_error("cannot set the time of " + Path(rel) + ": " + ec.message());
    }

private:
    std::string root_;
};

}  // namespace vandrel::test
