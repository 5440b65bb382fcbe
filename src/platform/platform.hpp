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

// ---- sync.cpp: changes that survive a power cut -----------------------------

namespace vandrel::platform {

// The host calls that put changes on stable storage, in one table so tests
// can watch their order or make them fail. An entry left null is the host's
// own call. Each returns 0, or -1 with errno set, as the host does.
struct SyncCalls {
    // Starts write-back of a written range without waiting for it.
    int (*startWriteBack)(int fd, std::int64_t offset, std::int64_t length) = nullptr;
    // Waits for the write-back of a range that was started earlier.
    int (*waitWriteBack)(int fd, std::int64_t offset, std::int64_t length) = nullptr;
    // A file's data, and what is needed to read it back (its size).
    int (*syncData)(int fd) = nullptr;
    // A directory's entries.
    int (*syncDirectory)(int fd) = nullptr;
};

// Replaces the calls for every later change; nullptr restores the host's.
// Not to be switched while changes are under way.
void SetSyncCalls(const SyncCalls* calls);

// The steps of a change, to name the one that failed.
enum class ChangeStep { syncData, putInPlace, remove, syncDirectory };

// Removes the entry `name` of `dir` (a file, or a directory when it is
// empty) and puts the directory's new state on stable storage before it
// returns. `name` is one element: "", ".", ".." and names with "/" are
// refused. On failure `failed` (if given) tells the step: `remove` means
// nothing was removed; `syncDirectory` that the entry is gone but its
// removal may not survive a power cut.
std::error_code RemoveEntry(const std::string& dir, const std::string& name, ChangeStep* failed = nullptr);

}  // namespace vandrel::platform

// ---- tmpfile.cpp: files put in place atomically ----------------------------

namespace vandrel::platform {

// A new file inside a directory that has no name (or a hidden one where the
// host cannot make unnamed files) until Commit renames it into place, so
// readers see either the old file or the whole new one. Uncommitted, it
// leaves nothing behind: destroying it removes it. Once committed, the file
// and its name are on stable storage, so a power cut keeps one or the other
// whole.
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
    // Writes all of `bytes`. Write-back of what is written starts as it
    // comes, so dirty pages stay few and Commit has little left to wait for.
    std::error_code Write(std::string_view bytes);
    // Puts the file in place as `name`, one element inside its directory,
    // atomically replacing a file or symbolic link of that name (never
    // writing through it). Refuses "", ".", ".." and names with "/"; a
    // directory of that name is never replaced. The data reaches stable
    // storage before the name does, and the directory before Commit returns.
    // On failure `failed` (if given) tells the step; before `syncDirectory`
    // the file is discarded and the old entry stays, at `syncDirectory` the
    // file is in place but may not survive a power cut.
    std::error_code Commit(const std::string& name, ChangeStep* failed = nullptr);
    // Removes the file unless it was committed, and closes what is open.
    void Discard();

private:
    void writeBack();
    std::error_code commit(const std::string& name, ChangeStep& step);

    int dir_fd_ = -1;
    int fd_ = -1;
    std::string hidden_;  // its name in the directory, if it has one
    std::int64_t written_ = 0;      // bytes written so far
    std::int64_t writeBackAt_ = 0;  // where write-back has been started up to
    bool writeBackOff_ = false;     // the host refused a hint: leave it to the final sync
    std::error_code writeBackError_;
};

}  // namespace vandrel::platform
