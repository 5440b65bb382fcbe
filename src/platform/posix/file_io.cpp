// Reads at a position, leaving the file's own position alone, so that several
// readers may share one descriptor; and what an event loop may read or send
// without waiting for the device.
#if !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // 64-bit offsets on 32-bit hosts too
#endif
#if !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // preadv2
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/posix/host.hpp"

#if VANDREL_LINUX_CALLS
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

#include "platform/file_io.hpp"

namespace vandrel::platform {
namespace {

bool offsetFits(std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
}

}  // namespace

std::size_t ReadAt(int fd, void* buf, std::size_t n, std::uint64_t offset, std::error_code& ec) {
    ec.clear();
    if (!offsetFits(offset)) {
        ec = std::make_error_code(std::errc::value_too_large);
        return 0;
    }
    n = std::min<std::size_t>(n, std::numeric_limits<ssize_t>::max());
    for (;;) {
        ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        ec = std::error_code(errno, std::system_category());
        return 0;
    }
}

#if VANDREL_LINUX_CALLS

namespace {

std::size_t pageSize() {
    static const std::size_t size = [] {
        long v = ::sysconf(_SC_PAGESIZE);
        return v > 0 ? static_cast<std::size_t>(v) : std::size_t{4096};
    }();
    return size;
}

}  // namespace

// RWF_NOWAIT: the read is served from the page cache or not at all. A file
// system that cannot read that way (FUSE, an old kernel) refuses the flag;
// that counts as a miss, like pages that are not in memory.
std::size_t ReadAtIfCached(int fd, void* buf, std::size_t n, std::uint64_t offset, std::error_code& ec) {
    ec.clear();
    if (n == 0) return 0;
    if (!offsetFits(offset)) {
        ec = std::make_error_code(std::errc::value_too_large);
        return 0;
    }
    iovec iov{buf, std::min<std::size_t>(n, std::numeric_limits<ssize_t>::max())};
    for (;;) {
        ssize_t got = ::preadv2(fd, &iov, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (got > 0) return static_cast<std::size_t>(got);
        if (got < 0 && errno == EINTR) continue;
        // 0 is the end of the file or nothing cached yet: the blocking read tells.
        ec = std::make_error_code(std::errc::operation_would_block);
        return 0;
    }
}

namespace {

// The page cache's count of a file range's pages (Linux 6.5 and later; the
// C library's headers may predate it, hence the call's own number and types).
struct CacheRange {
    std::uint64_t offset;
    std::uint64_t length;
};
struct CacheCounts {
    std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
};
constexpr long kCachestatCall = 451;  // the same on every Linux architecture

// 1 when every page of the range is in the page cache, 0 when one is not,
// -1 when the host cannot tell this way.
int cachedByCount(int fd, std::uint64_t start, std::uint64_t span, std::uint64_t pages) {
    static std::atomic<bool> unavailable{false};
    if (unavailable.load(std::memory_order_relaxed)) return -1;
    CacheRange range{start, span};
    CacheCounts counts{};
    if (::syscall(kCachestatCall, fd, &range, &counts, 0) == 0) return counts.cached >= pages ? 1 : 0;
    if (errno == ENOSYS) unavailable.store(true, std::memory_order_relaxed);
    return -1;
}

}  // namespace

// Asked of the page cache's counts where the host has them: one call, no
// mapping. Else mincore over a mapping of the region, which is never touched,
// so nothing is read in; but making and dropping a mapping takes the address
// space's lock and, with other threads running, costs every processor a TLB
// flush.
bool RegionInMemory(int fd, std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return true;
    const std::size_t page = pageSize();
    const std::uint64_t start = offset - offset % page;
    const std::uint64_t end = offset + length;
    if (end < offset || !offsetFits(end)) return false;
    const std::uint64_t span = end - start;
    if (span > std::numeric_limits<std::size_t>::max()) return false;
    const std::uint64_t pageCount = (span + page - 1) / page;
    if (int byCount = cachedByCount(fd, start, span, pageCount); byCount >= 0) return byCount == 1;
    void* map = ::mmap(nullptr, static_cast<std::size_t>(span), PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
    if (map == MAP_FAILED) return false;
    bool resident = true;
    constexpr std::size_t kBatch = 1024;  // pages asked about per call
    unsigned char vec[kBatch];
    const std::size_t pages = static_cast<std::size_t>((span + page - 1) / page);
    for (std::size_t at = 0; at < pages && resident; at += kBatch) {
        const std::size_t count = std::min(kBatch, pages - at);
        if (::mincore(static_cast<char*>(map) + at * page, count * page, vec) != 0) {
            resident = false;
            break;
        }
        resident = std::all_of(vec, vec + count, [](unsigned char v) { return (v & 1) != 0; });
    }
    ::munmap(map, static_cast<std::size_t>(span));
    return resident;
}

namespace {

int openat2Cached(int root, const char* path, std::uint64_t flags) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    // Only from the host's caches, and never onto another file system (a
    // mount below the root, a link that leads off it): that one may be slow.
    how.resolve = RESOLVE_CACHED | RESOLVE_NO_XDEV;
    for (;;) {
        long fd = ::syscall(SYS_openat2, root, path, &how, sizeof how);
        if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
    }
}

// File systems whose files lie on local storage or in memory: opening and
// examining a name whose path is cached reads nothing from the device.
bool localStorage(int fd) {
    struct ::statfs st {};
    if (::fstatfs(fd, &st) != 0) return false;
    switch (static_cast<unsigned long>(st.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC: return true;
        default: return false;
    }
}

}  // namespace

FileHandle OpenCachedRoot(const std::string& path, std::error_code& ec) {
    FileHandle root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.IsOpen()) {
        ec = std::error_code(errno, std::system_category());
        return FileHandle();
    }
    // A kernel before 5.12 refuses RESOLVE_CACHED (EINVAL) or openat2 (ENOSYS).
    const int probe = openat2Cached(root.Native(), ".", O_RDONLY);
    if (probe < 0 && (errno == EINVAL || errno == ENOSYS || errno == EPERM)) {
        ec = std::make_error_code(std::errc::function_not_supported);
        return FileHandle();
    }
    if (probe >= 0) ::close(probe);
    if (!localStorage(root.Native())) {
        ec = std::make_error_code(std::errc::operation_not_supported);
        return FileHandle();
    }
    ec.clear();
    return root;
}

FileHandle OpenIfCached(int root, const std::string& relative, std::error_code& ec) {
    // Non-blocking, so a FIFO does not wait for a writer here.
    FileHandle file(openat2Cached(root, relative.c_str(), O_RDONLY | O_NONBLOCK));
    if (!file.IsOpen()) {
        ec = std::make_error_code(std::errc::operation_would_block);
        return FileHandle();
    }
    ec.clear();
    return file;
}

#else

FileHandle OpenCachedRoot(const std::string&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::function_not_supported);
    return FileHandle();
}

FileHandle OpenIfCached(int, const std::string&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::operation_would_block);
    return FileHandle();
}

// No host call here says whether a read would wait, so every read is a miss.
std::size_t ReadAtIfCached(int, void*, std::size_t, std::uint64_t, std::error_code& ec) {
    ec = std::make_error_code(std::errc::operation_would_block);
    return 0;
}

bool RegionInMemory(int, std::uint64_t, std::uint64_t length) { return length == 0; }

#endif

}  // namespace vandrel::platform
