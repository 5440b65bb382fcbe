#include "http/session.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/escape.hpp"
#include "http/answer_writer.hpp"
#include "http/head_reader.hpp"
#include "http/parsed_request.hpp"
#include "http/request_body.hpp"
#include "http/request_framing.hpp"
#include "http/request_parser.hpp"
#include "http/url.hpp"

namespace vandrel::http {
namespace {

// A request line and header section larger than this are refused with 431:
// header fields up to 1 MiB, with room for the request line.
constexpr std::size_t kHeaderLimit = (1u << 20) + 4096;
// After a refusal, what the client is still sending is read and dropped up to
// this much: closing with unread bytes would reset the connection and could
// destroy the answer before the client reads it.
constexpr std::size_t kRefusalDrain = 4u << 20;
// An idle connection keeps a read buffer up to this size and gives back a
// larger one that a large request grew.
constexpr std::size_t kIdleBufferLimit = 8192;

// An address in its usual text form; an IPv4-mapped one as plain IPv4.
std::string addressText(const net::ip::address& addr) {
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).to_string();
    return addr.to_string();
}

std::string endpointText(const tcp::endpoint& ep) {
    std::string a = addressText(ep.address());
    if (a.find(':') != std::string::npos) a = "[" + a + "]";
    return a + ":" + std::to_string(ep.port());
}

struct ConnectionEnds {
    std::string ip;    // the client's address, as handlers see it
    std::string text;  // "local->remote", for failure reports
};

// Taken when the connection opens: a connection that broke can no longer tell its ends.
ConnectionEnds connectionEnds(const tcp::socket& sock) {
    boost::system::error_code ec;
    auto remote = sock.remote_endpoint(ec);
    ConnectionEnds ends;
    if (!ec) ends.ip = addressText(remote.address());
    ends.text = (ec ? std::string("?") : endpointText(sock.local_endpoint(ec))) + "->" +
                (ends.ip.empty() ? std::string("?") : endpointText(remote));
    return ends;
}

// Answers a request the engine refuses, and closes.
net::awaitable<void> refuseAndClose(tcp::socket& sock, int code) {
    std::string text = Refusal(code);
    boost::system::error_code ec;
    co_await net::async_write(sock, net::buffer(text), net::redirect_error(net::use_awaitable, ec));
    sock.shutdown(tcp::socket::shutdown_send, ec);
    std::vector<char> scratch(kDropStep);
    std::size_t drained = 0;
    while (!ec && drained < kRefusalDrain) {
        drained += co_await sock.async_read_some(net::buffer(scratch), net::redirect_error(net::use_awaitable, ec));
    }
    sock.close(ec);
}

// A head that could not be read: too large (431), malformed (400), or the
// client went away.
net::awaitable<void> endAfterBadHead(tcp::socket& sock, const boost::system::error_code& ec) {
    bool gone = ec == bhttp::error::end_of_stream || ec == net::error::eof || ec == bhttp::error::partial_message ||
                ec == net::error::connection_reset || ec == net::error::operation_aborted;
    if (gone) {
        boost::system::error_code cec;
        sock.close(cec);
    } else {
        co_await refuseAndClose(sock, ec == bhttp::error::header_limit ? 431 : 400);
    }
}

// A path that misses a route by one trailing "/" is sent to the path with one
// more or one less. The engine answers it itself, outside the middleware.
bool redirectTrailingSlash(const RouteTable& routes, Context& ctx) {
    std::string_view method = ctx.Method(), path = ctx.Path();
    if (path == "/" || method == "CONNECT" || !routes.TrailingSlashMatch(method, path)) return false;
    std::string other = (path.size() > 1 && path.back() == '/') ? std::string(path.substr(0, path.size() - 1))
                                                                : std::string(path) + "/";
    std::string url = CleanKeepTrailingSlash(common::EscapePath(other));
    if (!ctx.RawQuery().empty()) url += "?" + std::string(ctx.RawQuery());
    bool get = method == "GET";
    ctx.SetStatus(get ? 301 : 307);
    ctx.SetHeader("Location", HexEscapeNonAscii(url));
    if (get || method == "HEAD") ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
    if (get) ctx.Write("<a href=\"" + common::HtmlEscape(url) + "\">Moved Permanently</a>.\n\n");
    return true;
}

// Runs a chain of middleware and handler: the one place where the engine
// catches what escapes a handler. The recovery layer has normally caught it
// already and answered; without it, an answer not yet begun becomes a 500.
void runChain(const Handler& chain, Context& ctx) noexcept {
    try {
        chain(ctx);
    } catch (...) {
        if (!ctx.Written()) ctx.SetStatus(500);
    }
}

// Body pieces start this small and double while reads fill them, so a slow
// upload holds little and a fast one still makes large disk writes.
constexpr std::size_t kFirstPiece = 16 * 1024;
constexpr std::size_t kLargestPiece = 1 << 20;

// Work on a worker thread that the event loop can await later, doing other
// work meanwhile (reading the next piece of a body).
class WorkerJob {
public:
    explicit WorkerJob(const net::any_io_executor& ex) : timer_(ex, net::steady_timer::time_point::max()) {}

