// A file written under no name (or a hidden one) inside its final directory
// and put in place with one rename, so readers see the old file or the whole
// new one, never a part, and a failed write leaves nothing behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>

#include "platform/handles.hpp"
#include "platform/posix/host.hpp"
#include "platform/staged_file.hpp"
#include "platform/staged_state.hpp"
#include "platform/sync.hpp"
#include "platform/sync_internal.hpp"

namespace vandrel::platform {
namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

// A replaced file at least this large is held open across the rename.
constexpr off_t kHoldReplacedFrom = 1 << 20;

// The regular file `name` in `dirFd` that a rename is about to replace,
// opened so the rename only unlinks it: freeing a large file's blocks takes
// long on some disks (online discard), and the answer need not wait for it.
// A crash before it is closed leaves nothing to clean: the file system frees
// an unlinked file when it mounts. -1 when there is none worth holding.
int holdReplaced(int dirFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_size < kHoldReplacedFrom)
        return -1;
#ifdef O_PATH
    // Holds the file without reading it: no permission needed.
    return ::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
    return ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
#endif
}

// Hidden, and unlikely to meet another writer's choice; EEXIST retries anyway.
std::string hiddenName() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string name = ".vandrel-upload-";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kChars) - 2);
    for (int i = 0; i < 12; ++i) name.push_back(kChars[pick(rng)]);
    return name;
}

#if VANDREL_LINUX_CALLS
// Linking an unnamed file needs /proc (or a privilege); without it, fall
// back to a hidden name from the start.
bool canLinkUnnamed() {
    static const bool ok = ::access("/proc/self/fd", X_OK) == 0;
    return ok;
}
#endif

}  // namespace

bool StagedFile::CanBeUnnamed() { return VANDREL_LINUX_CALLS; }

StagedFile StagedFile::Create(const std::string& dir, std::error_code& ec, bool allowUnnamed) {
    ec.clear();
    StagedFile f;
    f.state_ = std::make_unique<State>();
    State& st = *f.state_;
    st.dir = FileHandle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!st.dir.IsOpen()) {
        ec = lastError();
        f.Discard();
        return f;
    }
#if VANDREL_LINUX_CALLS && defined(O_TMPFILE)
    if (allowUnnamed && canLinkUnnamed()) {
        st.file = FileHandle(::openat(st.dir.Native(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (st.file.IsOpen()) return f;
        // Refused by this file system or kernel: use a hidden name instead.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            ec = lastError();
            f.Discard();
            return f;
        }
    }
#else
    (void)allowUnnamed;  // other hosts have no unnamed files
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hiddenName();
        st.file = FileHandle(::openat(st.dir.Native(), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
        if (st.file.IsOpen()) {
            st.host.hidden = std::move(name);
            return f;
        }
        if (errno != EEXIST) break;
    }
    ec = lastError();
    f.Discard();
    return f;
}

std::error_code StagedFile::Write(std::string_view bytes) {
    if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
    State& st = *state_;
    while (!bytes.empty()) {
        ssize_t n = ::write(st.file.Native(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        st.written += n;
    }
    st.WriteBack();
    return {};
}

std::error_code StagedFile::State::Commit(const std::string& name, ChangeStep& step) {
    if (!SingleElement(name)) return std::make_error_code(std::errc::invalid_argument);

    // The name must never show data that a power cut could still take away.
    step = ChangeStep::syncData;
    if (writeBackError) return writeBackError;
    if (std::error_code ec = SyncData(file.Native())) return ec;
    step = ChangeStep::putInPlace;

#if VANDREL_LINUX_CALLS
    if (host.hidden.empty()) {
        // An unnamed file can only be linked to a name that is free, so link
        // it under a hidden one and let the rename replace the target.
        std::string proc = "/proc/self/fd/" + std::to_string(file.Native());
        for (int attempt = 0; attempt < 100 && host.hidden.empty(); ++attempt) {
            std::string candidate = hiddenName();
            if (::linkat(AT_FDCWD, proc.c_str(), dir.Native(), candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
                host.hidden = std::move(candidate);
            else if (errno != EEXIST)
                return lastError();
        }
        if (host.hidden.empty()) return std::make_error_code(std::errc::file_exists);
    }
#endif

    // Late write errors of some file systems only show at close.
    if (std::error_code ec = file.Close()) return ec;

    replaced = FileHandle(holdReplaced(dir.Native(), name));
    // rename replaces a file atomically and refuses to put a file over a
    // directory (EISDIR), so a directory of that name is never touched.
    if (::renameat(dir.Native(), host.hidden.c_str(), dir.Native(), name.c_str()) != 0) return lastError();
    host.hidden.clear();

    // The new entry on stable storage before anyone is told the file is saved.
    step = ChangeStep::syncDirectory;
    std::error_code ec = SyncDirectory(dir.Native());
    (void)dir.Close();
    return ec;
}

StagedFile::State::~State() {
    (void)file.Close();
    if (!host.hidden.empty() && dir.IsOpen()) ::unlinkat(dir.Native(), host.hidden.c_str(), 0);
}

}  // namespace vandrel::platform
