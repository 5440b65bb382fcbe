// Files and directories read where they lie: opening, examining, reading
// and seeking, and one directory reader for both the listing API and the
// download tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/device_names.hpp"
#include "platform/dir_reader.hpp"
#include "platform/file_io.hpp"
#include "platform/handles.hpp"
#include "platform/posix/host.hpp"

namespace vandrel::platform {
namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

FileHandle openWith(const std::string& path, int flags, std::error_code& ec) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ec = lastError();
        return {};
    }
    ec.clear();
    return FileHandle(fd);
}

FileFacts factsOf(const struct ::stat& st) {
    FileFacts f;
    f.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    f.mtimeSec = static_cast<std::int64_t>(ModifiedTime(st).tv_sec);
    f.mtimeNsec = static_cast<std::int32_t>(ModifiedTime(st).tv_nsec);
    f.isDir = S_ISDIR(st.st_mode);
    f.links = static_cast<std::uint64_t>(st.st_nlink);
    return f;
}

std::error_code examineAt(int dirFd, const char* name, bool followLinks, FileFacts& out) {
    struct ::stat st;
    if (::fstatat(dirFd, name, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    out = factsOf(st);
    return {};
}

// Fills `view` for one entry as `what` asks.
void learn(int dirFd, const dirent& ent, EntryFacts what, DirEntryView& view) {
    view.facts = {};
    view.examineError.clear();
    if (what == EntryFacts::own) {
        view.examineError = examineAt(dirFd, ent.d_name, false, view.facts);
        return;
    }
    // Links are followed, as opening a name follows them.
    if (ent.d_type == DT_UNKNOWN || ent.d_type == DT_LNK) {
        view.examineError = examineAt(dirFd, ent.d_name, true, view.facts);
        return;
    }
    view.facts.isDir = ent.d_type == DT_DIR;
}

}  // namespace

FileHandle OpenForReading(const std::string& path, std::error_code& ec) { return openWith(path, O_RDONLY, ec); }

FileHandle OpenDirectory(const std::string& path, std::error_code& ec) {
    return openWith(path, O_RDONLY | O_DIRECTORY, ec);
}

std::error_code ExamineFile(int fd, FileFacts& out) {
    struct ::stat st;
    if (::fstat(fd, &st) != 0) return lastError();
    out = factsOf(st);
    return {};
}

std::size_t ReadSome(int fd, char* buf, std::size_t n, std::error_code& ec) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got >= 0) {
            ec.clear();
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            ec = lastError();
            return 0;
        }
    }
}

std::uint64_t SeekFile(int fd, std::int64_t offset, int whence, std::error_code& ec) {
    off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        ec = lastError();
        return 0;
    }
    ec.clear();
    return static_cast<std::uint64_t>(pos);
}

std::error_code ReadDirectory(int dirFd, EntryFacts what, const EntryVisitor& visit) {
    // A descriptor of its own, since closedir() closes the one it was given.
    int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return lastError();
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        std::error_code ec = lastError();
        ::close(fd);
        return ec;
    }
    // The duplicate shares the caller's position: start over.
    ::rewinddir(dir);
    const int entriesFd = ::dirfd(dir);
    std::error_code ec;
    DirEntryView view;
    for (;;) {
        errno = 0;
        const dirent* ent = ::readdir(dir);
        if (ent == nullptr) {
            if (errno != 0) ec = lastError();
            break;
        }
        const char* name = ent->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        view.name = name;
        learn(entriesFd, *ent, what, view);
        if (!visit(view)) break;
    }
    ::closedir(dir);
    return ec;
}

// Other hosts have no names that turn into devices in every directory.
bool NamesDevice(std::string_view) { return false; }

}  // namespace vandrel::platform
