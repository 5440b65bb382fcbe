#include <map>

#include "config/config.hpp"
#include "console/console.hpp"
#include "platform/process.hpp"
#include "startup/internal.hpp"
#include "startup/startup.hpp"

namespace vandrel::startup {

namespace {

// Each prefix ends in one blank, so prefix and URL make a command line whose
// words are separated by single blanks.
const std::map<std::string_view, std::string_view> openURLCommands = {
    {"windows", "cmd /c start "},
    {"darwin", "open "},
    {"linux", "xdg-open "},
};

std::vector<std::string> splitBlanks(std::string_view line) {
    std::vector<std::string> words;
    while (true) {
        std::size_t blank = line.find(' ');
        words.emplace_back(line.substr(0, blank));
        if (blank == std::string_view::npos) return words;
        line.remove_prefix(blank + 1);
    }
}

}  // namespace

namespace detail {

std::error_code OpenUrlOn(std::string_view os, std::int64_t port) {
    std::string url = "http://localhost:" + std::to_string(port);
    auto it = openURLCommands.find(os);
    if (it == openURLCommands.end()) return Errc::noOpenCommand;

    std::string line = std::string(it->second) + url;
    std::vector<std::string> argv = splitBlanks(line);
    const auto searchPath = platform::EnvironmentValue("PATH");
    std::error_code ec;
    std::string program = platform::LookPath(argv.front(), searchPath.value_or(""), ec);

    // "commad" as written: scripts that watch the console match this text.
    console::Print(1, "exec commad :[" + line + "]\n");
    if (ec) return ec;
    return platform::SpawnDetached(program, argv);
}

}  // namespace detail

std::error_code OpenUrl() { return detail::OpenUrlOn(platform::OsName(), config::config.ServerPort); }

}  // namespace vandrel::startup
