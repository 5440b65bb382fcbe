#include "http/answer_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "common/http_date.hpp"
#include "http/error.hpp"
#include "platform/platform.hpp"
#include "platform/sendfile.hpp"
#include "sniff/sniff.hpp"

namespace vandrel::http {
namespace {

// A file region up to this size is read into the write that carries the head;
// a larger one goes by sendfile, where a system call per region costs less
// than the copy.
constexpr std::uint64_t inlineFileLimit = 64 * 1024;
// A transfer gives up its event-loop thread after this many bytes, so one
// large download cannot starve the other connections of its loop.
constexpr std::uint64_t fairShare = 4u << 20;
// One sendfile call moves at most this much: below every host's limit for a
// single call.
constexpr std::size_t sendfileStep = 1u << 30;
// A body copied through memory (a stream, or a file without a zero-copy path)
// moves this much per step: few system calls, little memory per connection.
constexpr std::size_t copyStep = 256 * 1024;
// Room for the status line and the usual header fields.
constexpr std::size_t headRoom = 512;
// At most this much of a body gathered into the head's write is reserved up
// front; a larger gathering grows as it goes.
constexpr std::size_t maxReserve = 1u << 20;

std::string_view reasonPhrase(int code) {
    auto r = bhttp::obsolete_reason(static_cast<bhttp::status>(code));
    return {r.data(), r.size()};
}

// "Mon, 02 Jan 2006 15:04:05 GMT", made once a second per thread.
const std::string& dateNow() {
    thread_local std::time_t last = 0;
    thread_local std::string text;
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    if (secs != last) {
        last = secs;
        text = common::FormatHttpDate(now);
    }
    return text;
}

// Large regions leave in full segments: the socket is corked from the first
// large region until the answer is complete.
class Cork {
public:
    explicit Cork(int fd) : fd_(fd) { platform::SetCork(fd_, true); }
    ~Cork() { platform::SetCork(fd_, false); }
    Cork(const Cork&) = delete;
    Cork& operator=(const Cork&) = delete;

private:
    int fd_;
};

class AnswerWriter {
public:
    AnswerWriter(ContextImpl& ctx, tcp::socket& sock, bool& close) : ctx_(ctx), sock_(sock), close_(close) {}
    net::awaitable<bool> Send(bool head);

private:
    void appendHead(bool head, bool bodyAllowed, std::uint64_t total);
    void setFraming(bool head, bool bodyAllowed, std::uint64_t total);
    void appendChunks();
    net::awaitable<bool> sendRegion(const FilePiece& f);
    net::awaitable<bool> copyRegion(const FilePiece& f, std::uint64_t off, std::uint64_t remaining);
#if defined(BOOST_ASIO_HAS_WINDOWS_OVERLAPPED_PTR)
    net::awaitable<bool> transmitRegion(const FilePiece& f);
#endif
    bool gatherRegion(const FilePiece& f, std::error_code& ec);
#if !defined(BOOST_ASIO_HAS_WINDOWS_OVERLAPPED_PTR)
    net::awaitable<bool> sendAheadOfRegion();
    net::awaitable<bool> waitWritable();
#endif
    template <class Read>
    net::awaitable<bool> copy(Read read, std::uint64_t length);
    net::awaitable<bool> writeOut();
    net::awaitable<void> yieldWhenDue();
    net::awaitable<bool> stopEarly(std::error_code why);
    bool fail(std::error_code ec, std::string_view op);

