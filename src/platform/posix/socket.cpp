// POSIX sockets: where a connection's packets arrive, a listener shared by
// several event loops and woken one loop at a time, and the broken-pipe signal.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "platform/posix/host.hpp"
#if VANDREL_LINUX_CALLS
#include <sys/epoll.h>
#endif
#include "platform/socket.hpp"

namespace vandrel::platform {

#if VANDREL_LINUX_CALLS && defined(SO_INCOMING_CPU)
int IncomingCpu(NativeSocket socket) {
    int cpu = -1;
    socklen_t len = sizeof cpu;
    if (::getsockopt(socket, SOL_SOCKET, SO_INCOMING_CPU, &cpu, &len) == 0 && cpu >= 0) return cpu;
    return -1;
}

bool TellsIncomingCpu() { return true; }
#else
int IncomingCpu(NativeSocket) { return -1; }

bool TellsIncomingCpu() { return false; }
#endif

SocketHandle DuplicateListener(NativeSocket listener, std::error_code& ec) {
    const int copy = ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        ec = {errno, std::system_category()};
        return {};
    }
    ec.clear();
    return SocketHandle(copy);
}

#if VANDREL_LINUX_CALLS && defined(EPOLLEXCLUSIVE)
namespace {

// One descriptor an epoll instance watches, as /proc/self/fdinfo shows it.
struct Watched {
    int fd = -1;
    unsigned events = 0;
    unsigned long long data = 0;
    unsigned long inode = 0;
};

// Registers `w` again in `epoll` with exclusive wake-ups and the same data,
// which is how the event loop knows the descriptor; restores the old
// registration where the kernel refuses.
std::error_code registerExclusively(int epoll, const Watched& w) {
    epoll_event ev{};
    ev.data.u64 = w.data;
    if (::epoll_ctl(epoll, EPOLL_CTL_DEL, w.fd, nullptr) != 0) return {errno, std::system_category()};
    ev.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, w.fd, &ev) == 0) return {};
    const std::error_code refused(errno, std::system_category());
    ev.events = w.events;
    (void)::epoll_ctl(epoll, EPOLL_CTL_ADD, w.fd, &ev);
    return refused;
}

}  // namespace

// The event loop registered the listener itself and keeps no handle to its
// epoll instance, so the instance is found by what it watches: this
// descriptor of this socket.
std::error_code WakeOneWaiter(NativeSocket listener) {
    struct stat own {};
    if (::fstat(listener, &own) != 0) return {errno, std::system_category()};
    std::error_code ec;
    int changed = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkEc;
        if (std::filesystem::read_symlink(it->path(), linkEc) != "anon_inode:[eventpoll]") continue;
        const std::string name = it->path().filename().string();
        std::ifstream info("/proc/self/fdinfo/" + name);
        for (std::string line; std::getline(info, line);) {
            Watched w;
            if (std::sscanf(line.c_str(), "tfd: %d events: %x data: %llx pos:%*d ino:%lx", &w.fd, &w.events, &w.data,
                            &w.inode) != 4 ||
                w.fd != listener || w.inode != own.st_ino)
                continue;
            if (auto refused = registerExclusively(std::atoi(name.c_str()), w)) return refused;
            ++changed;
        }
    }
    if (ec) return ec;
    if (changed == 0) return std::make_error_code(std::errc::operation_not_supported);
    return {};
}
#else
std::error_code WakeOneWaiter(NativeSocket) { return std::make_error_code(std::errc::operation_not_supported); }
#endif

void IgnoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace vandrel::platform
