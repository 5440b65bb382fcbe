// Starting other programs and ending this one (process.cpp), with the
// Windows rules of finding and quoting programs as pure text (host_rules.cpp),
// so every host tests them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vandrel::platform {

// The running operating system as "linux", "darwin", "windows" or another
// lower-case name.
std::string_view OsName();

// Finds `name` in the directories of `searchPath` (a PATH value). Only
// absolute directories are searched: an empty or relative element would mean
// the working directory, which must never supply the program. A name that
// contains "/" is taken as it stands when it is absolute. Returns the
// absolute file name, or the empty text with `ec` set.
// On Windows the PATH value is split at ";" (quotes stripped), a name with
// "/", "\" or ":" is taken only when absolute, and the extensions of PATHEXT
// are tried (WindowsSearchCandidates).
std::string LookPath(std::string_view name, std::string_view searchPath, std::error_code& ec);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> EnvironmentValue(std::string_view name);

// The files Windows' LookPath tries for `name`, in order: in each absolute
// directory of `searchPath` (";"-separated, quotes stripped, a ";" inside
// quotes kept), the name itself when its extension is one of `pathExt`
// (";"-separated, case ignored; ".COM;.EXE;.BAT;.CMD" when empty), then the
// name with each of those extensions. Pure text, so every host tests it.
std::vector<std::string> WindowsSearchCandidates(std::string_view name, std::string_view searchPath,
                                                 std::string_view pathExt);

// True for a Windows path that names the same file from any working
// directory and drive: "C:\x", "C:/x", "\\server\share".
bool IsAbsoluteWindowsPath(std::string_view path);

// The command line that Windows programs (CommandLineToArgvW, the C
// runtime) split back into exactly `argv`. Fails with invalid_argument for an
// empty argv, a NUL byte, or a quote in argv[0] (which those rules cannot carry).
std::string QuoteCommandLine(const std::vector<std::string>& argv, std::error_code& ec);

// Starts `path` with `argv` (argv[0] included) in a session of its own, with
// standard input, output and error on the null device and no other inherited
// descriptors. The caller never waits; a private thread reaps the child so no
// zombie is left behind.
std::error_code SpawnDetached(const std::string& path, const std::vector<std::string>& argv);

// Flushes the C streams and ends the process at once with `status`, without
// running destructors that other threads might still be using.
[[noreturn]] void ExitNow(int status);

}  // namespace vandrel::platform
