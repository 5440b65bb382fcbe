// Private to the POSIX host layer: whether the calls only Linux has are made,
// and what its file concerns share.
// Every other POSIX host (macOS first) takes the portable way, and a Linux
// build with VANDREL_PORTABLE_POSIX takes it too, so that way is built and
// tested here exactly as those hosts would build it. Every guard of a
// Linux-only call in this folder asks this one macro.
#pragma once

#if defined(__linux__) && !defined(VANDREL_PORTABLE_POSIX)
#define VANDREL_LINUX_CALLS 1
#else
#define VANDREL_LINUX_CALLS 0
#endif

#include <sys/stat.h>

#include <string>

namespace vandrel::platform {

// A file's modification time: the field has another name on macOS.
inline const timespec& ModifiedTime(const struct ::stat& st) {
#if defined(__APPLE__)
    return st.st_mtimespec;
#else
    return st.st_mtim;
#endif
}

// A name that stays one file inside its directory.
inline bool SingleElement(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace vandrel::platform
