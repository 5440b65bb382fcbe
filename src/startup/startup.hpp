// Host functions used by start-up and the API: the program and data
// directories, the free-port search, the browser launcher and the host's LAN
// addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "startup/error.hpp"

namespace vandrel::startup {

// Records the program path as written on the command line (argv[0]). Call it
// once at start-up, before any other thread runs.
void SetProgramPath(std::string argv0);

// The absolute directory of the program path, written with "/" only; the
// working directory for a bare name. Computed afresh at every call. When it
// cannot be made absolute (the working directory is gone), the empty text
// and `ec`.
std::string GetCurrentDirectory(std::error_code& ec);

// The line start-up prints on standard error when GetCurrentDirectory fails:
// the local date and time, "getcwd: " and the error's text.
std::string ProgramDirectoryErrorLine(const std::error_code& ec);

// True when the path can be examined (links followed); false when it does
// not exist; false and `ec` when the examination fails.
bool PathExists(const std::string& path, std::error_code& ec);

// Makes the directory (mode 0777 less the creation mask, no parents) unless
// PathExists reports it existing. Errors are ignored.
void CreateDir(const std::string& path);

// True when a TCP listener on every address of the host could be opened on
// `port` right now. Numbers outside 0..65535 are never free.
bool PortInOpen(std::int64_t port);

// The first free port in the order start, start+1, start-1, start+2, ...
// over 1..65535. A start outside that range is first moved to its nearest
// end, which keeps the order the walk from the original number would have
// had. Port 0 is never answered: the URLs would name it. nullopt when no port
// of the 65535 is free.
std::optional<std::int64_t> FindFreePort(std::int64_t start);

// Opens the host's browser at http://localhost:<config.ServerPort> with the
// system's URL-opening command, printing the command line first; the command
// runs detached and is never waited for.
std::error_code OpenUrl();

// The host's IPv4 addresses: those containing "192.168.1." first, then those
// containing "192.168.", then the rest, each group in the host's order. When
// the interfaces cannot be enumerated, nothing and `ec`.
std::vector<std::string> GetLocalIps(std::error_code& ec);

}  // namespace vandrel::startup
