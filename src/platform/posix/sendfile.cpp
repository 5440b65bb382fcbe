/*
 * Sends file regions and memory to a socket, with small helpers for corking, the receiving CPU and
 * the broken-pipe signal. SendFile and SendMore retry only on EINTR and return the bytes taken,
 * which may be fewer than asked, or -1 with `ec` set. Neither clears `ec` on success, so the
 * return value decides. Without the Linux calls SendFile reports function_not_supported and
 * SetCork does nothing.
 */
#include <csignal>
#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/posix/host.hpp"
#if VANDREL_LINUX_CALLS
#include <sys/sendfile.h>
#endif

#include "platform/sendfile.hpp"

namespace vandrel::platform {

int IncomingCpu(int socketFd) {
#if VANDREL_LINUX_CALLS && defined(SO_INCOMING_CPU)
    int cpu = -1;
    socklen_t len = sizeof cpu;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_INCOMING_CPU, &cpu, &len) == 0 && cpu >= 0) return cpu;
#else
    (void)socketFd;
#endif
    return -1;
}

std::int64_t SendFile(int outFd, int inFd, std::uint64_t* offset, std::size_t count, std::error_code& ec) {
#if VANDREL_LINUX_CALLS
    // sendfile advances this copy and leaves the file's own position alone. Starting at 1000 with
    // 300 bytes sent, `*offset` becomes 1300; on an error it stays 1000.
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
    // The caller reads and writes instead. macOS and the BSDs have a sendfile
    // of their own, with another signature and other partial-send rules; it
    // is not used.
    (void)outFd, (void)inFd, (void)offset, (void)count;
    ec = std::make_error_code(std::errc::function_not_supported);
    return -1;
#endif
}

// No overlapped sends here: the engine uses SendFile.
std::error_code StartTransmitFile(int, int, std::uint64_t, std::uint32_t, void*) {
    return std::make_error_code(std::errc::function_not_supported);
}

std::error_code PortableSendError(int) { return {}; }

std::int64_t SendMore(int outFd, const void* data, std::size_t size, std::error_code& ec) {
#if VANDREL_LINUX_CALLS
    // MSG_MORE holds back a partial segment so that following data can join it; MSG_NOSIGNAL makes
    // a closed peer an EPIPE error.
    const int flags = MSG_NOSIGNAL | MSG_MORE;
#elif defined(MSG_NOSIGNAL)
    const int flags = MSG_NOSIGNAL;
#else
    const int flags = 0;  // IgnoreBrokenPipeSignal keeps a closed peer from ending the process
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
#if VANDREL_LINUX_CALLS
    // Clearing the cork sends the partial segment it held, so an answer should end with `on`
    // false.
    int v = on ? 1 : 0;
    ::setsockopt(socketFd, IPPROTO_TCP, TCP_CORK, &v, sizeof v);
#else
    (void)socketFd, (void)on;
#endif
}

// This holds for the whole process and survives exec, which is why SpawnDetached sets SIGPIPE back
// to its default for the child.
void IgnoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace vandrel::platform