    // Runs `fn` on a worker; nullptr with `ec` set when no worker can be had.
    static std::shared_ptr<WorkerJob> Start(WorkerPool& workers, const net::any_io_executor& ex,
                                            std::function<void()> fn, std::error_code& ec) {
        auto job = std::make_shared<WorkerJob>(ex);
        ec = workers.Submit([job, fn = std::move(fn)] {
            fn();
            net::post(job->timer_.get_executor(), [job] {
                job->done_ = true;
                job->timer_.cancel();
            });
        });
        if (ec) return nullptr;
        return job;
    }

    net::awaitable<void> Wait() {
        if (done_) co_return;
        boost::system::error_code ignored;
        co_await timer_.async_wait(net::redirect_error(net::use_awaitable, ignored));
    }

private:
    net::steady_timer timer_;
    bool done_ = false;  // touched on the event loop only
};

// Runs the chain on a worker thread, and resumes on the connection's event
// loop; false when no worker could be had.
net::awaitable<bool> runOnWorker(WorkerPool& workers, const Handler& chain, Context& ctx) {
    std::error_code ec;
    auto job = WorkerJob::Start(
        workers, co_await net::this_coro::executor, [&chain, &ctx] { runChain(chain, ctx); }, ec);
    if (!job) co_return false;
    co_await job->Wait();
    co_return true;
}

// A body piece, not zero-filled: it is read into at once.
struct BodyBuffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;

    // Room for `n` bytes, the first `keep` kept; false when memory ran out.
    bool Resize(std::size_t n, std::size_t keep) {
        if (n == size) return true;
        if (n == 0) {
            data.reset();
            size = 0;
            return true;
        }
        std::unique_ptr<char[]> grown(new (std::nothrow) char[n]);
        if (!grown) return false;
        if (keep > 0) std::memcpy(grown.get(), data.get(), std::min(keep, n));
        data = std::move(grown);
        size = n;
        return true;
    }
};

struct Consumed {
    std::error_code ec;
    bool threw = false;
};

void consume(BodySink& sink, std::string_view bytes, Consumed& out) noexcept {
    try {
        out.ec = sink.Consume(bytes);
    } catch (const std::bad_alloc&) {
        out.ec = std::make_error_code(std::errc::not_enough_memory);
    } catch (...) {
        out.threw = true;
    }
}

// As runChain: what escapes the sink becomes a 500, or a 503 when memory ran out.
void finish(BodySink& sink, Context& ctx, std::error_code ec) noexcept {
    try {
        sink.Finish(ctx, ec);
    } catch (const std::bad_alloc&) {
        if (!ctx.Written()) ctx.SetStatus(503);
    } catch (...) {
        if (!ctx.Written()) ctx.SetStatus(500);
    }
}