    ContextImpl& ctx_;
    tcp::socket& sock_;
    bool& close_;
    bool chunked_ = false;
    std::string out_;  // bytes gathered and not yet written
    std::uint64_t sinceYield_ = 0;
    std::optional<Cork> cork_;
};

net::awaitable<bool> AnswerWriter::Send(bool head) {
    int status = ctx_.Status();
    bool bodyAllowed = !(status < 200 || status == 204 || status == 304);
    std::uint64_t total = 0, gathered = 0;
    for (const auto& p : ctx_.BodyPieces()) {
        total += PieceLength(p);
        if (auto s = std::get_if<std::string>(&p)) gathered += s->size();
        else if (auto f = std::get_if<FilePiece>(&p); f && f->length <= inlineFileLimit) gathered += f->length;
    }
    out_.reserve(headRoom + static_cast<std::size_t>(std::min<std::uint64_t>(gathered, maxReserve)));
    appendHead(head, bodyAllowed, total);

    if (chunked_) {
        if (!head) appendChunks();
        out_ += "0\r\n\r\n";
        co_return co_await writeOut();
    }
    if (head || !bodyAllowed) co_return co_await writeOut();
    for (const auto& p : ctx_.BodyPieces()) {
        if (auto s = std::get_if<std::string>(&p)) {
            out_ += *s;
        } else if (auto f = std::get_if<FilePiece>(&p)) {
            if (!co_await sendRegion(*f)) co_return false;
        } else {
            const auto& sp = std::get<StreamPiece>(p);
            auto read = [&sp](char* buf, std::size_t n, std::error_code& ec) { return sp.stream->Read(buf, n, ec); };
            if (!co_await copy(read, sp.length)) co_return false;
        }
    }
    co_return co_await writeOut();
}

// The status line and header section, after the fields the engine owns are set.
void AnswerWriter::appendHead(bool head, bool bodyAllowed, std::uint64_t total) {
    int status = ctx_.Status();
    out_ += "HTTP/1.1 ";
    out_ += std::to_string(status);
    out_ += ' ';
    out_ += reasonPhrase(status);
    out_ += "\r\n";
    if (bodyAllowed && total > 0 && !ctx_.ResponseHeader("Content-Type")) {
        // Like any body without a declared type, sniff it from its first bytes.
        std::string first;
        for (const auto& p : ctx_.BodyPieces()) {
            auto s = std::get_if<std::string>(&p);
            if (!s) break;
            first.append(*s, 0, std::min(sniff::kSniffLength - first.size(), s->size()));
            if (first.size() >= sniff::kSniffLength) break;
        }
        ctx_.SetHeader("Content-Type", sniff::DetectContentType(first));
    }
    if (!ctx_.ResponseHeader("Date")) {
        out_ += "Date: ";
        out_ += dateNow();
        out_ += "\r\n";
    }
    setFraming(head, bodyAllowed, total);
    for (const auto& [name, value] : ctx_.AnswerFields()) {
        out_ += name;
        out_ += ": ";
        out_ += value;
        out_ += "\r\n";
    }
    out_ += "\r\n";
}

// How the client finds the body's end: Content-Length, chunks, or the end of
// the connection; and whether the connection stays open.
void AnswerWriter::setFraming(bool head, bool bodyAllowed, std::uint64_t total) {
    if (bodyAllowed) {
        if (ctx_.Flushed()) {
            if (ctx_.Version() == 11) {
                chunked_ = true;
                ctx_.SetHeader("Transfer-Encoding", "chunked");
            } else {
                close_ = true;  // HTTP/1.0 has no chunks: the end of the body is the end of the connection
            }
            ctx_.RemoveHeader("Content-Length");
        } else if (!ctx_.ResponseHeader("Content-Length") && !(head && total == 0)) {
            ctx_.SetHeader("Content-Length", std::to_string(total));
        }
    }
    if (close_ && ctx_.Version() == 11) ctx_.SetHeader("Connection", "close");
    if (!close_ && ctx_.Version() == 10) ctx_.SetHeader("Connection", "keep-alive");
}

// Only in-memory pieces are flushed as chunks (the index document).
void AnswerWriter::appendChunks() {
    for (const auto& p : ctx_.BodyPieces()) {
        if (auto s = std::get_if<std::string>(&p)) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", s->size());
            out_ += size;
            out_ += *s;
            out_ += "\r\n";
        }
    }
}

// A file region: a small one joins the bytes around it in one write; a large
// one goes by sendfile, or is copied where the host has no zero-copy path.
net::awaitable<bool> AnswerWriter::sendRegion(const FilePiece& f) {
    if (f.length <= inlineFileLimit) {
        std::error_code ec;
        if (!gatherRegion(f, ec)) co_return co_await stopEarly(ec ? ec : Errc::bodyEndedEarly);
        co_return true;
    }
#if defined(BOOST_ASIO_HAS_WINDOWS_OVERLAPPED_PTR)
    co_return co_await transmitRegion(f);
#else
    if (!cork_) cork_.emplace(sock_.native_handle());
    if (!co_await sendAheadOfRegion()) co_return false;
    boost::system::error_code nbec;
    sock_.native_non_blocking(true, nbec);
    std::uint64_t off = f.offset, remaining = f.length;
    while (remaining > 0) {
        co_await yieldWhenDue();
        std::error_code ec;
        auto n = platform::SendFile(sock_.native_handle(), f.fd, &off, static_cast<std::size_t>(std::min<std::uint64_t>(remaining, sendfileStep)), ec);
        if (n > 0) {
            remaining -= static_cast<std::uint64_t>(n);
            sinceYield_ += static_cast<std::uint64_t>(n);
        } else if (n == 0) {
            co_return co_await stopEarly(Errc::bodyEndedEarly);
        } else if (ec == std::errc::resource_unavailable_try_again) {
            if (!co_await waitWritable()) co_return false;
        } else if (ec == std::errc::function_not_supported) {
            co_return co_await copyRegion(f, off, remaining);
        } else {
            co_return fail(ec, "write");
        }
    }
    co_return true;
#endif
}

// The rest of a region from `off`, read and written through memory.
net::awaitable<bool> AnswerWriter::copyRegion(const FilePiece& f, std::uint64_t off, std::uint64_t remaining) {
    auto read = [&f, &off](char* buf, std::size_t size, std::error_code& rec) {
        std::size_t got = platform::ReadAt(f.fd, buf, size, off, rec);
        off += got;
        return got;
    };
    co_return co_await copy(read, remaining);
}

#if defined(BOOST_ASIO_HAS_WINDOWS_OVERLAPPED_PTR)
// One overlapped TransmitFile of `count` bytes from `offset`, completed
// through the socket's event loop with the bytes sent. When it cannot start,
// `startError` says why and the operation completes at once with that error.
template <class Token>
auto asyncTransmit(tcp::socket& sock, int fd, std::uint64_t offset, std::uint32_t count, std::error_code& startError,
                   Token&& token) {
    auto start = [&sock, fd, offset, count, &startError](auto handler) {
        net::windows::overlapped_ptr op(sock.get_executor(), std::move(handler));
        startError = platform::StartTransmitFile(static_cast<int>(sock.native_handle()), fd, offset, count, op.get());
        if (startError) op.complete(boost::system::error_code(startError), 0);
        else op.release();
    };
    return net::async_initiate<Token, void(boost::system::error_code, std::size_t)>(start, token);
}

// A large region sent by the host from its file cache. The head goes first
// in a write of its own: there is no cork to join it to the file's segments.
net::awaitable<bool> AnswerWriter::transmitRegion(const FilePiece& f) {
    if (!co_await writeOut()) co_return false;
    std::uint64_t off = f.offset, remaining = f.length;
    while (remaining > 0) {
        co_await yieldWhenDue();
        auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, sendfileStep));
        std::error_code startError;
        boost::system::error_code ec;
        std::size_t n = co_await asyncTransmit(sock_, f.fd, off, step, startError,
                                               net::redirect_error(net::use_awaitable, ec));
        if (startError == std::errc::function_not_supported ||
            (!startError && ec == net::error::operation_not_supported && n == 0)) {
            co_return co_await copyRegion(f, off, remaining);
        }
        if (startError) co_return fail(startError, "write");
        if (ec) {
            // Told as the socket library tells its own sends' resets.
            if (platform::PortableSendError(ec.value()) == std::errc::connection_reset) ec = net::error::connection_reset;
            co_return fail(ec, "write");
        }
        if (n == 0) co_return co_await stopEarly(Errc::bodyEndedEarly);
        off += n;
        remaining -= std::min<std::uint64_t>(n, remaining);
        sinceYield_ += n;
    }
    co_return true;
}
#endif

