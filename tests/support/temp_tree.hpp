// A private temporary directory tree for tests, removed at the end with
// everything in it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vandrel::test {

class TempTree {
public:
    TempTree() {
        std::string templ = (std::filesystem::temp_directory_path() / "vandrel-test-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = templ;
    }
    ~TempTree() {
        std::error_code ec;
        // Give back permissions a test took away, so everything can go.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            ::chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& Root() const { return root_; }
    std::string Path(std::string_view rel) const { return root_ + "/" + std::string(rel); }
    std::string operator/(std::string_view rel) const { return Path(rel); }

    void Write(std::string_view rel, std::string_view content) const {
        std::ofstream out(Path(rel), std::ios::binary);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + Path(rel));
    }
    void Mkdir(std::string_view rel) const { std::filesystem::create_directories(Path(rel)); }

    // Sets the modification time (seconds and nanoseconds since the epoch).
    void SetMtime(std::string_view rel, std::int64_t secs, long nsecs = 0) const {
        struct timespec times[2] = {{secs, nsecs}, {secs, nsecs}};
        if (::utimensat(AT_FDCWD, Path(rel).c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
    }

private:
    std::string root_;
};

}  // namespace vandrel::test
