#include "http/answer_writer.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <utility>

#include "common/http_date.hpp"
#include "http/error.hpp"
#include "http/framing.hpp"
#include "http/offload.hpp"
#include "http/serialise.hpp"
#include "platform/file_io.hpp"
#include "platform/region_sender.hpp"

namespace vandrel::http {
namespace {

// A file region up to this size is read into the write that carries the head,
// unless the host's sender sends small regions for less and can send this one
// now; a larger one goes by the sender, where a system call per region costs
// less than the copy.
constexpr std::uint64_t kInlineFileLimit = 64 * 1024;
// A transfer gives up its event-loop thread after this many bytes, so one
// large download cannot starve the other connections of its loop: at
// loopback speed a turn lasts some tens of microseconds, and the extra turns
// cost a large download nothing measurable.
constexpr std::uint64_t kFairShare = 256u << 10;
// A stream's body, or a region the host's sender cannot send without waiting
// for the device, is copied through memory this much per step: few system
// calls and trips to a worker, little memory per connection.
constexpr std::size_t kCopyStep = 256 * 1024;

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
    AnswerWriter(Context& ctx, tcp::socket& sock, WorkerPool& workers, bool& close)
        : ctx_(ctx), sock_(sock), workers_(workers), close_(close), sender_(sock) {}
    net::awaitable<bool> Send(bool head);

private:
    net::awaitable<bool> sendRegion(const FilePiece& f, bool last);
    net::awaitable<bool> gatherRegion(const FilePiece& f, std::error_code& ec);
    net::awaitable<std::uint64_t> copyRegion(platform::NativeFile file, std::uint64_t offset, std::uint64_t count,
                                             platform::SendSide& failed, std::error_code& ec);
    net::awaitable<std::size_t> readStream(ByteStream& stream, char* buf, std::size_t n, std::error_code& ec);
    net::awaitable<bool> copyStream(const StreamPiece& sp);
    net::awaitable<bool> writeOut();
    net::awaitable<void> yieldNow();
    net::awaitable<bool> stopEarly(std::error_code why);
    bool fail(std::error_code ec, std::string_view op);

