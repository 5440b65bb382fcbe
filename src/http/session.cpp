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
#include "http/body_pump.hpp"
#include "http/head_reader.hpp"
#include "http/offload.hpp"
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
// Before a connection closes after an answer, what the client is still
// sending is read and dropped up to this much: closing with unread bytes
// would reset the connection and could destroy the answer before the client
// reads it.
constexpr std::size_t kCloseDrain = 4u << 20;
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

// Closes after an answer while the client may still be sending: what it
// sends is read and dropped first, up to kCloseDrain.
net::awaitable<void> closeAfterDraining(tcp::socket& sock) {
    boost::system::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    std::vector<char> scratch(kDropStep);
    std::size_t drained = 0;
    while (!ec && drained < kCloseDrain) {
        drained += co_await sock.async_read_some(net::buffer(scratch), net::redirect_error(net::use_awaitable, ec));
    }
    sock.close(ec);
}

// Answers a request the engine refuses, and closes.
net::awaitable<void> refuseAndClose(tcp::socket& sock, int code) {
    std::string text = Refusal(code);
    boost::system::error_code ec;
    co_await net::async_write(sock, net::buffer(text), net::redirect_error(net::use_awaitable, ec));
    co_await closeAfterDraining(sock);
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

// Runs the chain on a worker thread, and resumes on the connection's event
// loop; false when no worker could be had.
net::awaitable<bool> runOnWorker(WorkerPool& workers, const Handler& chain, Context& ctx) {
    std::error_code ec;
    co_await OnWorker(
        workers, [&chain, &ctx] { runChain(chain, ctx); }, ec);
    co_return !ec;
}

// The route's answer when no worker or memory could be had, in place of
// what the sink described.
void answerUnavailable(const Route& route, Context& ctx) {
    ctx.ResetAnswer();
    runChain(UnavailableAnswer(route.options), ctx);
}

// What escaped a sink, or the rest of an answer a handler left to a worker:
// memory that ran out is unavailable, anything else a failure for the
// recovery layer to report.
void failedAfterChain(const Route& route, Context& ctx, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        answerUnavailable(route, ctx);
    } catch (...) {
        ctx.Fail(failure);
    }
}

// The rest of an answer a handler left to a worker (Context::ContinueOnWorker).
// The middleware has returned by then, so what escapes it and a worker that
// cannot be had are answered as they are for a body sink.
net::awaitable<void> finishOnWorker(WorkerPool& workers, const Route& route, Context& ctx, const Handler& rest) {
    std::exception_ptr failure;
    std::error_code noWorker;
    try {
        co_await OnWorker(
            workers, [&rest, &ctx] { rest(ctx); }, noWorker);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) failedAfterChain(route, ctx, failure);
    if (noWorker) answerUnavailable(route, ctx);
}

// The body's last piece and the sink's answer, in one trip to a worker.
void finishSink(BodySink& sink, Context& ctx, const PumpEnd& end) {
    std::error_code ec = end.ec;
    if (!end.last.empty()) {
        try {
            ec = sink.Consume(end.last);
        } catch (const std::bad_alloc&) {
            ec = std::make_error_code(std::errc::not_enough_memory);
        }
    }
    sink.Finish(ctx, ec);
}

// Lets the sink answer once its body ended: on a worker, or here when it
// took no bytes (a client that left before sending a piece), so a crowd of
// them that vanishes at once starts no threads. Returns whether the sink took
// any bytes: only then may it hold something worth releasing on a worker.
net::awaitable<bool> endBody(WorkerPool& workers, const Route& route, Context& ctx, BodySink& sink,
                             const PumpEnd& end) {
    const bool fed = end.fed || !end.last.empty();
    if (end.failure) failedAfterChain(route, ctx, end.failure);
    if (!end.failure && end.unavailable) answerUnavailable(route, ctx);
    if (end.failure || end.unavailable) co_return fed;
    std::exception_ptr failure;
    std::error_code noWorker;
    try {
        if (!fed) {
            finishSink(sink, ctx, end);
        } else {
            co_await OnWorker(
                workers, [&] { finishSink(sink, ctx, end); }, noWorker);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) failedAfterChain(route, ctx, failure);
    if (noWorker) answerUnavailable(route, ctx);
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

// Counts, while alive, a request whose handlers run on the loop: what holds
// a loop and should steer new connections elsewhere.
class BusyWhile {
public:
    explicit BusyWhile(std::atomic<std::size_t>& n) : n_(&n) { n_->fetch_add(1, std::memory_order_relaxed); }
    BusyWhile(const BusyWhile&) = delete;
    BusyWhile& operator=(const BusyWhile&) = delete;
    ~BusyWhile() { n_->fetch_sub(1, std::memory_order_relaxed); }

private:
    std::atomic<std::size_t>* n_;
};

// Answers the request: its chain, on a worker where the route may block,
// then the body the chain handed to a sink, if any (returned, to be
// released once the answer is out).
net::awaitable<std::unique_ptr<BodySink>> answerRequest(Dispatch& dispatch, Context& ctx, RequestBody& body,
                                                        std::atomic<std::size_t>& busy) {
    const Route* route = nullptr;
    {
        BusyWhile onTheLoop(busy);
        route = dispatchRequest(dispatch, ctx);
    }
    if (!route) co_return nullptr;
    if (route->options.mayBlock && !co_await runOnWorker(dispatch.workers, route->chain, ctx)) {
        runChain(route->unavailableChain, ctx);
        co_return nullptr;
    }
    if (Handler rest = ctx.TakeRest()) co_await finishOnWorker(dispatch.workers, *route, ctx, rest);
    auto sink = ctx.TakeSink();
    if (!sink) co_return nullptr;
    // The pump lives here, not in a coroutine of its own, so that a stalled
    // body holds no more coroutine frames than it must.
    BodyPump pump(dispatch.workers, body, *sink, route->options.bodyPieces);
    const PumpEnd end = co_await pump.Run();
    if (!co_await endBody(dispatch.workers, *route, ctx, *sink, end)) sink.reset();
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

net::awaitable<void> ServeConnection(Dispatch& dispatch, tcp::socket sock, std::atomic<std::size_t>& busy) {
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
        Context ctx(RequestOf(parser, std::move(*target), ends.ip), ends.text);
        ctx.ServedByEngine();
        std::unique_ptr<BodySink> sink = co_await answerRequest(dispatch, ctx, body, busy);

        bool close = !parser.keep_alive() || body.Broken() || !body.Droppable();
        bool ok = co_await WriteAnswer(ctx, sock, dispatch.workers, parser.method == "HEAD", close);
        ctx.RunFinishHooks();
        if (sink) releaseSink(dispatch.workers, std::move(sink));
        if (ok && !close) close = !co_await body.DropRest();
        // Body bytes still on their way (a sink that failed, more than DropRest
        // takes, a client that asked to close): closing at once would reset the
        // connection under its answer.
        if (ok && close && !body.Complete() && !body.Broken()) {
            co_await closeAfterDraining(sock);
            co_return;
        }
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
