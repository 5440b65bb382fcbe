// Decisions about a host that are pure text, kept apart from the host calls so
// that every build, not only the host's own, tests them.
#include <algorithm>
#include <cctype>

#include "platform/port.hpp"
#include "platform/process.hpp"

namespace vandrel::platform {

namespace {

bool isSlash(char c) { return c == '\\' || c == '/'; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Splits a PATH value at ";" the way Windows does: quotes are dropped and
// keep a ";" inside them.
std::vector<std::string> splitSearchPath(std::string_view value) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : value) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(std::move(cur));
    return out;
}

std::vector<std::string> splitExtensions(std::string_view pathExt) {
    std::vector<std::string> out;
    while (!pathExt.empty()) {
        std::size_t semi = pathExt.find(';');
        std::string_view e = pathExt.substr(0, semi);
        // An element without its dot would glue onto the name ("cmdEXE").
        if (!e.empty() && e.front() == '.') out.emplace_back(e);
        if (semi == std::string_view::npos) break;
        pathExt.remove_prefix(semi + 1);
    }
    if (out.empty()) out = {".COM", ".EXE", ".BAT", ".CMD"};
    return out;
}

void addCandidates(const std::string& base, const std::vector<std::string>& exts, std::vector<std::string>& out) {
    std::size_t lastSep = base.find_last_of("\\/:");
    std::size_t dot = base.rfind('.');
    bool hasOwnExt = dot != std::string::npos && (lastSep == std::string::npos || dot > lastSep);
    if (hasOwnExt) {
        std::string_view ext = std::string_view(base).substr(dot);
        // Only a name that is already one of the executable kinds is taken as
        // it stands: "notes.txt" on the path must not be started.
        if (std::any_of(exts.begin(), exts.end(), [&](const std::string& e) { return equalIgnoringCase(e, ext); }))
            out.push_back(base);
    }
    for (const auto& e : exts) out.push_back(base + e);
}

}  // namespace

ListenerReuse ListenerReuseFor(std::string_view osName) {
    return osName == "windows" ? ListenerReuse::exclusiveAddressUse : ListenerReuse::reuseAddress;
}

bool IsAbsoluteWindowsPath(std::string_view path) {
    if (path.size() >= 2 && isSlash(path[0]) && isSlash(path[1])) return true;  // a share, or \\?\ and \\.\ forms
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && isSlash(path[2]);
}

std::vector<std::string> WindowsSearchCandidates(std::string_view name, std::string_view searchPath,
                                                 std::string_view pathExt) {
    std::vector<std::string> out;
    if (name.empty()) return out;
    const auto exts = splitExtensions(pathExt);
    if (name.find_first_of("\\/:") != std::string_view::npos) {
        // "C:cmd" and ".\cmd" depend on the working directory: never.
        if (IsAbsoluteWindowsPath(name)) addCandidates(std::string(name), exts, out);
        return out;
    }
    for (auto& dir : splitSearchPath(searchPath)) {
        if (!IsAbsoluteWindowsPath(dir)) continue;
        if (!isSlash(dir.back())) dir += '\\';
        addCandidates(dir + std::string(name), exts, out);
    }
    return out;
}

std::string QuoteCommandLine(const std::vector<std::string>& argv, std::error_code& ec) {
    ec.clear();
    auto refuse = [&ec] {
        ec = std::make_error_code(std::errc::invalid_argument);
        return std::string();
    };
    if (argv.empty()) return refuse();
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a.find('\0') != std::string::npos) return refuse();
        if (i > 0) line += ' ';
        bool plain = !a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos;
        if (i == 0) {
            // The program name ends at the closing quote with no escapes, so
            // it can hold no quote of its own.
            if (a.find('"') != std::string::npos) return refuse();
            line += plain ? a : '"' + a + '"';
            continue;
        }
        if (plain) {
            line += a;
            continue;
        }
        // Backslashes count only before a quote: doubled there (and before the
        // closing quote), so that each literal quote keeps one escaping "\".
        line += '"';
        std::size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            if (c == '"') {
                line.append(slashes * 2 + 1, '\\');
            } else {
                line.append(slashes, '\\');
            }
            slashes = 0;
            line += c;
        }
        line.append(slashes * 2, '\\');
        line += '"';
    }
    return line;
}

}  // namespace vandrel::platform