// Reads the body the handler chain handed to `sink` on this event loop and
// gives it to the sink on a worker in full pieces, reading the next piece
// while the worker writes the last; then lets the sink answer. No thread
// waits on the client, and a silent client holds only the bytes it sent and
// no worker. When no worker or memory can be had, the route's unavailable
// answer replaces the sink's.
// Returns whether the sink took any bytes: only then may it hold something
// worth releasing on a worker.
net::awaitable<bool> streamBody(WorkerPool& workers, const Route& route, Context& ctx, RequestBody& body,
                                BodySink& sink) {
    const auto ex = co_await net::this_coro::executor;
    std::error_code ec = co_await body.StartAsync();
    BodyBuffer buffers[2];
    int cur = 0;
    std::size_t filled = 0, size = kFirstPiece;
    std::shared_ptr<WorkerJob> writing;
    Consumed consumed;
    bool unavailable = false, fed = false;
    std::string_view last;  // the final piece, still to be consumed
    while (!ec) {
        BodyBuffer& buf = buffers[cur];
        if (!body.Ready()) {
            if (writing) {
                co_await writing->Wait();
                writing.reset();
                if (consumed.ec || consumed.threw) break;
            }
            buffers[cur ^ 1].Resize(0, 0);
            (void)buf.Resize(filled, filled);  // kept as it is when memory is short
            co_await body.WaitReadable();
        }
        if (buf.size < size && !buf.Resize(size, filled)) {
            unavailable = true;
            break;
        }
        const std::size_t room = size - filled;
        std::size_t n = co_await body.ReadAsync(buf.data.get() + filled, room, ec);
        if (ec) break;
        filled += n;
        const bool end = n == 0 || body.Complete();
        // A client that fills most of a piece at once gets larger ones.
        const bool fast = n == room && room >= size / 2;
        if (filled < size && !end) continue;
        if (filled > 0) {
            if (writing) {
                co_await writing->Wait();
                writing.reset();
                if (consumed.ec || consumed.threw) break;
            }
            if (end) {
                // The last piece goes with the finish, in one trip to a worker.
                last = std::string_view(buf.data.get(), filled);
                fed = true;
                break;
            }
            std::error_code sec;
            writing = WorkerJob::Start(
                workers, ex,
                [&sink, &consumed, bytes = std::string_view(buf.data.get(), filled)] {
                    consume(sink, bytes, consumed);
                },
                sec);
            if (!writing) {
                unavailable = true;
                break;
            }
            fed = true;
            cur ^= 1;
            filled = 0;
            if (fast && size < kLargestPiece) size *= 2;
        }
        if (end) break;
    }
    if (writing) co_await writing->Wait();
    if (consumed.ec && !ec) ec = consumed.ec;
    if (!unavailable && !consumed.threw) {
        // A sink that took nothing has no disk work left (a client that left
        // before sending a piece): it answers here, so a crowd of them that
        // vanishes at once starts no threads.
        if (!fed) {
            finish(sink, ctx, ec);
            co_return false;
        }
        std::error_code sec;
        auto job = WorkerJob::Start(
            workers, ex,
            [&sink, &ctx, &consumed, last, ec] {
                if (!last.empty()) {
                    consume(sink, last, consumed);
                    if (consumed.threw) return ctx.SetStatus(500);
                }
                finish(sink, ctx, ec ? ec : consumed.ec);
            },
            sec);
        if (job) {
            co_await job->Wait();
            co_return true;
        }
    }
    ctx.ResetAnswer();
    if (consumed.threw) {
        ctx.SetStatus(500);
        co_return fed;
    }
    runChain(UnavailableAnswer(route.options), ctx);
    co_return fed;
}

