// POSIX sockets: where a connection's packets arrive, a listener shared by
// several event loops, and the broken-pipe signal.
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>

#include "platform/posix/host.hpp"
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

void IgnoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace vandrel::platform
