#include <chrono>
#include <filesystem>

#include "startup/internal.hpp"
#include "startup/startup.hpp"
#include "common/local_time.hpp"
#include "common/path.hpp"

namespace vandrel::startup {

namespace {

std::string programPath;


}  // namespace

namespace detail {

std::string ProgramDirectory(std::string_view argv0, const std::function<std::string(std::error_code&)>& cwd,
                             std::error_code& ec) {
    ec.clear();
    std::size_t sep = argv0.find_last_of("/\\");
    std::string dir = sep == std::string_view::npos ? "." : std::string(argv0.substr(0, sep + 1));
    // Only "/" starts an absolute path on this host; joining before cleaning
    // keeps a relative "c:" directory from being read as a drive.
    if (dir.front() != '/') {
        std::string wd = cwd(ec);
        if (ec) return {};
        dir = wd + "/" + dir;
    }
    return common::Clean(dir);
}

}  // namespace detail

void SetProgramPath(std::string argv0) { programPath = std::move(argv0); }

std::string GetCurrentDirectory(std::error_code& ec) {
    return detail::ProgramDirectory(
        programPath,
        [](std::error_code& e) {
            auto wd = std::filesystem::current_path(e);
            return e ? std::string() : wd.string();
        },
        ec);
}

std::string ProgramDirectoryErrorLine(const std::error_code& ec) {
    return common::ReportTime(std::chrono::system_clock::now()) + " getcwd: " + ec.message() + "\n";
}

std::pair<bool, std::error_code> PathExists(const std::string& path) {
    std::error_code ec;
    static_cast<void>(std::filesystem::status(path, ec));
    if (!ec) return {true, {}};
    if (ec == std::errc::no_such_file_or_directory) return {false, {}};
    return {false, ec};
}

void CreateDir(const std::string& path) {
    if (PathExists(path).first) return;
    std::error_code ignored;
    std::filesystem::create_directory(path, ignored);
}

}  // namespace vandrel::startup