// Reads a small region onto the end of `out_`; false when the file ended
// early or failed (`ec`), with what was read kept.
bool AnswerWriter::gatherRegion(const FilePiece& f, std::error_code& ec) {
    std::size_t at = out_.size();
    out_.resize(at + f.length);
    std::size_t got = 0;
    while (got < f.length) {
        std::size_t n = platform::ReadAt(f.fd, out_.data() + at + got, f.length - got, f.offset + got, ec);
        if (n == 0) break;
        got += n;
    }
    out_.resize(at + got);
    return got == f.length;
}

#if !defined(BOOST_ASIO_HAS_WINDOWS_OVERLAPPED_PTR)
// The head and any text before a large region, marked as followed by more.
net::awaitable<bool> AnswerWriter::sendAheadOfRegion() {
    std::size_t sent = 0;
    while (sent < out_.size()) {
        std::error_code ec;
        auto n = platform::SendMore(sock_.native_handle(), out_.data() + sent, out_.size() - sent, ec);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (ec == std::errc::resource_unavailable_try_again) {
            if (!co_await waitWritable()) co_return false;
        } else {
            co_return fail(ec, "write");
        }
    }
    out_.clear();
    co_return true;
}
#endif

// Moves `length` bytes from `read` (a stream, or a file read at an offset)
// through memory to the socket.
template <class Read>
net::awaitable<bool> AnswerWriter::copy(Read read, std::uint64_t length) {
    if (!co_await writeOut()) co_return false;
    std::string step(static_cast<std::size_t>(std::min<std::uint64_t>(length, copyStep)), '\0');
    while (length > 0) {
        co_await yieldWhenDue();
        std::error_code ec;
        std::size_t n = read(step.data(), static_cast<std::size_t>(std::min<std::uint64_t>(length, step.size())), ec);
        if (n == 0) co_return co_await stopEarly(ec ? ec : Errc::bodyEndedEarly);
        boost::system::error_code wec;
        co_await net::async_write(sock_, net::buffer(step.data(), n), net::redirect_error(net::use_awaitable, wec));
        if (wec) co_return fail(wec, "write");
        length -= n;
        sinceYield_ += n;
    }
    co_return true;
}

