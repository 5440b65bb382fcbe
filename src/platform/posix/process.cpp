#include "platform/process.hpp"
#include "platform/posix/host.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vandrel::platform {

namespace {

std::error_code errnoCode(int e) { return {e, std::system_category()}; }

// 0 when `path` is a regular file that this process may execute.
int executable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EACCES;
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

// Owns the spawn descriptions so every return path releases them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::string_view OsName() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#elif defined(__FreeBSD__)
    return "freebsd";
#elif defined(__OpenBSD__)
    return "openbsd";
#elif defined(__NetBSD__)
    return "netbsd";
#else
    return "unknown";
#endif
}

std::string LookPath(std::string_view name, std::string_view searchPath, std::error_code& ec) {
    ec.clear();
    if (name.empty()) {
        ec = errnoCode(ENOENT);
        return {};
    }
    if (name.find('/') != std::string_view::npos) {
        std::string file(name);
        int e = file.front() == '/' ? executable(file) : ENOENT;
        if (e != 0) {
            ec = errnoCode(e);
            return {};
        }
        return file;
    }
    while (true) {
        std::size_t colon = searchPath.find(':');
        std::string_view dir = searchPath.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            std::string file(dir);
            if (file.back() != '/') file += '/';
            file += name;
            if (executable(file) == 0) return file;
        }
        if (colon == std::string_view::npos) break;
        searchPath.remove_prefix(colon + 1);
    }
    ec = errnoCode(ENOENT);
    return {};
}

std::optional<std::string> EnvironmentValue(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::error_code SpawnDetached(const std::string& path, const std::vector<std::string>& argv) {
    SpawnSetup s;
    int e = 0;
    e = e ? e : posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    e = e ? e : posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    e = e ? e : posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Descriptors opened without close-on-exec elsewhere (a listener, an
    // upload in progress) must not outlive us inside a browser.
#if VANDREL_LINUX_CALLS && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    e = e ? e : posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
#elif defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // macOS: only what the actions open is kept
#endif
#ifdef POSIX_SPAWN_SETSID
    // Its own session: the console's interrupt for the server must not take
    // the browser down with it.
    flags |= POSIX_SPAWN_SETSID;
#endif
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    e = e ? e : posix_spawnattr_setflags(&s.attr, flags);
    e = e ? e : posix_spawnattr_setsigmask(&s.attr, &none);
    e = e ? e : posix_spawnattr_setsigdefault(&s.attr, &defaults);
    if (e != 0) return errnoCode(e);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    e = posix_spawn(&pid, path.c_str(), &s.actions, &s.attr, args.data(), environ);
    if (e != 0) return errnoCode(e);

    // Reap exactly this child, whenever it ends, without touching SIGCHLD or
    // any other child of the process.
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child still runs, and is reaped at our exit.
    }
    return {};
}

void ExitNow(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace vandrel::platform
