#include <chrono>

#include "common/local_time.hpp"
#include "common/path.hpp"
#include "platform/file_io.hpp"
#include "platform/paths.hpp"
#include "startup/internal.hpp"
#include "startup/startup.hpp"

namespace vandrel::startup {

namespace {

std::string programPath;

bool isSep(char c) { return c == '/' || c == '\\'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool hasDrive(std::string_view p) { return p.size() >= 2 && p[1] == ':' && isLetter(p[0]); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

namespace detail {

std::string ProgramDirectory(std::string_view argv0, const std::function<std::string(std::error_code&)>& cwd,
                             std::error_code& ec, bool windowsPaths) {
    ec.clear();
    // Backslashes separate on every host, as the path helpers read them.
    const std::size_t sep = argv0.find_last_of("/\\");
    std::string dir = sep == std::string_view::npos ? "." : std::string(argv0.substr(0, sep + 1));
    if (!windowsPaths) {
        // Only "/" starts an absolute path on this host; joining before
        // cleaning keeps a relative "c:" directory from being read as a drive.
        if (dir.front() != '/') {
            std::string wd = cwd(ec);
            if (ec) return {};
            dir = wd + "/" + dir;
        }
        return common::Clean(dir);
    }
    // "C:x.exe" lies in the working directory of drive C.
    if (sep == std::string_view::npos && hasDrive(argv0)) dir = std::string(argv0.substr(0, 2));
    // "\\host\share\x", "C:\x" and "\x" are absolute; a leading "\" roots
    // the working directory's drive, which the path leaves implicit.
    if (isSep(dir.front()) || (hasDrive(dir) && dir.size() > 2 && isSep(dir[2]))) return common::Clean(dir);
    std::string wd = cwd(ec);
    if (ec) return {};
    if (!hasDrive(dir)) return common::Clean(wd + "/" + dir);
    // Drive-relative "C:x": against the working directory when it is on that
    // drive, else from the drive's root (the host's own per-drive directories
    // are not the program's to read).
    if (hasDrive(wd) && upper(wd[0]) == upper(dir[0])) return common::Clean(wd + "/" + dir.substr(2));
    return common::Clean(dir.substr(0, 2) + "/" + dir.substr(2));
}

}  // namespace detail

void SetProgramPath(std::string argv0) { programPath = std::move(argv0); }

std::string GetCurrentDirectory(std::error_code& ec) {
    return detail::ProgramDirectory(programPath, platform::WorkingDirectory, ec);
}

std::string ProgramDirectoryErrorLine(const std::error_code& ec) {
    return common::ReportTime(std::chrono::system_clock::now()) + " getcwd: " + ec.message() + "\n";
}

bool PathExists(const std::string& path, std::error_code& ec) {
    platform::FileFacts facts;
    ec = platform::ExaminePath(path, facts);
    if (!ec) return true;
    if (ec == std::errc::no_such_file_or_directory) ec.clear();
    return false;
}

void CreateDir(const std::string& path) {
    std::error_code ignored;
    if (PathExists(path, ignored)) return;
    static_cast<void>(platform::MakeDirectory(path));
}

}  // namespace vandrel::startup
