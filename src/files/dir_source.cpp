#include "files/dir_source.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/path.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vandrel::files {
namespace {

// An open host file or directory; closing it is destroying it.
class HostFile final : public File {
public:
    HostFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~HostFile() override { ::close(fd_); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    std::error_code stat(FileInfo& out) override {
        struct ::stat st {};
        if (::fstat(fd_, &st) != 0) return {errno, std::system_category()};
        out.name = name_;
        out.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        out.mod_time = Time{std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec}};
        out.is_dir = S_ISDIR(st.st_mode);
        return {};
    }

    std::size_t read(char* buf, std::size_t n, std::error_code& ec) override {
        for (;;) {
            ssize_t got = ::read(fd_, buf, n);
            if (got >= 0) {
                ec.clear();
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) {
                ec = {errno, std::system_category()};
                return 0;
            }
        }
    }

    std::uint64_t seek(std::int64_t offset, int whence, std::error_code& ec) override {
        off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
        if (pos < 0) {
            ec = {errno, std::system_category()};
            return 0;
        }
        ec.clear();
        return static_cast<std::uint64_t>(pos);
    }

    std::error_code read_dir(std::vector<DirEntry>& out) override {
        // A descriptor of its own, since closedir() closes the one it was given.
        int dfd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (dfd < 0) return {errno, std::system_category()};
        DIR* dir = ::fdopendir(dfd);
        if (dir == nullptr) {
            std::error_code ec{errno, std::system_category()};
            ::close(dfd);
            return ec;
        }
        ::rewinddir(dir);
        std::error_code ec;
        out.clear();
        for (;;) {
            errno = 0;
            const dirent* ent = ::readdir(dir);
            if (ent == nullptr) {
                if (errno != 0) ec = {errno, std::system_category()};
                break;
            }
            std::string_view name = ent->d_name;
            if (name == "." || name == "..") continue;
            bool is_dir = ent->d_type == DT_DIR;
            // Links are followed, as open() follows them.
            if (ent->d_type == DT_UNKNOWN || ent->d_type == DT_LNK) {
                struct ::stat st {};
                is_dir = ::fstatat(::dirfd(dir), ent->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            out.push_back({std::string(name), is_dir});
        }
        ::closedir(dir);
        return ec;
    }

    int native_handle() const override { return fd_; }

private:
    int fd_;
    std::string name_;
};

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (s.size() - i - 1 < n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
        }
        i += n + 1;
    }
    return true;
}

#ifdef _WIN32
// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 before the first "." name devices in
// every directory of a Windows host, whatever the letter case.
bool reserved_device_stem(std::string_view elem) {
    auto stem = elem.substr(0, elem.find('.'));
    auto upper = [](std::string_view s) {
        std::string u(s);
        for (char& c : u)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return u;
    };
    auto u = upper(stem);
    if (u == "CON" || u == "PRN" || u == "AUX" || u == "NUL") return true;
    return u.size() == 4 && (u.starts_with("COM") || u.starts_with("LPT")) && u[3] >= '1' && u[3] <= '9';
}

// The host has the last word: the name counts as a device only when it
// resolves to a "\\.\" path.
bool names_device(std::string_view elem) {
    if (!reserved_device_stem(elem)) return false;
    std::string narrow(elem);
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(narrow.c_str(), MAX_PATH, full, nullptr);
    return n >= 4 && std::string_view(full, n).starts_with("\\\\.\\");
}
#endif

}  // namespace

std::error_code open_error_from_errno(int err) {
    switch (err) {
        // A plain file where a directory should be means the name is not there.
        case ENOENT:
        case ENOTDIR: return make_error_code(OpenErrc::not_found);
        case EACCES:
        case EPERM: return make_error_code(OpenErrc::permission);
        default: return make_error_code(OpenErrc::other);
    }
}

bool acceptable_name(std::string_view cleaned) {
    if (!valid_utf8(cleaned)) return false;
    if (cleaned.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
#ifdef _WIN32
    for (std::size_t at = 0; at < cleaned.size();) {
        auto slash = cleaned.find('/', at);
        auto elem = cleaned.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (!elem.empty() && names_device(elem)) return false;
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
#else
    // Other hosts have no names that turn into devices in every directory.
#endif
    return true;
}

DirSource::DirSource(std::string root) : root_(std::move(root)) {
    if (root_.empty()) root_ = ".";
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::unique_ptr<File> DirSource::open(std::string_view name, std::error_code& ec) const {
    std::string cleaned = common::CleanSlash("/" + std::string(name));
    if (!acceptable_name(cleaned)) {
        ec = make_error_code(OpenErrc::other);
        return nullptr;
    }
    std::string host_path = cleaned == "/" ? root_ : (root_ == "/" ? cleaned : root_ + cleaned);
    int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ec = open_error_from_errno(errno);
        return nullptr;
    }
    auto slash = host_path.rfind('/');
    std::string base = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
    ec.clear();
    return std::make_unique<HostFile>(fd, std::move(base));
}

}  // namespace vandrel::files
