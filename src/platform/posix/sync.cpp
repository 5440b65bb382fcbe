// Putting changes on stable storage: file data before the name that shows
// it, and a directory's entries before a change is reported done.
#include "platform/sync.hpp"
#include "platform/sync_internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/posix/host.hpp"
#include "platform/staged_file.hpp"

namespace vandrel::platform {
namespace {

std::atomic<const SyncCalls*> testCalls{nullptr};

std::error_code lastError() { return {errno, std::system_category()}; }

// A sync interrupted by a signal has not happened; it is asked again.
template <typename Call>
std::error_code retried(Call call) {
    for (;;) {
        if (call() == 0) return {};
        if (errno != EINTR) return lastError();
    }
}

int hostSyncData(int fd) {
#if defined(__APPLE__)
    // fsync there stops at the drive's cache; only this reaches the medium.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
    return ::fsync(fd);
#elif defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    return ::fdatasync(fd);
#else
    return ::fsync(fd);
#endif
}

}  // namespace

void SetSyncCalls(const SyncCalls* calls) { testCalls.store(calls, std::memory_order_release); }

namespace {

// Both write-back calls: the test table's entry if it has one, else the
// host's sync_file_range with `flags`. Other hosts have no such hint and
// leave everything to the final sync.
std::error_code writeBack(int (*testCall)(int, std::int64_t, std::int64_t), unsigned flags, int fd, std::int64_t offset,
                          std::int64_t length) {
#if VANDREL_LINUX_CALLS
    if (testCall) return retried([&] { return testCall(fd, offset, length); });
    return retried([&] { return ::sync_file_range(fd, offset, length, flags); });
#else
    (void)testCall, (void)flags, (void)fd, (void)offset, (void)length;
    return std::make_error_code(std::errc::function_not_supported);
#endif
}

#if VANDREL_LINUX_CALLS
constexpr unsigned kStartFlags = SYNC_FILE_RANGE_WRITE, kWaitFlags = SYNC_FILE_RANGE_WAIT_BEFORE;
#else
constexpr unsigned kStartFlags = 0, kWaitFlags = 0;
#endif

}  // namespace

bool StagedFile::StartsWriteBackEarly() { return VANDREL_LINUX_CALLS; }

std::error_code StartWriteBack(int fd, std::int64_t offset, std::int64_t length) {
    const SyncCalls* t = testCalls.load(std::memory_order_acquire);
    return writeBack(t ? t->startWriteBack : nullptr, kStartFlags, fd, offset, length);
}

std::error_code WaitWriteBack(int fd, std::int64_t offset, std::int64_t length) {
    const SyncCalls* t = testCalls.load(std::memory_order_acquire);
    return writeBack(t ? t->waitWriteBack : nullptr, kWaitFlags, fd, offset, length);
}

std::error_code SyncData(int fd) {
    const SyncCalls* t = testCalls.load(std::memory_order_acquire);
    if (t && t->syncData) return retried([&] { return t->syncData(fd); });
    return retried([&] { return hostSyncData(fd); });
}

std::error_code SyncDirectory(int fd) {
    const SyncCalls* t = testCalls.load(std::memory_order_acquire);
    std::error_code ec = retried([&] { return t && t->syncDirectory ? t->syncDirectory(fd) : ::fsync(fd); });
    // Some hosts and file systems cannot sync a directory at all.
    if (ec == std::errc::invalid_argument || ec == std::errc::bad_file_descriptor) return {};
    return ec;
}

std::error_code RemoveEntry(const std::string& dir, const std::string& name, ChangeStep* failed) {
    ChangeStep ignored;
    ChangeStep& step = failed ? *failed : ignored;
    step = ChangeStep::remove;
    if (!SingleElement(name)) return std::make_error_code(std::errc::invalid_argument);

    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return lastError();
    std::error_code ec;
    if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
        ec = lastError();
        // unlink refuses directories (EISDIR here, EPERM on other hosts);
        // an empty one goes the directory's way.
        struct stat st {};
        if ((ec == std::errc::is_a_directory || ec == std::errc::operation_not_permitted) &&
            ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            ec = ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 ? std::error_code{} : lastError();
    }
    if (!ec) {
        step = ChangeStep::syncDirectory;
        ec = SyncDirectory(dirFd);
    }
    ::close(dirFd);
    return ec;
}

}  // namespace vandrel::platform
