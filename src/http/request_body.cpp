#include "http/request_body.hpp"

#include <vector>

namespace vandrel::http {
namespace {

// An unread body up to this size is read and dropped to keep the connection
// open; a larger one closes it, since reading it costs more than a new connection.
constexpr std::size_t kMaxDrain = 256 * 1024;
// Free room in the session's buffer before a parsed body read, so one socket
// read can bring a large piece of the body.
constexpr std::size_t kParsedReadRoom = 64 * 1024;

// A client that closed before the end of its body shows as an aborted connection.
std::error_code readFailure(const boost::system::error_code& ec) {
    if (ec == net::error::eof || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message)
        return std::make_error_code(std::errc::connection_aborted);
    return ec;
}

}  // namespace

bool RequestBody::expectsContinue() const {
    auto expect = parser_.Find("Expect");
    return expect && EqualsIgnoreCase(*expect, "100-continue");
}

// Once the parser has handed over what came with the head, a body of known
// length is read straight into the caller's buffer: no copy through the
// session's buffer, and reads as large as the caller's.
void RequestBody::chooseDirect() {
    if (!direct_ && !parser_.is_done() && !parser_.chunked() && buffer_.size() == 0) {
        if (auto left = parser_.content_length_remaining()) {
            direct_ = true;
            directLeft_ = *left;
        }
    }
}

net::awaitable<std::error_code> RequestBody::StartAsync() {
    static constexpr std::string_view kInterim = "HTTP/1.1 100 Continue\r\n\r\n";
    continueSent_ = true;
    if (!expectsContinue() || parser_.version != 11 || parser_.is_done()) co_return std::error_code{};
    boost::system::error_code ec;
    co_await net::async_write(sock_, net::buffer(kInterim.data(), kInterim.size()),
                              net::redirect_error(net::use_awaitable, ec));
    if (ec) broken_ = true;
    co_return readFailure(ec);
}

bool RequestBody::Ready() const {
    if (Complete() || broken_) return true;
    if (!direct_ && buffer_.size() > 0) return true;
    boost::system::error_code ec;
    return sock_.available(ec) > 0 || ec;
}

net::awaitable<void> RequestBody::WaitReadable() {
    // A parsed read's room in the session's buffer is not kept while waiting.
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    boost::system::error_code ec;
    co_await sock_.async_wait(tcp::socket::wait_read, net::redirect_error(net::use_awaitable, ec));
}

net::awaitable<std::size_t> RequestBody::ReadAsync(char* buf, std::size_t n, std::error_code& ec) {
    ec.clear();
    chooseDirect();
    if (direct_) co_return co_await readDirect(buf, n, ec);
    co_return co_await readParsed(buf, n, ec);
}

net::awaitable<std::size_t> RequestBody::readDirect(char* buf, std::size_t n, std::error_code& ec) {
    if (directLeft_ == 0 || n == 0) co_return 0;
    boost::system::error_code rec;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, directLeft_));
    std::size_t got =
        co_await sock_.async_read_some(net::buffer(buf, want), net::redirect_error(net::use_awaitable, rec));
    directLeft_ -= got;
    if (rec) {
        ec = readFailure(rec);
        broken_ = true;
    }
    co_return got;
}

net::awaitable<std::size_t> RequestBody::readParsed(char* buf, std::size_t n, std::error_code& ec) {
    while (!parser_.is_done() && n > 0) {
        if (buffer_.capacity() - buffer_.size() < kParsedReadRoom) buffer_.reserve(buffer_.size() + kParsedReadRoom);
        parser_.bodyData = buf;
        parser_.bodySize = n;
        boost::system::error_code rec;
        co_await bhttp::async_read_some(sock_, buffer_, parser_, net::redirect_error(net::use_awaitable, rec));
        if (rec == bhttp::error::need_buffer) rec = {};
        std::size_t got = n - parser_.bodySize;
        if (rec) {
            ec = readFailure(rec);
            broken_ = true;
            co_return got;
        }
        if (got > 0) co_return got;
    }
    co_return 0;
}

bool RequestBody::Droppable() const {
    if (Complete()) return true;
    if (direct_) return false;
    return !(expectsContinue() && !continueSent_);
}

net::awaitable<bool> RequestBody::DropRest() {
    if (Complete()) co_return true;
    std::vector<char> scratch(kDropStep);
    std::size_t dropped = 0;
    while (!parser_.is_done() && dropped <= kMaxDrain) {
        parser_.bodyData = scratch.data();
        parser_.bodySize = scratch.size();
        boost::system::error_code ec;
        co_await bhttp::async_read_some(sock_, buffer_, parser_, net::redirect_error(net::use_awaitable, ec));
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) break;
        dropped += scratch.size() - parser_.bodySize;
    }
    co_return parser_.is_done();
}

}  // namespace vandrel::http
