#include <csignal>
#include <cerrno>

#if defined(__linux__)
#include <sys/sendfile.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "platform/sendfile.hpp"

namespace vandrel::platform {

int IncomingCpu(int socketFd) {
#if defined(__linux__) && defined(SO_INCOMING_CPU)
    int cpu = -1;
    socklen_t len = sizeof cpu;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_INCOMING_CPU, &cpu, &len) == 0 && cpu >= 0) return cpu;
#else
    (void)socket_fd;
#endif
    return -1;
}

std::int64_t SendFile(int outFd, int inFd, std::uint64_t* offset, std::size_t count, std::error_code& ec) {
#if defined(__linux__)
    off_t off = static_cast<off_t>(*offset);
    for (;;) {
        ssize_t n = ::sendfile(outFd, inFd, &off, count);
        if (n >= 0) {
            *offset = static_cast<std::uint64_t>(off);
            return n;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            ec = std::make_error_code(std::errc::resource_unavailable_try_again);
        } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            ec = std::make_error_code(std::errc::function_not_supported);
        } else {
            ec = std::error_code(errno, std::system_category());
        }
        return -1;
    }
#else
    (void)out_fd; (void)in_fd; (void)offset; (void)count;
    ec = std::make_error_code(std::errc::function_not_supported);
    return -1;
#endif
}

std::int64_t SendMore(int outFd, const void* data, std::size_t size, std::error_code& ec) {
#if defined(__linux__)
    const int flags = MSG_NOSIGNAL | MSG_MORE;
#else
    const int flags = 0;
#endif
    for (;;) {
        ssize_t n = ::send(outFd, data, size, flags);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) ec = std::make_error_code(std::errc::resource_unavailable_try_again);
        else ec = std::error_code(errno, std::system_category());
        return -1;
    }
}

void SetCork(int socketFd, bool on) {
#if defined(__linux__)
    int v = on ? 1 : 0;
    ::setsockopt(socketFd, IPPROTO_TCP, TCP_CORK, &v, sizeof v);
#else
    (void)socket_fd;
    (void)on;
#endif
}

void IgnoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace vandrel::platform
