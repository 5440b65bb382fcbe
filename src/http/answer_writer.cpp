#include "http/answer_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/http_date.hpp"
#include "http/error.hpp"
#include "http/framing.hpp"
#include "platform/file_io.hpp"
#include "platform/region_sender.hpp"
#include "sniff/sniff.hpp"

namespace vandrel::http {
namespace {

// A file region up to this size is read into the write that carries the head;
// a larger one goes by the host's region sender, where a system call per
// region costs less than the copy.
constexpr std::uint64_t kInlineFileLimit = 64 * 1024;
// A transfer gives up its event-loop thread after this many bytes, so one
// large download cannot starve the other connections of its loop.
constexpr std::uint64_t kFairShare = 4u << 20;
// A stream's body is copied through memory this much per step: few system
// calls, little memory per connection.
constexpr std::size_t kCopyStep = 256 * 1024;
// Room for the status line and the usual header fields.
constexpr std::size_t kHeadRoom = 512;
// At most this much of a body gathered into the head's write is reserved up
// front; a larger gathering grows as it goes.
constexpr std::size_t kMaxReserve = 1u << 20;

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

class AnswerWriter {
public:
    AnswerWriter(ContextImpl& ctx, tcp::socket& sock, bool& close)
        : ctx_(ctx), sock_(sock), close_(close), sender_(sock) {}
    net::awaitable<bool> Send(bool head);

private:
    void appendHead(const Framing& framing, std::uint64_t total);
    void applyFraming(const Framing& framing);
    void appendChunks();
    net::awaitable<bool> sendRegion(const FilePiece& f);
    bool gatherRegion(const FilePiece& f, std::error_code& ec);
    net::awaitable<bool> copyStream(const StreamPiece& sp);
    net::awaitable<bool> writeOut();
    net::awaitable<void> yieldWhenDue();
    net::awaitable<bool> stopEarly(std::error_code why);
    bool fail(std::error_code ec, std::string_view op);

    ContextImpl& ctx_;
    tcp::socket& sock_;
    bool& close_;
    platform::RegionSender sender_;
    std::string out_;  // bytes gathered and not yet written
    std::uint64_t sinceYield_ = 0;
};

net::awaitable<bool> AnswerWriter::Send(bool head) {
    std::uint64_t total = 0, gathered = 0;
    for (const auto& p : ctx_.BodyPieces()) {
        total += PieceLength(p);
        if (auto s = std::get_if<std::string>(&p))
            gathered += s->size();
        else if (auto f = std::get_if<FilePiece>(&p); f && f->length <= kInlineFileLimit)
            gathered += f->length;
    }
    FramingFacts facts;
    facts.status = ctx_.Status();
    facts.version = ctx_.Version();
    facts.head = head;
    facts.flushed = ctx_.Flushed();
    facts.lengthStated = ctx_.ResponseHeader("Content-Length").has_value();
    facts.length = total;
    facts.close = close_;
    const Framing framing = DecideFraming(facts);
    close_ = framing.close;

    out_.reserve(kHeadRoom + static_cast<std::size_t>(std::min<std::uint64_t>(gathered, kMaxReserve)));
    appendHead(framing, total);
    switch (framing.body) {
        case BodyFraming::none: co_return co_await writeOut();
        case BodyFraming::chunked:
            appendChunks();
            out_ += "0\r\n\r\n";
            co_return co_await writeOut();
        case BodyFraming::length:
        case BodyFraming::untilClose: break;
    }
    for (const auto& p : ctx_.BodyPieces()) {
        if (auto s = std::get_if<std::string>(&p)) {
            out_ += *s;
        } else if (auto f = std::get_if<FilePiece>(&p)) {
            if (!co_await sendRegion(*f)) co_return false;
        } else if (!co_await copyStream(std::get<StreamPiece>(p))) {
            co_return false;
        }
    }
    co_return co_await writeOut();
}

// The status line and header section, after the fields the engine owns are set.
void AnswerWriter::appendHead(const Framing& framing, std::uint64_t total) {
    int status = ctx_.Status();
    out_ += "HTTP/1.1 ";
    out_ += std::to_string(status);
    out_ += ' ';
    out_ += reasonPhrase(status);
    out_ += "\r\n";
    const bool bodyAllowed = !(status < 200 || status == 204 || status == 304);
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
    applyFraming(framing);
    for (const auto& [name, value] : ctx_.AnswerFields()) {
        out_ += name;
        out_ += ": ";
        out_ += value;
        out_ += "\r\n";
    }
    out_ += "\r\n";
}

void AnswerWriter::applyFraming(const Framing& framing) {
    if (framing.dropContentLength) ctx_.RemoveHeader("Content-Length");
    if (framing.contentLength) ctx_.SetHeader("Content-Length", std::to_string(*framing.contentLength));
    if (framing.chunkedField) ctx_.SetHeader("Transfer-Encoding", "chunked");
    if (!framing.connection.empty()) ctx_.SetHeader("Connection", std::string(framing.connection));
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
// one goes by the host's sender, in shares that let the loop's other
// connections take their turn.
net::awaitable<bool> AnswerWriter::sendRegion(const FilePiece& f) {
    std::error_code ec;
    if (f.length <= kInlineFileLimit) {
        if (!gatherRegion(f, ec)) co_return co_await stopEarly(ec ? ec : Errc::bodyEndedEarly);
        co_return true;
    }
    std::uint64_t off = f.offset, remaining = f.length;
    while (remaining > 0) {
        co_await yieldWhenDue();
        const std::uint64_t step = std::min(remaining, kFairShare);
        platform::SendSide failed = platform::SendSide::file;
        std::uint64_t n = co_await sender_.Send(out_, f.file, off, step, failed, ec);
        off += n;
        remaining -= n;
        sinceYield_ += n;
        if (n == step) continue;
        if (failed == platform::SendSide::socket) co_return fail(ec, "write");
        co_return co_await stopEarly(ec ? ec : Errc::bodyEndedEarly);
    }
    co_return true;
}

// Reads a small region onto the end of `out_`; false when the file ended
// early or failed (`ec`), with what was read kept.
bool AnswerWriter::gatherRegion(const FilePiece& f, std::error_code& ec) {
    std::size_t at = out_.size();
    out_.resize(at + f.length);
    std::size_t got = 0;
    while (got < f.length) {
        std::size_t n = platform::ReadAt(f.file, out_.data() + at + got, f.length - got, f.offset + got, ec);
        if (n == 0) break;
        got += n;
    }
    out_.resize(at + got);
    return got == f.length;
}

// A stream's bytes, read and written through memory.
net::awaitable<bool> AnswerWriter::copyStream(const StreamPiece& sp) {
    if (!co_await writeOut()) co_return false;
    std::uint64_t length = sp.length;
    std::string step(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyStep)), '\0');
    while (length > 0) {
        co_await yieldWhenDue();
        std::error_code ec;
        std::size_t n =
            sp.stream->Read(step.data(), static_cast<std::size_t>(std::min<std::uint64_t>(length, step.size())), ec);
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

net::awaitable<void> AnswerWriter::yieldWhenDue() {
    if (sinceYield_ < kFairShare) co_return;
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
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + std::to_string(code) + " " +
           reason;
}

}  // namespace vandrel::http