// Releases what a sink still holds (a replaced file's blocks, say) on a
// worker once the answer is out; where no worker can be had, here.
void releaseSink(WorkerPool& workers, std::unique_ptr<BodySink> sink) {
    std::shared_ptr<BodySink> shared(std::move(sink));
    (void)workers.Submit([s = std::move(shared)]() mutable { s.reset(); });
}

// Runs what answers the request on this thread: a route's chain, the
// engine's trailing-slash redirect, or the not-found chain. A route whose
// handler may block is returned instead, for a worker thread.
const Route* dispatchRequest(const Dispatch& dispatch, Context& ctx) {
    if (dispatch.admit && !dispatch.admit(ctx)) {
        runChain(dispatch.refused, ctx);
        return nullptr;
    }
    const Route* route = dispatch.routes.Find(ctx.Method(), ctx.Path());
    if (!route) {
        if (!redirectTrailingSlash(dispatch.routes, ctx)) runChain(dispatch.notFound, ctx);
        return nullptr;
    }
    ctx.SetTransfer(route->options.transfer);
    if (!route->options.mayBlock) runChain(route->chain, ctx);
    return route;
}

// Answers the request: its chain, on a worker where the route may block,
// then the body the chain handed to a sink, if any (returned, to be
// released once the answer is out).
net::awaitable<std::unique_ptr<BodySink>> answerRequest(Dispatch& dispatch, Context& ctx, RequestBody& body) {
    const Route* route = dispatchRequest(dispatch, ctx);
    if (!route) co_return nullptr;
    if (route->options.mayBlock && !co_await runOnWorker(dispatch.workers, route->chain, ctx)) {
        runChain(route->unavailableChain, ctx);
        co_return nullptr;
    }
    auto sink = ctx.TakeSink();
    if (sink && !co_await streamBody(dispatch.workers, *route, ctx, body, *sink)) sink.reset();
    co_return sink;
}

}  // namespace

Handler UnavailableAnswer(const RouteOptions& options) {
    if (options.unavailable) return options.unavailable;
    return [](Context& ctx) {
        ctx.SetStatus(503);
        ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
        ctx.Write("503 Service Unavailable");
    };
}

net::awaitable<void> ServeConnection(Dispatch& dispatch, tcp::socket sock) {
    beast::flat_buffer buffer;
    const ConnectionEnds ends = connectionEnds(sock);
    for (;;) {
        Parser parser;
        parser.body_limit(boost::none);
        boost::system::error_code ec;
        co_await ReadHead(sock, buffer, parser, kHeaderLimit, ec);
        if (ec) {
            co_await endAfterBadHead(sock, ec);
            co_return;
        }
        auto target = SplitRequestTarget(parser.target);
        // HTTP/1.1 requires Host (RFC 9112, section 3.2).
        if (!target || (parser.version == 11 && !parser.Find("Host"))) {
            co_await refuseAndClose(sock, 400);
            co_return;
        }
        if (int refusal = RequestFramingRefusal(parser)) {
            co_await refuseAndClose(sock, refusal);
            co_return;
        }

        RequestBody body(sock, buffer, parser);
        Context ctx(RequestOf(parser, std::move(*target), ends.ip), &body, ends.text);
        std::unique_ptr<BodySink> sink = co_await answerRequest(dispatch, ctx, body);

        bool close = !parser.keep_alive() || body.Broken() || !body.Droppable();
        bool ok = co_await WriteAnswer(ctx, sock, parser.method == "HEAD", close);
        ctx.RunFinishHooks();
        if (sink) releaseSink(dispatch.workers, std::move(sink));
        if (ok && !close) close = !co_await body.DropRest();
        if (!ok || close) {
            sock.shutdown(tcp::socket::shutdown_send, ec);
            sock.close(ec);
            co_return;
        }
        // An idle connection keeps no buffer that a large request grew.
        if (buffer.size() == 0 && buffer.capacity() > kIdleBufferLimit) buffer.shrink_to_fit();
    }
}

}  // namespace vandrel::http
