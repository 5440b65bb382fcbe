// The host layer. Everything that depends on the operating system sits
// behind these declarations, one source file per concern, so the rest of the
// program stays portable and tests can reach the host through one door.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vandrel::platform {

// ---- port.cpp: listening sockets -------------------------------------------

// Opens a TCP listener on every address of the host: an IPv6 socket on
// [::]:port that also accepts IPv4 (IPV6_V6ONLY off), or 0.0.0.0:port on a
// host without IPv6. SO_REUSEADDR is set, as on any server socket, so a port
// held only by connections in TIME_WAIT counts as free. The descriptor is
// close-on-exec; the caller owns it. Returns -1 with `ec` set on failure.
int ListenAllAddresses(std::uint16_t port, int backlog, std::error_code& ec);

// Closes a descriptor, ignoring errors.
void CloseDescriptor(int fd);

// ---- process.cpp: starting other programs ----------------------------------

// The running operating system as "linux", "darwin", "windows" or another
// lower-case name.
std::string_view OsName();

// Finds `name` in the directories of `searchPath` (a PATH value). Only
// absolute directories are searched: an empty or relative element would mean
// the working directory, which must never supply the program. A name that
// contains "/" is taken as it stands when it is absolute. Returns the
// absolute file name, or the empty text with `ec` set.
std::string LookPath(std::string_view name, std::string_view searchPath, std::error_code& ec);

// Starts `path` with `argv` (argv[0] included) in a session of its own, with
// standard input, output and error on the null device and no other inherited
// descriptors. The caller never waits; a private thread reaps the child so no
// zombie is left behind.
std::error_code SpawnDetached(const std::string& path, const std::vector<std::string>& argv);

// Flushes the C streams and ends the process at once with `status`, without
// running destructors that other threads might still be using.
[[noreturn]] void ExitNow(int status);

// ---- ifaddrs.cpp: interface addresses --------------------------------------

struct InterfaceAddress {
    std::vector<std::uint8_t> ip;  // 4 bytes (IPv4) or 16 bytes (IPv6)
    bool hasNetmask = false;       // false for addresses without a prefix (anycast)
};

// All IPv4 and IPv6 addresses of all interfaces, in the host's order.
std::vector<InterfaceAddress> InterfaceAddresses(std::error_code& ec);

// ---- console.cpp: the console ----------------------------------------------

// True when `fd` is a terminal.
bool IsTerminal(int fd);

// Writes `text` to standard output (or error) in one system call where the
// host allows, after flushing what the C stream holds, so that a line never
// interleaves with lines written by other threads.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

}  // namespace vandrel::platform

// ---- tmpfile.cpp: files put in place atomically ----------------------------

namespace vandrel::platform {

// A new file inside a directory that has no name (or a hidden one where the
// host cannot make unnamed files) until Commit renames it into place, so
// readers see either the old file or the whole new one. Uncommitted, it
// leaves nothing behind: destroying it removes it.
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Creates the file in `dir` (which must exist; it is never created) with
    // the mode 0666 less the umask. `allowUnnamed` false takes the hidden-name
    // way that hosts without unnamed files use, so it can be tested anywhere.
    static StagedFile Create(const std::string& dir, std::error_code& ec, bool allowUnnamed = true);
    bool IsOpen() const { return fd_ >= 0; }
    // Writes all of `bytes`.
    std::error_code Write(std::string_view bytes);
    // Puts the file in place as `name`, one element inside its directory,
    // atomically replacing a file or symbolic link of that name (never
    // writing through it). Refuses "", ".", ".." and names with "/"; a
    // directory of that name is never replaced.
    std::error_code Commit(const std::string& name);
    // Removes the file unless it was committed, and closes what is open.
    void Discard();

private:
    int dir_fd_ = -1;
    int fd_ = -1;
    std::string hidden_;  // its name in the directory, if it has one
};

}  // namespace vandrel::platform

// ---- file_io.cpp: reading files ---------------------------------------------

namespace vandrel::platform {

// Reads up to `n` bytes of `fd` at `offset` (64-bit on every host) without
// moving the file's position; an interrupted read is retried. Returns the
// bytes read, 0 at the end of the file, or 0 with `ec` set on failure.
std::size_t ReadAt(int fd, void* buf, std::size_t n, std::uint64_t offset, std::error_code& ec);

}  // namespace vandrel::platform
