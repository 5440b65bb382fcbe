// Host calls that only the tests make: starting and ending the program under
// test, the process's environment and creation mask, who it runs as, its
// standard output sent to a file, and the mounts a test makes. A library of
// its own that only tests link.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vandrel::platform::testing {

// Sets `name` to `value` for this process and the programs it starts; true on
// success. An empty value stays set (and empty) on POSIX hosts, while Windows
// removes the variable instead.
bool SetEnvironmentValue(const std::string& name, const std::string& value);

// The process's environment as "NAME=value" entries.
std::vector<std::string> EnvironmentEntries();

// A pipe whose both ends this process holds, neither inherited by the
// programs it starts (but as ChildLaunch::stdoutPipe hands one over): a
// reader that takes its bytes only when the test says so.
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool IsOpen() const { return readFd_ >= 0 && writeFd_ >= 0; }
    int WriteEnd() const { return writeFd_; }
    // Once every writer (this process's end included) is gone, reads reach the end.
    void CloseWriteEnd();
    // What arrives within `timeout`, up to 64 KiB; empty when nothing came
    // in time or the end was reached (Ended tells which).
    std::string Read(std::chrono::milliseconds timeout);
    bool Ended() const { return ended_; }

private:
    int readFd_ = -1;
    int writeFd_ = -1;
    bool ended_ = false;
};

// What to start: `program` (a path, or a name looked up in PATH when
// `searchPath`), its arguments with argv[0] first, the whole environment,
// standard input from the null device, standard output and error into files
// (made or emptied) or standard output into a pipe's write end, and the
// working directory (empty: this process's).
struct ChildLaunch {
    std::string program;
    bool searchPath = false;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string stdoutPath;
    std::string stderrPath;
    std::string workingDir;
    Pipe* stdoutPipe = nullptr;  // in place of stdoutPath when set
};

// A started program. Destroying one that still runs ends it at once and
// reaps it, so no test leaves a process behind.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    static Child Start(const ChildLaunch& launch, std::error_code& ec);
    bool Started() const { return id_ > 0; }
    int Id() const { return id_; }
    // True while it runs; once it has ended, its status is kept.
    bool Running();
    // Its exit status (128 plus the signal for one a signal ended), or
    // nothing when it still runs after `timeout`.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // Asks it to end (SIGTERM on POSIX hosts), leaving it time to tidy up;
    // Wait tells when it has.
    void AskToEnd();
    // Ends it at once (SIGKILL on POSIX hosts) and reaps it.
    void Kill();

private:
    int id_ = -1;
    std::optional<int> status_;
};

// Sets the last modification time of `path` itself, a symbolic link
// included (never the file it points to); see SetModificationTime.
std::error_code SetOwnModificationTime(const std::string& path, std::int64_t sec, std::int32_t nsec);

// Whether files have POSIX permission bits, a creation mask and owners.
bool HasModeBits();

// The mask that takes permission bits from new files (0 where the host has
// none), and setting it; the old mask is returned.
unsigned CreationMask();
unsigned SetCreationMask(unsigned mask);

// True when the process runs with the host's administrator rights (root).
bool IsSuperUser();

// Room for `count` open descriptors in this process and the programs it
// starts, raising the soft limit where needed; false where the hard limit is
// lower. Hosts without such a limit always have room.
bool RoomForDescriptors(std::uint64_t count);

// The process's own id.
int ProcessId();

// The file of the running program, for what is built beside it; empty where
// the host cannot tell.
std::filesystem::path ProgramPath();

// True when `path` is where a file system is mounted: its device is not its
// parent's. Always false on Windows, which tests mount nothing on.
bool IsMountPoint(const std::string& path);

// Takes the file system mounted at `path` away at once, even while it is
// busy (a lazy unmount on Linux); function_not_supported on other hosts.
std::error_code DetachMount(const std::string& path);

// Runs `check` in a copy of this process that has given up its rights for
// those of an unprivileged user ("nobody"); its return value is the copy's
// exit status. Nothing where the host cannot (Windows, or no rights to give up).
std::optional<int> RunUnprivileged(const std::function<int()>& check);

// Standard output goes to `path` (made or emptied) until this is destroyed.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::string& path);
    ~StdoutToFile();
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;

private:
    int saved_ = -1;
};

// A file held open without close-on-exec, which programs this process starts
// must still not inherit.
class InheritableFile {
public:
    explicit InheritableFile(const std::string& path);
    ~InheritableFile();
    InheritableFile(const InheritableFile&) = delete;
    InheritableFile& operator=(const InheritableFile&) = delete;
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A file opened for appending (made if missing, binary on every host) for a
// log that the code under test writes to by descriptor; closed on destruction.
class AppendFile {
public:
    explicit AppendFile(const std::string& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace vandrel::platform::testing
