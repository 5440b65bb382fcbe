// Reads at a position, leaving the file's own position alone, so that several
// readers may share one descriptor.
#if !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // 64-bit offsets on 32-bit hosts too
#endif

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/file_io.hpp"

namespace vandrel::platform {

std::size_t ReadAt(int fd, void* buf, std::size_t n, std::uint64_t offset, std::error_code& ec) {
    ec.clear();
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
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

}  // namespace vandrel::platform
