// The tests' host calls on POSIX hosts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/testing.hpp"

// POSIX leaves this declaration to the program. EnvironmentEntries walks the array up to the null
// pointer that ends it.
extern char** environ;

namespace vandrel::platform::testing {
namespace {

// Folds a waitpid status into one number the way shells do: an exit code stays as it is, death by
// a signal becomes 128 plus the signal number, so SIGKILL (9) gives 137, and anything else gives
// -1.
std::optional<int> statusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The result points into `texts`, so those strings must outlive it and stay unchanged while it is
// in use. The closing null is how the spawn calls find the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::vector<std::string> EnvironmentEntries() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    return out;
}

Pipe::Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // No child gets either end by accident; Child::Start passes the write end on through dup2,
    // whose copy does not carry the flag. A stray copy of the write end would keep Read from
    // seeing the end of the data.
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    readFd_ = fds[0];
    writeFd_ = fds[1];
}

Pipe::~Pipe() {
    CloseWriteEnd();
    if (readFd_ >= 0) ::close(readFd_);
}

void Pipe::CloseWriteEnd() {
    // Marking the end as closed lets the destructor run after an explicit call without closing the
    // number twice.
    if (writeFd_ >= 0) ::close(std::exchange(writeFd_, -1));
}

// Returns at most 64 KiB from one successful read. A timeout and the end of the data both give
// empty text, but only the end (or a read error) sets `ended_`, after which calls return at once.
// The end shows only when every write end is closed, so the parent must call CloseWriteEnd too.
std::string Pipe::Read(std::chrono::milliseconds timeout) {
    if (readFd_ < 0 || ended_) return {};
    pollfd p{readFd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return {};
    std::string buf(64 * 1024, '\0');
    ssize_t n = ::read(readFd_, buf.data(), buf.size());
    while (n < 0 && errno == EINTR) n = ::read(readFd_, buf.data(), buf.size());
    if (n <= 0) {
        ended_ = true;
        return {};
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped before its id is overwritten; `other` gives
        // up the id, so one object owns the process.
        Kill();
        id_ = std::exchange(other.id_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() { Kill(); }

Child Child::Start(const ChildLaunch& launch, std::error_code& ec) {
    ec.clear();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The file actions run in the child in the order they are added, before the program starts.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (launch.stdoutPipe) {
        posix_spawn_file_actions_adddup2(&fa, launch.stdoutPipe->WriteEnd(), 1);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, launch.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&fa, 2, launch.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!launch.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, launch.workingDir.c_str());
    // The spawn calls want pointers to mutable text and `launch` is const, so these copies supply
    // it and live until the call returns.
    std::vector<std::string> argv = launch.argv, env = launch.env;
    std::vector<char*> args = pointers(argv), envp = pointers(env);
    pid_t pid = -1;
    int rc = launch.searchPath ? posix_spawnp(&pid, launch.program.c_str(), &fa, nullptr, args.data(), envp.data())
                               : posix_spawn(&pid, launch.program.c_str(), &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    Child c;
    if (rc != 0) {
        // The spawn calls return the error number instead of setting errno.
        ec = std::error_code(rc, std::generic_category());
        return c;
    }
    c.id_ = pid;
    return c;
}

// Also reaps: once the child has ended, waitpid gives its status a single time and frees the id
// for reuse. Keeping it in `status_` stops later calls from asking about, or signalling, an id
// that may belong to another process.
bool Child::Running() {
    if (!Started() || status_) return false;
    int status = 0;
    pid_t r = ::waitpid(id_, &status, WNOHANG);
    if (r == 0) return true;
    status_ = r == id_ ? statusOf(status) : -1;
    return false;
}

// Polls Running every 5 ms. Nothing is returned when the child still runs at the deadline, and it
// is left running.
std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

void Child::AskToEnd() {
    if (Running()) ::kill(id_, SIGTERM);
}

void Child::Kill() {
    if (!Running()) return;
    ::kill(id_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught or ignored, so this wait needs no timeout; only an interrupting
    // signal makes it start over.
    while (::waitpid(id_, &status, 0) < 0 && errno == EINTR) {}
    status_ = statusOf(status);
}

std::error_code SetOwnModificationTime(const std::string& path, std::int64_t sec, std::int32_t nsec) {
    // The first entry is the access time, left as it is; the second is the modification time. A
    // symbolic link is changed itself, not its target.
    struct ::timespec times[2] = {{0, UTIME_OMIT}, {static_cast<::time_t>(sec), nsec}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return {errno, std::generic_category()};
    return {};
}

bool HasModeBits() { return true; }

unsigned CreationMask() {
    // umask has no call that only reads, so the mask is replaced and at once put back.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

unsigned SetCreationMask(unsigned mask) { return ::umask(static_cast<mode_t>(mask)); }

bool IsSuperUser() { return ::geteuid() == 0; }

// Raises the soft limit when needed and never lowers it. With a soft limit of 1024 and a hard one
// of 4096, asking for 2000 sets the soft limit to 2000, while 5000 gives false and changes
// nothing.
bool RoomForDescriptors(std::uint64_t count) {
    rlimit lim{};
    const auto n = static_cast<rlim_t>(count);
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_max < n) return false;
    if (lim.rlim_cur >= n) return true;
    lim.rlim_cur = n;
    return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

int ProcessId() { return static_cast<int>(::getpid()); }

std::filesystem::path ProgramPath() {
#ifdef __linux__
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self;
#endif
    return {};
}

bool IsMountPoint(const std::string& path) {
    // "path/.." is the directory it hangs from, even for a path that ends in "/".
    struct ::stat inner {
    }, outer{};
    if (::stat(path.c_str(), &inner) != 0) return false;
    if (::stat((path + "/..").c_str(), &outer) != 0) return false;
    // Crossing into another file system changes the device number. For "/" both paths name the
    // root itself, so the answer is false.
    return inner.st_dev != outer.st_dev;
}

std::error_code DetachMount(const std::string& path) {
#ifdef __linux__
    // A lazy unmount takes the mount out of the tree even while files on it are open.
    if (::umount2(path.c_str(), MNT_DETACH) != 0) return {errno, std::system_category()};
    return {};
#else
    (void)path;
    return std::make_error_code(std::errc::function_not_supported);
#endif
}

// Runs `check` in a forked child, so the parent keeps its privileges. The result travels as an
// exit status: only its low 8 bits survive, and 77 is reserved for a child that could not drop its
// privileges. Nothing is returned when the check could not be run or did not exit normally.
std::optional<int> RunUnprivileged(const std::function<int()>& check) {
    constexpr int kCannot = 77;
    if (::geteuid() != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // The group goes first, because after setuid the process may no longer change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kCannot);
        ::_exit(check());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kCannot) return std::nullopt;
    return WEXITSTATUS(status);
}

StdoutToFile::StdoutToFile(const std::string& path) {
    // Text already buffered belongs to the old output and must leave before descriptor 1 changes;
    // the destructor flushes for the same reason before switching back.
    std::fflush(stdout);
    saved_ = ::dup(1);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::close(fd);
    }
}

StdoutToFile::~StdoutToFile() {
    std::fflush(stdout);
    if (saved_ < 0) return;
    ::dup2(saved_, 1);
    ::close(saved_);
}

// Opened without O_CLOEXEC, unlike the other files here, so that a started program inherits the
// descriptor.
InheritableFile::InheritableFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {}

InheritableFile::~InheritableFile() {
    if (fd_ >= 0) ::close(fd_);
}

AppendFile::AppendFile(const std::string& path)
    : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_APPEND | O_CLOEXEC, 0644)) {}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vandrel::platform::testing
