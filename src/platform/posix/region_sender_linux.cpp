// File regions on Linux: sendfile from the page cache, non-blocking, with the
// socket corked from the first region until the answer is complete, unless
// one call carries the whole rest of the answer. Only
// pages already in memory are sent this way: sendfile would read a missing
// page in on the event loop.
#include <algorithm>
#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/file_io.hpp"
#include "platform/region_sender.hpp"

namespace vandrel::platform {
namespace {

namespace net = boost::asio;

// One sendfile call moves at most this much: below the host's limit for a single call.
constexpr std::size_t kSendfileStep = 1u << 30;

void setCork(int socket, bool on) {
    int v = on ? 1 : 0;
    ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &v, sizeof v);
}

bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

// Clearing the cork sends what it held back.
RegionSender::~RegionSender() {
    if (corked_) setCork(socket_.native_handle(), false);
}

bool RegionSender::SmallRegionsToo() { return true; }

bool RegionSender::SendsWithoutWaiting(NativeFile file, std::uint64_t offset, std::uint64_t count) const {
    return !refused_ && RegionInMemory(file, offset, count);
}

net::awaitable<std::uint64_t> RegionSender::Send(std::string& ahead, NativeFile file, std::uint64_t offset,
                                                 std::uint64_t count, bool last, SendSide& failed,
                                                 std::error_code& ec) {
    ec.clear();
    if (refused_) {
        failed = SendSide::refused;
        co_return 0;
    }
    const int sock = socket_.native_handle();
    // The head goes marked as followed by more, and sendfile pushes its last
    // segment out: the one region that ends a small answer needs no cork,
    // which would cost two more calls per answer.
    if (!corked_ && !(last && count <= kSendfileStep)) {
        setCork(sock, true);
        corked_ = true;
    }
    boost::system::error_code bec;
    if (!socket_.native_non_blocking()) socket_.native_non_blocking(true, bec);
    auto waitWritable = [&]() -> net::awaitable<bool> {
        co_await socket_.async_wait(net::ip::tcp::socket::wait_write, net::redirect_error(net::use_awaitable, bec));
        if (!bec) co_return true;
        failed = SendSide::socket;
        ec = bec;
        co_return false;
    };
    // The head, marked as followed by more so it joins the file's first segment.
    std::size_t aheadSent = 0;
    while (aheadSent < ahead.size()) {
        ssize_t n = ::send(sock, ahead.data() + aheadSent, ahead.size() - aheadSent, MSG_NOSIGNAL | MSG_MORE);
        if (n >= 0) {
            aheadSent += static_cast<std::size_t>(n);
        } else if (wouldBlock(errno)) {
            if (!co_await waitWritable()) co_return 0;
        } else if (errno != EINTR) {
            failed = SendSide::socket;
            ec = std::error_code(errno, std::system_category());
            co_return 0;
        }
    }
    ahead.clear();
    std::uint64_t sent = 0;
    while (sent < count) {
        off_t off = static_cast<off_t>(offset + sent);
        ssize_t n = ::sendfile(sock, file, &off,
                               static_cast<std::size_t>(std::min<std::uint64_t>(count - sent, kSendfileStep)));
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
        } else if (n == 0) {
            failed = SendSide::file;  // the file ended early
            co_return sent;
        } else if (wouldBlock(errno)) {
            if (!co_await waitWritable()) co_return sent;
        } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            // A file system or socket that sendfile cannot serve.
            refused_ = true;
            failed = SendSide::refused;
            co_return sent;
        } else if (errno != EINTR) {
            failed = SendSide::socket;
            ec = std::error_code(errno, std::system_category());
            co_return sent;
        }
    }
    co_return sent;
}

}  // namespace vandrel::platform
