// The program's own path and the paths start-up examines and makes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/file_io.hpp"
#include "platform/paths.hpp"
#include "platform/posix/host.hpp"

namespace vandrel::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // A zero or negative argc gives an empty range, not one that ends before it starts.
    return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
}

std::string WorkingDirectory(std::error_code& ec) {
    ec.clear();
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
        // ERANGE means the path did not fit, so the buffer doubles, say from 4096 to 8192 bytes,
        // and the call is repeated; any other error ends the loop.
        if (errno != ERANGE) break;
        buf.resize(buf.size() * 2);
    }
    ec = {errno, std::system_category()};
    return {};
}

// Follows links, so the facts are those of the target. On failure `out` keeps what it held;
// anything but a regular file has size 0.
std::error_code ExaminePath(const std::string& path, FileFacts& out) {
    struct ::stat st;
    if (::stat(path.c_str(), &st) != 0) return {errno, std::generic_category()};
    out = {};
    out.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    out.mtimeSec = static_cast<std::int64_t>(ModifiedTime(st).tv_sec);
    out.mtimeNsec = static_cast<std::int32_t>(ModifiedTime(st).tv_nsec);
    out.isDir = S_ISDIR(st.st_mode);
    return {};
}

std::error_code MakeDirectory(const std::string& path) {
    // The umask narrows this mode: 022 leaves 0755. A missing parent or an existing name is an
    // error.
    if (::mkdir(path.c_str(), 0777) != 0) return {errno, std::generic_category()};
    return {};
}

std::error_code SetModificationTime(const std::string& path, std::int64_t sec, std::int32_t nsec) {
    struct ::timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<::time_t>(sec);
    // Nanoseconds within the second, 0 to 999999999; a time before 1970 has a negative `sec` and
    // still a positive part here.
    times[1].tv_nsec = nsec;
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return {errno, std::generic_category()};
    return {};
}

}  // namespace vandrel::platform
