#include "http/session.hpp"

#include <memory>
#include <string>
#include <vector>

#include "http/answer_writer.hpp"
#include "http/context_impl.hpp"
#include "http/request_body.hpp"
#include "http/request_framing.hpp"
#include "http/request_parser.hpp"
#include "http/url.hpp"

namespace vandrel::http {
namespace {

// A request line and header section larger than this are refused with 431:
// header fields up to 1 MiB, with room for the request line.
constexpr std::size_t headerLimit = (1u << 20) + 4096;
// After a refusal, what the client is still sending is read and dropped up to
// this much: closing with unread bytes would reset the connection and could
// destroy the answer before the client reads it.
constexpr std::size_t refusalDrain = 4u << 20;
// An idle connection keeps a read buffer up to this size and gives back a
// larger one that a large request grew.
constexpr std::size_t idleBufferLimit = 8192;

// An address in its usual text form; an IPv4-mapped one as plain IPv4.
std::string addressText(const net::ip::address& addr) {
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).to_string();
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
    std::vector<char> scratch(dropStep);
    std::size_t drained = 0;
    while (!ec && drained < refusalDrain) {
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
bool redirectTrailingSlash(const RouteTable& routes, ContextImpl& ctx) {
    std::string_view method = ctx.Method(), path = ctx.Path();
    if (path == "/" || method == "CONNECT" || !routes.TrailingSlashMatch(method, path)) return false;
    std::string other = (path.size() > 1 && path.back() == '/') ? std::string(path.substr(0, path.size() - 1)) : std::string(path) + "/";
    std::string url = CleanKeepTrailingSlash(EscapePath(other));
    if (!ctx.RawQuery().empty()) url += "?" + std::string(ctx.RawQuery());
    bool get = method == "GET";
    ctx.SetStatus(get ? 301 : 307);
    ctx.SetHeader("Location", HexEscapeNonAscii(url));
    if (get || method == "HEAD") ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
    if (get) ctx.Write("<a href=\"" + HtmlEscape(url) + "\">Moved Permanently</a>.\n\n");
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

// Runs the chain on a worker thread, and resumes on the connection's event loop.
net::awaitable<void> runOnWorker(WorkerPool& workers, const Handler& chain, Context& ctx) {
    auto ex = co_await net::this_coro::executor;
    co_await net::async_initiate<decltype(net::use_awaitable), void()>(
        [&workers, &chain, &ctx, ex](auto handler) {
            // std::function needs a copyable task; the completion handler is move-only.
            auto done = std::make_shared<decltype(handler)>(std::move(handler));
            workers.Submit([&chain, &ctx, ex, done] {
                runChain(chain, ctx);
                net::post(ex, [done]() mutable { (*done)(); });
            });
        },
        net::use_awaitable);
}

// Runs what answers the request on this thread: a route's chain, the
// engine's trailing-slash redirect, or the not-found chain. A route whose
// handler may block is returned instead, for a worker thread.
const Route* dispatchRequest(const Dispatch& dispatch, ContextImpl& ctx) {
    const Route* route = dispatch.routes.Find(ctx.Method(), ctx.Path());
    if (!route) {
        if (!redirectTrailingSlash(dispatch.routes, ctx)) runChain(dispatch.notFound, ctx);
        return nullptr;
    }
    if (route->options.mayBlock) return route;
    runChain(route->chain, ctx);
    return nullptr;
}

}  // namespace

net::awaitable<void> ServeConnection(Dispatch& dispatch, tcp::socket sock) {
    beast::flat_buffer buffer;
    const ConnectionEnds ends = connectionEnds(sock);
    for (;;) {
        Parser parser;
        parser.header_limit(headerLimit);
        parser.body_limit(boost::none);
        boost::system::error_code ec;
        co_await bhttp::async_read_header(sock, buffer, parser, net::redirect_error(net::use_awaitable, ec));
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
        ContextImpl ctx(parser, body, std::move(*target), ends.ip, ends.text);
        if (const Route* slow = dispatchRequest(dispatch, ctx)) co_await runOnWorker(dispatch.workers, slow->chain, ctx);

        bool close = !parser.keep_alive() || body.Broken() || !body.Droppable();
        bool ok = co_await WriteAnswer(ctx, sock, parser.method == "HEAD", close);
        ctx.RunFinishHooks();
        if (ok && !close) close = !co_await body.DropRest();
        if (!ok || close) {
            sock.shutdown(tcp::socket::shutdown_send, ec);
            sock.close(ec);
            co_return;
        }
        // An idle connection keeps no buffer that a large request grew.
        if (buffer.size() == 0 && buffer.capacity() > idleBufferLimit) buffer.shrink_to_fit();
    }
}

}  // namespace vandrel::http