    Context& ctx_;
    tcp::socket& sock_;
    WorkerPool& workers_;
    bool& close_;
    platform::RegionSender sender_;
    std::string out_;  // bytes gathered and not yet written
    std::uint64_t sinceYield_ = 0;
};

// The answer as the serialiser lays it out: bytes gathered into as few
// writes as may be, file regions and streams sent from their sources.
net::awaitable<bool> AnswerWriter::Send(bool head) {
    const Answer& answer = ctx_.Answer();
    const Framing framing = DecideFraming(FramingFactsOf(answer, ctx_.Version(), head, close_));
    close_ = framing.close;
    WireAnswer wire = SerialiseAnswer(answer, framing, dateNow());
    for (auto& step : wire.steps) {
        if (auto bytes = std::get_if<std::string>(&step)) {
            if (out_.empty())
                out_ = std::move(*bytes);
            else
                out_ += *bytes;
        } else if (auto f = std::get_if<const FilePiece*>(&step)) {
            if (!co_await sendRegion(**f, &step == &wire.steps.back())) co_return false;
        } else if (!co_await copyStream(*std::get<const StreamPiece*>(step))) {
            co_return false;
        }
    }
    co_return out_.empty() || co_await writeOut();
}

// What a worker read: the bytes, and why it stopped short.
struct ReadOutcome {
    std::size_t got = 0;
    std::error_code ec;
};

// Reads `n` bytes of `file` from `offset` into `buf`, on a worker: a read
// that may wait for the device never holds the event loop. Stops short at
// the end of the file or a failure (`ec`); `ec` also tells when no worker
// could be had.
net::awaitable<ReadOutcome> readOnWorker(WorkerPool& workers, platform::NativeFile file, char* buf, std::size_t n,
                                         std::uint64_t offset) {
    std::error_code refused;
    ReadOutcome out = co_await OnWorker(
        workers,
        [file, buf, n, offset] {
            ReadOutcome r;
            while (r.got < n) {
                std::size_t got = platform::ReadAt(file, buf + r.got, n - r.got, offset + r.got, r.ec);
                if (got == 0) break;
                r.got += got;
            }
            return r;
        },
        refused);
    if (refused) out.ec = refused;
    co_return out;
}

// A file region. A small one joins the bytes around it in one write. A large
// one goes in shares that let the loop's other connections take their turn,
// each by the host's sender when that cannot wait for the device, else
// copied through memory.
net::awaitable<bool> AnswerWriter::sendRegion(const FilePiece& f, bool last) {
    std::error_code ec;
    // Whether the sender can take the first step now: asked once, as each
    // asking is a system call.
    std::optional<bool> firstNow;
    if (f.length <= kInlineFileLimit) {
        if (platform::RegionSender::SmallRegionsToo())
            firstNow = sender_.SendsWithoutWaiting(f.file, f.offset, f.length);
        if (!firstNow.value_or(false)) {
            if (!co_await gatherRegion(f, ec)) co_return co_await stopEarly(ec ? ec : Errc::bodyEndedEarly);
            co_return true;
        }
    }
    std::uint64_t off = f.offset, remaining = f.length;
    while (remaining > 0) {
        if (sinceYield_ >= kFairShare) co_await yieldNow();
        const std::uint64_t step = std::min(remaining, kFairShare);
        platform::SendSide failed = platform::SendSide::file;
        std::uint64_t n = 0;
        const bool now =
            firstNow ? *std::exchange(firstNow, std::nullopt) : sender_.SendsWithoutWaiting(f.file, off, step);
        if (now)
            n = co_await sender_.Send(out_, f.file, off, step, last && step == remaining, failed, ec);
        else
            n = co_await copyRegion(f.file, off, step, failed, ec);
        off += n;
        remaining -= n;
        sinceYield_ += n;
        if (n == step || failed == platform::SendSide::refused) continue;
        if (failed == platform::SendSide::socket) co_return fail(ec, "write");
        co_return co_await stopEarly(ec ? ec : Errc::bodyEndedEarly);
    }
    co_return true;
}

// Reads a small region onto the end of `out_`: here what the host has in
// memory, the rest on a worker. False when the file ended early or failed
// (`ec`), with what was read kept.
net::awaitable<bool> AnswerWriter::gatherRegion(const FilePiece& f, std::error_code& ec) {
    const std::size_t at = out_.size();
    const auto length = static_cast<std::size_t>(f.length);
    out_.resize(at + length);
    std::size_t got = platform::ReadAtIfCached(f.file, out_.data() + at, length, f.offset, ec);
    ec.clear();
    if (got < length) {
        ReadOutcome rest =
            co_await readOnWorker(workers_, f.file, out_.data() + at + got, length - got, f.offset + got);
        got += rest.got;
        ec = rest.ec;
    }
    out_.resize(at + got);
    co_return got == length;
}

// Copies `count` bytes of `file` from `offset` to the connection: read on a
// worker, written here. Returns the bytes copied; fewer when the file ended
// early or a side failed (`failed`, `ec`).
net::awaitable<std::uint64_t> AnswerWriter::copyRegion(platform::NativeFile file, std::uint64_t offset,
                                                       std::uint64_t count, platform::SendSide& failed,
                                                       std::error_code& ec) {
    ec.clear();
    if (!co_await writeOut()) {
        failed = platform::SendSide::socket;
        ec = ctx_.SendError();
        co_return 0;
    }
    std::string step(static_cast<std::size_t>(std::min<std::uint64_t>(count, kCopyStep)), '\0');
    std::uint64_t sent = 0;
    while (sent < count) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - sent, step.size()));
        ReadOutcome r = co_await readOnWorker(workers_, file, step.data(), want, offset + sent);
        if (r.got > 0) {
            boost::system::error_code wec;
            co_await net::async_write(sock_, net::buffer(step.data(), r.got),
                                      net::redirect_error(net::use_awaitable, wec));
            if (wec) {
                failed = platform::SendSide::socket;
                ec = wec;
                co_return sent;
            }
            sent += r.got;
        }
        if (r.got < want) {
            failed = platform::SendSide::file;
            ec = r.ec;
            co_return sent;
        }
    }
    co_return sent;
}

// A stream's next bytes: read here when they are in memory, else on a worker.
net::awaitable<std::size_t> AnswerWriter::readStream(ByteStream& stream, char* buf, std::size_t n,
                                                     std::error_code& ec) {
    if (stream.InMemory()) co_return stream.Read(buf, n, ec);
    struct Got {
        std::size_t n = 0;
        std::error_code ec;
    };
    std::error_code refused;
    Got got = co_await OnWorker(
        workers_,
        [&stream, buf, n] {
            Got g;
            g.n = stream.Read(buf, n, g.ec);
            return g;
        },
        refused);
    ec = refused ? refused : got.ec;
    co_return refused ? 0 : got.n;
}

// A stream's bytes, read and written through memory.
net::awaitable<bool> AnswerWriter::copyStream(const StreamPiece& sp) {
    if (!co_await writeOut()) co_return false;
    std::uint64_t length = sp.length;
    std::string step(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyStep)), '\0');
    while (length > 0) {
        if (sinceYield_ >= kFairShare) co_await yieldNow();
        std::error_code ec;
        std::size_t n = co_await readStream(*sp.stream, step.data(),
                                            static_cast<std::size_t>(std::min<std::uint64_t>(length, step.size())), ec);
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

// Checked before the call: a coroutine's frame costs an allocation.
net::awaitable<void> AnswerWriter::yieldNow() {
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

net::awaitable<bool> WriteAnswer(Context& ctx, tcp::socket& sock, WorkerPool& workers, bool head, bool& close) {
    AnswerWriter writer(ctx, sock, workers, close);
    co_return co_await writer.Send(head);
}

std::string Refusal(int code) {
    Answer answer;
    answer.SetStatus(code);
    answer.SetHeader("Content-Type", "text/plain; charset=utf-8");
    answer.Write(std::to_string(code) + " " + std::string(ReasonPhrase(code)));
    const Framing framing = DecideFraming(FramingFactsOf(answer, 11, false, true));
    return std::get<std::string>(SerialiseAnswer(answer, framing, dateNow()).steps.front());
}

}  // namespace vandrel::http