net::awaitable<bool> AnswerWriter::writeOut() {
    if (out_.empty()) co_return true;
    boost::system::error_code ec;
    co_await net::async_write(sock_, net::buffer(out_), net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return fail(ec, "write");
    out_.clear();
    co_return true;
}

#if !defined(BOOST_ASIO_HAS_WINDOWS_OVERLAPPED_PTR)
// Waits until the socket takes more bytes.
net::awaitable<bool> AnswerWriter::waitWritable() {
    boost::system::error_code ec;
    co_await sock_.async_wait(tcp::socket::wait_write, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return fail(ec, "write");
    co_return true;
}
#endif

net::awaitable<void> AnswerWriter::yieldWhenDue() {
    if (sinceYield_ < fairShare) co_return;
    sinceYield_ = 0;
    co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
}

// The body's source ended before the promised length, or failed. The answer
// cannot be completed: what was gathered still goes out, then the connection
// closes, which is how the client learns that the body is short.
net::awaitable<bool> AnswerWriter::stopEarly(std::error_code why) {
    if (!out_.empty()) {
        boost::system::error_code ec;
        co_await net::async_write(sock_, net::buffer(out_), net::redirect_error(net::use_awaitable, ec));
        out_.clear();
    }
    ctx_.SetSendError(why, "read body: " + why.message());
    close_ = true;
    co_return false;
}

bool AnswerWriter::fail(std::error_code ec, std::string_view op) {
    std::string o(op);
    ctx_.SetSendError(ec, o + " tcp " + std::string(ctx_.Ends()) + ": " + o + ": " + ec.message());
    close_ = true;
    return false;
}

}  // namespace

net::awaitable<bool> WriteAnswer(ContextImpl& ctx, tcp::socket& sock, bool head, bool& close) {
    AnswerWriter writer(ctx, sock, close);
    co_return co_await writer.Send(head);
}

std::string Refusal(int code) {
    std::string reason(reasonPhrase(code));
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + std::to_string(code) + " " + reason;
}

}  // namespace vandrel::http
