// The program's own command line and the paths start-up needs: the working
// directory, examining and making directories, setting a modification time
// (paths.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_io.hpp"

namespace vandrel::platform {

// Whether the host's paths are Windows paths: drive letters ("C:"), network
// shares ("\\host\share") and "\" as a separator.
#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

// The command line in UTF-8, the program path first. POSIX hosts hand `argv`
// over as it is; Windows reads its own wide command line, since `argv` there
// is in the ANSI code page and garbles names outside it.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The process's working directory, in UTF-8.
std::string WorkingDirectory(std::error_code& ec);

// Examines `path`, following links. A path that does not exist fails with
// std::errc::no_such_file_or_directory.
std::error_code ExaminePath(const std::string& path, FileFacts& out);

// Makes one directory (mode 0777 less the umask where the host has modes);
// parents are never made.
std::error_code MakeDirectory(const std::string& path);

// Sets the last modification time of a file or a directory, following links,
// to `sec` Unix seconds and `nsec` nanoseconds within that second; the host
// keeps what its file system can (Windows 100 ns steps). Tests date their
// trees with it: the C++ library's own call cannot open directories on Windows.
std::error_code SetModificationTime(const std::string& path, std::int64_t sec, std::int32_t nsec);

}  // namespace vandrel::platform
