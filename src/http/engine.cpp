// The server: listener, one coroutine per connection on a small pool of
// event-loop threads, and a worker pool for handlers that block.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/http.hpp"
#include "http/loop_choice.hpp"
#include "http/route_table.hpp"
#include "http/url.hpp"
#include "platform/platform.hpp"
#include "platform/sendfile.hpp"
#include "sniff/sniff.hpp"

namespace vandrel::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// Request line and header section larger than this are refused with 431.
constexpr std::size_t header_limit = (1u << 20) + 4096;
// An unread request body up to this size is read and dropped to keep the
// connection; a larger one closes it.
constexpr std::size_t max_drain = 256 * 1024;
// A request body up to this size that has fully arrived is handled on the
// event-loop thread, however its route is registered.
constexpr std::uint64_t max_inline_body = 64 * 1024;
// Small file regions are read into the header's write; larger ones use sendfile.
constexpr std::uint64_t inline_file_limit = 64 * 1024;
// A transfer yields its event-loop thread after this many bytes.
constexpr std::uint64_t fair_share = 4u << 20;
// An event loop takes the connections that arrive on its processor until it
// serves this many more than the least busy loop.
constexpr std::size_t max_imbalance = 8;

// The request parser keeps the header fields in a plain list: Beast's own
// field container refuses single fields above 64 KiB by throwing, and a
// request head may be up to the limit above. The body goes straight into
// whatever buffer the reader offers.
class Parser final : public bhttp::basic_parser<true> {
public:
    std::string method;
    std::string target;
    int version = 11;
    boost::container::small_vector<std::pair<std::string, std::string>, 8> fields;
    char* body_data = nullptr;
    std::size_t body_size = 0;

    const std::string* find(beast::string_view name) const {
        for (const auto& f : fields)
            if (beast::iequals(f.first, beast::string_view(name.data(), name.size()))) return &f.second;
        return nullptr;
    }

private:
    void on_request_impl(bhttp::verb, beast::string_view m, beast::string_view t, int v, beast::error_code&) override {
        method.assign(m.data(), m.size());
        target.assign(t.data(), t.size());
        version = v;
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
    void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
        fields.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    void on_header_impl(beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
    std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override { return put(body, ec); }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override { return put(body, ec); }
    void on_finish_impl(beast::error_code&) override {}

    std::size_t put(beast::string_view body, beast::error_code& ec) {
        if (body_size == 0) {
            ec = bhttp::error::need_buffer;
            return 0;
        }
        std::size_t n = std::min(body.size(), body_size);
        std::memcpy(body_data, body.data(), n);
        body_data += n;
        body_size -= n;
        return n;
    }
};

// Threads for handlers that block (reading a request body, large directories).
// Grows with demand so a slow client never holds up another; idle threads end.
// The state is shared with the threads, so a thread still blocked in a
// handler when the engine goes away touches nothing that is gone.
class WorkerPool {
public:
    WorkerPool() : state_(std::make_shared<State>()) {}
    ~WorkerPool() {
        std::lock_guard lock(state_->mu);
        state_->stopping = true;
        state_->cv.notify_all();
    }

    void submit(std::function<void()> fn) {
        std::lock_guard lock(state_->mu);
        state_->queue.push_back(std::move(fn));
        if (state_->idle > 0) {
            state_->cv.notify_one();
            return;
        }
        std::thread([s = state_] { loop(*s); }).detach();
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::function<void()>> queue;
        int idle = 0;
        bool stopping = false;
    };

    static void loop(State& s) {
        std::unique_lock lock(s.mu);
        for (;;) {
            ++s.idle;
            bool got = s.cv.wait_for(lock, std::chrono::seconds(30), [&] { return s.stopping || !s.queue.empty(); });
            --s.idle;
            if (!got || s.queue.empty()) return;
            auto fn = std::move(s.queue.front());
            s.queue.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
};

std::string_view reason_phrase(int code) {
    auto r = bhttp::obsolete_reason(static_cast<bhttp::status>(code));
    return {r.data(), r.size()};
}

// "Mon, 02 Jan 2006 15:04:05 GMT", made once a second per thread.
const std::string& date_now() {
    thread_local std::time_t last = 0;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != last) {
        last = now;
        std::tm tm{};
        gmtime_r(&now, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        text = buf;
    }
    return text;
}

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// An address in its usual text form; an IPv4-mapped one as plain IPv4.
std::string address_text(const net::ip::address& addr) {
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).to_string();
    return addr.to_string();
}

std::string endpoint_text(const tcp::endpoint& ep) {
    std::string a = address_text(ep.address());
    if (a.find(':') != std::string::npos) a = "[" + a + "]";
    return a + ":" + std::to_string(ep.port());
}

std::uint64_t piece_length(const Piece& p) {
    if (auto s = std::get_if<std::string>(&p)) return s->size();
    if (auto f = std::get_if<FilePiece>(&p)) return f->length;
    return std::get<StreamPiece>(p).length;
}

class ContextImpl final : public Context {
public:
    ContextImpl(tcp::socket& sock, beast::flat_buffer& buffer, Parser& parser, SplitTarget target, std::string ip)
        : sock_(sock), buffer_(buffer), parser_(parser), target_(std::move(target)), ip_(std::move(ip)) {
        method_ = parser_.method;
    }

    std::string_view method() const override { return method_; }
    std::string_view target() const override {
        return parser_.target;
    }
    std::string_view path() const override { return target_.path; }
    std::string_view raw_query() const override { return target_.raw_query; }
    int version() const override { return parser_.version; }
    std::optional<std::string_view> header(std::string_view name) const override {
        if (auto v = parser_.find(name)) return std::string_view(*v);
        return std::nullopt;
    }
    bool has_header(std::string_view name) const override {
        return parser_.find(name) != nullptr;
    }
    std::string_view remote_ip() const override { return ip_; }
    std::string request_head() const override {
        std::string head = method_ + " " + parser_.target + (parser_.version == 10 ? " HTTP/1.0" : " HTTP/1.1") + "\r\n";
        for (const auto& [name, value] : parser_.fields) head += name + ": " + value + "\r\n";
        return head;
    }

    std::size_t read_body(char* buf, std::size_t n, std::error_code& ec) override {
        ec.clear();
        if (!continue_sent_) {
            continue_sent_ = true;
            auto expect = header("Expect");
            if (expect && iequals(*expect, "100-continue") && version() == 11 && !parser_.is_done()) {
                static constexpr std::string_view msg = "HTTP/1.1 100 Continue\r\n\r\n";
                boost::system::error_code wec;
                net::write(sock_, net::buffer(msg.data(), msg.size()), wec);
                if (wec) {
                    ec = wec;
                    return 0;
                }
            }
        }
        // Once the parser has handed over what came with the head, a body of
        // known length is read straight into the caller's buffer: no copy
        // through the session's buffer, and reads as large as the caller's.
        if (!direct_ && !parser_.is_done() && !parser_.chunked() && buffer_.size() == 0) {
            if (auto left = parser_.content_length_remaining()) {
                direct_ = true;
                direct_left_ = *left;
            }
        }
        if (direct_) {
            if (direct_left_ == 0 || n == 0) return 0;
            boost::system::error_code rec;
            std::size_t got = sock_.read_some(net::buffer(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, direct_left_))), rec);
            direct_left_ -= got;
            if (rec) {
                ec = rec == net::error::eof ? std::make_error_code(std::errc::connection_aborted) : std::error_code(rec);
                broken_ = true;
            }
            return got;
        }
        while (!parser_.is_done() && n > 0) {
            if (buffer_.capacity() - buffer_.size() < 65536) buffer_.reserve(buffer_.size() + 65536);
            parser_.body_data = buf;
            parser_.body_size = n;
            boost::system::error_code rec;
            bhttp::read_some(sock_, buffer_, parser_, rec);
            if (rec == bhttp::error::need_buffer) rec = {};
            std::size_t got = n - parser_.body_size;
            if (rec) {
                // A client that closed before the end of its body gives EOF.
                if (rec == bhttp::error::end_of_stream || rec == net::error::eof || rec == bhttp::error::partial_message)
                    ec = std::make_error_code(std::errc::connection_aborted);
                else
                    ec = rec;
                broken_ = true;
                return got;
            }
            if (got > 0) return got;
        }
        return 0;
    }

    void set_status(int code) override { status_ = code; }
    int status() const override { return status_; }
    void set_header(std::string_view name, std::string value) override {
        remove_header(name);
        headers_.emplace_back(std::string(name), std::move(value));
    }
    void add_header(std::string_view name, std::string value) override { headers_.emplace_back(std::string(name), std::move(value)); }
    void remove_header(std::string_view name) override {
        headers_.erase(std::remove_if(headers_.begin(), headers_.end(), [&](const auto& h) { return iequals(h.first, name); }),
                       headers_.end());
    }
    std::optional<std::string_view> response_header(std::string_view name) const override {
        for (const auto& h : headers_)
            if (iequals(h.first, name)) return std::string_view(h.second);
        return std::nullopt;
    }
    void write(std::string_view bytes) override {
        written_ = true;
        if (bytes.empty()) return;
        if (!pieces_.empty())
            if (auto s = std::get_if<std::string>(&pieces_.back())) {
                s->append(bytes);
                return;
            }
        pieces_.emplace_back(std::string(bytes));
    }
    void write_piece(Piece piece) override {
        written_ = true;
        if (piece_length(piece) > 0) pieces_.push_back(std::move(piece));
    }
    void flush() override {
        written_ = true;
        flushed_ = true;
    }
    bool written() const override { return written_; }

    void add_error(std::string text) override { errors_.push_back(std::move(text)); }
    const std::vector<std::string>& errors() const override { return errors_; }
    void on_finish(std::function<void(Context&)> fn) override { finish_.push_back(std::move(fn)); }
    std::error_code send_error() const override { return send_error_; }
    std::string send_error_text() const override { return send_error_text_; }

    void run_finish_hooks() {
        for (auto it = finish_.rbegin(); it != finish_.rend(); ++it) (*it)(*this);
        finish_.clear();
    }

    // State the engine reads when sending.
    tcp::socket& sock_;
    beast::flat_buffer& buffer_;
    Parser& parser_;
    SplitTarget target_;
    std::string ip_;
    std::string method_;
    int status_ = 200;
    boost::container::small_vector<std::pair<std::string, std::string>, 8> headers_;
    boost::container::small_vector<Piece, 2> pieces_;
    bool written_ = false;
    bool flushed_ = false;
    std::string_view ends_;  // "local->remote", for failure texts
    bool continue_sent_ = false;
    bool direct_ = false;
    std::uint64_t direct_left_ = 0;

    bool body_complete() const { return direct_ ? direct_left_ == 0 : parser_.is_done(); }
    bool broken_ = false;
    std::vector<std::string> errors_;
    boost::container::small_vector<std::function<void(Context&)>, 4> finish_;
    std::error_code send_error_;
    std::string send_error_text_;
};

}  // namespace

struct Engine::Impl {
    std::vector<Middleware> middleware;
    RouteTable routes;
    Handler not_found;
    bool frozen = false;

    std::vector<std::unique_ptr<net::io_context>> contexts;
    std::vector<std::thread> threads;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<WorkerPool> workers = std::make_unique<WorkerPool>();
    // Connections each event loop serves now.
    std::unique_ptr<std::atomic<std::size_t>[]> loads;

    Handler compose(Handler inner) const {
        for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
            inner = [mw = *it, next = std::move(inner)](Context& ctx) { mw(ctx, next); };
        }
        return inner;
    }

    void freeze() {
        if (frozen) return;
        frozen = true;
        routes.for_each([&](Route& r) { r.chain = compose(r.handler); });
        not_found = compose([](Context& ctx) {
            ctx.set_status(404);
            ctx.set_header("Content-Type", "text/plain");
            ctx.write("404 page not found");
        });
    }

    void make_contexts() {
        std::size_t n = std::max(2u, std::thread::hardware_concurrency());
        for (std::size_t i = 0; i < n; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
        loads = std::make_unique<std::atomic<std::size_t>[]>(n);
    }

    std::size_t pick_context(int incoming_cpu) {
        boost::container::small_vector<std::size_t, 16> now(contexts.size());
        for (std::size_t i = 0; i < now.size(); ++i) now[i] = loads[i].load(std::memory_order_relaxed);
        return choose_loop(now, incoming_cpu, max_imbalance);
    }

    net::awaitable<void> accept_loop();
    net::awaitable<void> session(tcp::socket sock);
    net::awaitable<bool> send_answer(ContextImpl& ctx, bool head, bool& close);
    net::awaitable<void> run_blocking(std::function<void()> fn);
};

namespace {

// Answers and closes. Closing with unread bytes would reset the connection and
// could destroy the answer before the client reads it, so what the client is
// still sending is read and dropped first (up to a bound).
net::awaitable<void> write_raw_and_close(tcp::socket& sock, std::string text) {
    boost::system::error_code ec;
    co_await net::async_write(sock, net::buffer(text), net::redirect_error(net::use_awaitable, ec));
    sock.shutdown(tcp::socket::shutdown_send, ec);
    std::vector<char> scratch(16384);
    std::size_t drained = 0;
    while (!ec && drained < (4u << 20)) {
        drained += co_await sock.async_read_some(net::buffer(scratch), net::redirect_error(net::use_awaitable, ec));
    }
    sock.close(ec);
}

std::string plain_error(int code) {
    std::string reason(reason_phrase(code));
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + std::to_string(code) + " " + reason;
}

}  // namespace

net::awaitable<void> Engine::Impl::run_blocking(std::function<void()> fn) {
    auto ex = co_await net::this_coro::executor;
    co_await net::async_initiate<decltype(net::use_awaitable), void()>(
        [this, ex, &fn](auto handler) mutable {
            workers->submit([ex, &fn, h = std::make_shared<decltype(handler)>(std::move(handler))]() mutable {
                try {
                    fn();
                } catch (...) {
                    // The recovery layer catches handler failures; nothing else may end a worker.
                }
                net::post(ex, [h]() mutable { (*h)(); });
            });
        },
        net::use_awaitable);
}

net::awaitable<void> Engine::Impl::accept_loop() {
    const auto protocol = acceptor->local_endpoint().protocol();
    for (;;) {
        boost::system::error_code ec;
        tcp::socket accepted(acceptor->get_executor());
        co_await acceptor->async_accept(accepted, net::redirect_error(net::use_awaitable, ec));
        if (ec) {
            if (ec == net::error::operation_aborted || !acceptor->is_open()) co_return;
            // Out of descriptors or a connection aborted before accept: wait and go on.
            net::steady_timer t(acceptor->get_executor(), std::chrono::milliseconds(50));
            co_await t.async_wait(net::redirect_error(net::use_awaitable, ec));
            continue;
        }
        std::size_t i = pick_context(platform::IncomingCpu(accepted.native_handle()));
        int fd = accepted.release(ec);
        if (ec) continue;
        tcp::socket sock(*contexts[i]);
        sock.assign(protocol, fd, ec);
        if (ec) {
            platform::CloseDescriptor(fd);
            continue;
        }
        sock.set_option(tcp::no_delay(true), ec);
        loads[i].fetch_add(1, std::memory_order_relaxed);
        // A failure that escapes a connection ends that connection only.
        net::co_spawn(*contexts[i], session(std::move(sock)),
                      [this, i](std::exception_ptr) { loads[i].fetch_sub(1, std::memory_order_relaxed); });
    }
}

net::awaitable<void> Engine::Impl::session(tcp::socket sock) {
    beast::flat_buffer buffer;
    // Taken now: a connection that broke can no longer tell its ends.
    boost::system::error_code eec;
    auto remote = sock.remote_endpoint(eec);
    std::string ip = eec ? std::string() : address_text(remote.address());
    std::string ends = (eec ? std::string("?") : endpoint_text(sock.local_endpoint(eec))) + "->" +
                       (ip.empty() ? std::string("?") : endpoint_text(remote));
    for (;;) {
        Parser parser;
        parser.header_limit(header_limit);
        parser.body_limit(boost::none);
        boost::system::error_code ec;
        co_await bhttp::async_read_header(sock, buffer, parser, net::redirect_error(net::use_awaitable, ec));
        if (ec) {
            if (ec == bhttp::error::header_limit) {
                co_await write_raw_and_close(sock, plain_error(431));
            } else if (ec == bhttp::error::end_of_stream || ec == net::error::eof || ec == bhttp::error::partial_message ||
                       ec == net::error::connection_reset || ec == net::error::operation_aborted) {
                sock.close(ec);
            } else {
                co_await write_raw_and_close(sock, plain_error(400));
            }
            co_return;
        }
        auto target = split_target(parser.target);
        // HTTP/1.1 requires Host (RFC 9112, section 3.2).
        bool missing_host = parser.version == 11 && !parser.find("Host");
        if (!target || missing_host) {
            co_await write_raw_and_close(sock, plain_error(400));
            co_return;
        }

        ContextImpl ctx(sock, buffer, parser, std::move(*target), ip);
        ctx.ends_ = ends;
        const std::string& method = ctx.method_;
        const Route* route = routes.find(method, ctx.target_.path);
        bool head = method == "HEAD";
        if (!route && ctx.target_.path != "/" && method != "CONNECT" && routes.trailing_slash_match(method, ctx.target_.path)) {
            // Trailing-slash redirect: answered by the engine itself, outside the middleware.
            const std::string& p = ctx.target_.path;
            std::string np = (p.size() > 1 && p.back() == '/') ? p.substr(0, p.size() - 1) : p + "/";
            std::string url = clean_keep_trailing_slash(escape_path(np));
            if (!ctx.target_.raw_query.empty()) url += "?" + ctx.target_.raw_query;
            int code = method == "GET" ? 301 : 307;
            ctx.set_status(code);
            ctx.set_header("Location", hex_escape_non_ascii(url));
            if (method == "GET" || head) ctx.set_header("Content-Type", "text/html; charset=utf-8");
            if (method == "GET") ctx.write("<a href=\"" + html_escape(url) + "\">Moved Permanently</a>.\n\n");
        } else if (route) {
            // A body that came whole with the head cannot block its reader:
            // such a request needs no trip to a worker thread. A small body
            // still in the socket is taken in first when it is all there.
            auto length = parser.content_length();
            bool small = length && *length > 0 && *length <= max_inline_body && !parser.chunked() && !ctx.has_header("Expect");
            if (small && buffer.size() < *length) {
                boost::system::error_code aec;
                std::size_t avail = sock.available(aec);
                if (!aec && buffer.size() + avail >= *length) {
                    std::size_t n = sock.read_some(buffer.prepare(avail), aec);  // there: does not wait
                    if (!aec) buffer.commit(n);
                }
            }
            bool body_here = small && buffer.size() >= *length;
            if (route->options.reads_body && !body_here) {
                co_await run_blocking([&] { route->chain(ctx); });
            } else {
                try {
                    route->chain(ctx);
                } catch (...) {
                    if (!ctx.written()) ctx.set_status(500);
                }
            }
        } else {
            not_found(ctx);
        }

        bool close = !parser.keep_alive() || ctx.broken_;
        // A body left unread: drop a small one, close for a large one or an
        // unanswered "Expect: 100-continue" (the client is still waiting to send it).
        if (!close && ctx.direct_ && !ctx.body_complete()) close = true;
        if (!close && !ctx.body_complete()) {
            auto expect = ctx.header("Expect");
            if (expect && iequals(*expect, "100-continue") && !ctx.continue_sent_) close = true;
        }
        bool ok = co_await send_answer(ctx, head, close);
        ctx.run_finish_hooks();
        if (ok && !close && !ctx.body_complete()) {
            std::size_t dropped = 0;
            // On the heap: a coroutine's locals live as long as its connection.
            std::vector<char> scratch(16384);
            while (!parser.is_done() && dropped <= max_drain) {
                parser.body_data = scratch.data();
                parser.body_size = scratch.size();
                co_await bhttp::async_read_some(sock, buffer, parser, net::redirect_error(net::use_awaitable, ec));
                if (ec == bhttp::error::need_buffer) ec = {};
                if (ec) break;
                dropped += scratch.size() - parser.body_size;
            }
            if (!parser.is_done()) close = true;
        }
        if (!ok || close) {
            sock.shutdown(tcp::socket::shutdown_send, ec);
            sock.close(ec);
            co_return;
        }
        // An idle connection keeps no buffer that a large request grew.
        if (buffer.size() == 0 && buffer.capacity() > 8192) buffer.shrink_to_fit();
    }
}

net::awaitable<bool> Engine::Impl::send_answer(ContextImpl& ctx, bool head, bool& close) {
    int status = ctx.status_;
    bool body_allowed = !(status < 200 || status == 204 || status == 304);
    std::uint64_t total = 0;
    for (const auto& p : ctx.pieces_) total += piece_length(p);
    bool chunked = false;

    std::string out;
    std::uint64_t inline_bytes = 0;
    for (const auto& p : ctx.pieces_) {
        if (auto s = std::get_if<std::string>(&p)) inline_bytes += s->size();
        else if (auto f = std::get_if<FilePiece>(&p); f && f->length <= inline_file_limit) inline_bytes += f->length;
    }
    out.reserve(512 + static_cast<std::size_t>(std::min<std::uint64_t>(inline_bytes, 1u << 20)));
    out += "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += reason_phrase(status);
    out += "\r\n";
    if (body_allowed && total > 0 && !ctx.response_header("Content-Type")) {
        // Like any body without a declared type, sniff it from its first bytes.
        std::string first;
        for (const auto& p : ctx.pieces_) {
            auto s = std::get_if<std::string>(&p);
            if (!s) break;
            first.append(*s, 0, std::min<std::size_t>(512 - first.size(), s->size()));
            if (first.size() >= 512) break;
        }
        ctx.set_header("Content-Type", sniff::detect_content_type(first));
    }
    if (!ctx.response_header("Date")) {
        out += "Date: ";
        out += date_now();
        out += "\r\n";
    }
    if (body_allowed) {
        if (ctx.flushed_) {
            if (ctx.version() == 11) {
                chunked = true;
                ctx.set_header("Transfer-Encoding", "chunked");
            } else {
                close = true;  // HTTP/1.0 has no chunks: the end of the body is the end of the connection
            }
            ctx.remove_header("Content-Length");
        } else if (!ctx.response_header("Content-Length") && !(head && total == 0)) {
            ctx.set_header("Content-Length", std::to_string(total));
        }
    }
    if (close && ctx.version() == 11) ctx.set_header("Connection", "close");
    if (!close && ctx.version() == 10) ctx.set_header("Connection", "keep-alive");
    for (const auto& [name, value] : ctx.headers_) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";

    auto fail = [&](const boost::system::error_code& ec, std::string_view op) {
        ctx.send_error_ = ec;
        ctx.send_error_text_ = std::string(op) + " tcp " + std::string(ctx.ends_) + ": " + std::string(op) + ": " + ec.message();
        close = true;
        return false;
    };

    auto& sock = ctx.sock_;
    boost::system::error_code ec;
    if (head || !body_allowed || ctx.pieces_.empty()) {
        if (chunked) out += "0\r\n\r\n";
        co_await net::async_write(sock, net::buffer(out), net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return fail(ec, "write");
        co_return true;
    }

    if (chunked) {
        // Only in-memory pieces are flushed as chunks (the index document).
        for (const auto& p : ctx.pieces_) {
            if (auto s = std::get_if<std::string>(&p)) {
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", s->size());
                out += size;
                out += *s;
                out += "\r\n";
            }
        }
        out += "0\r\n\r\n";
        co_await net::async_write(sock, net::buffer(out), net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return fail(ec, "write");
        co_return true;
    }

    // `out` collects bytes not yet written; it goes out before each file region.
    std::uint64_t since_yield = 0;
    struct Cork {
        int fd;
        explicit Cork(int f) : fd(f) { platform::SetCork(fd, true); }
        ~Cork() { platform::SetCork(fd, false); }
    };
    std::optional<Cork> cork;
    for (auto& p : ctx.pieces_) {
        if (auto s = std::get_if<std::string>(&p)) {
            out += *s;
            continue;
        }
        if (auto f = std::get_if<FilePiece>(&p)) {
            if (f->length <= inline_file_limit) {
                std::size_t at = out.size();
                out.resize(at + f->length);
                std::size_t got = 0;
                while (got < f->length) {
                    ssize_t n = ::pread(f->fd, out.data() + at + got, f->length - got, static_cast<off_t>(f->offset + got));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    got += static_cast<std::size_t>(n);
                }
                if (got < f->length) {
                    // The file shrank under us; the promised length cannot be kept.
                    out.resize(at + got);
                    co_await net::async_write(sock, net::buffer(out), net::redirect_error(net::use_awaitable, ec));
                    close = true;
                    co_return false;
                }
                continue;
            }
            // Large regions leave in full segments: the socket is corked
            // until the answer is complete (the guard uncorks on every exit).
            if (!cork) cork.emplace(sock.native_handle());
            // Header and any text before the region, marked as followed by more.
            while (!out.empty()) {
                std::error_code sec;
                auto n = platform::SendMore(sock.native_handle(), out.data(), out.size(), sec);
                if (n > 0) {
                    out.erase(0, static_cast<std::size_t>(n));
                    continue;
                }
                if (sec == std::errc::resource_unavailable_try_again) {
                    co_await sock.async_wait(tcp::socket::wait_write, net::redirect_error(net::use_awaitable, ec));
                    if (ec) co_return fail(ec, "write");
                    continue;
                }
                co_return fail(boost::system::error_code(sec.value(), boost::system::system_category()), "write");
            }
            sock.native_non_blocking(true, ec);
            std::uint64_t off = f->offset, remaining = f->length;
            bool use_sendfile = true;
            while (remaining > 0) {
                if (since_yield >= fair_share) {
                    since_yield = 0;
                    co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
                }
                std::int64_t n;
                std::error_code sec;
                if (use_sendfile) {
                    n = platform::SendFile(sock.native_handle(), f->fd, &off, static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1u << 30)), sec);
                    if (n < 0 && sec == std::errc::function_not_supported) {
                        use_sendfile = false;
                        continue;
                    }
                } else {
                    // No zero-copy path for this file: read and write.
                    std::string chunk(std::min<std::uint64_t>(remaining, 256 * 1024), '\0');
                    ssize_t r = ::pread(f->fd, chunk.data(), chunk.size(), static_cast<off_t>(off));
                    if (r <= 0) {
                        n = 0;
                    } else {
                        chunk.resize(static_cast<std::size_t>(r));
                        co_await net::async_write(sock, net::buffer(chunk), net::redirect_error(net::use_awaitable, ec));
                        if (ec) co_return fail(ec, "write");
                        off += static_cast<std::uint64_t>(r);
                        n = r;
                    }
                }
                if (n > 0) {
                    remaining -= static_cast<std::uint64_t>(n);
                    since_yield += static_cast<std::uint64_t>(n);
                    continue;
                }
                if (n == 0) {
                    close = true;  // the file ended early: the answer cannot be completed
                    co_return false;
                }
                if (sec == std::errc::resource_unavailable_try_again) {
                    co_await sock.async_wait(tcp::socket::wait_write, net::redirect_error(net::use_awaitable, ec));
                    if (ec) co_return fail(ec, "write");
                    continue;
                }
                co_return fail(boost::system::error_code(sec.value(), boost::system::system_category()), "write");
            }
            continue;
        }
        auto& sp = std::get<StreamPiece>(p);
        if (!out.empty()) {
            co_await net::async_write(sock, net::buffer(out), net::redirect_error(net::use_awaitable, ec));
            if (ec) co_return fail(ec, "write");
            out.clear();
        }
        std::uint64_t remaining = sp.length;
        std::string chunk;
        while (remaining > 0) {
            chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 256 * 1024)));
            std::error_code rec;
            std::size_t n = sp.stream->read(chunk.data(), chunk.size(), rec);
            if (n == 0) {
                close = true;
                co_return false;
            }
            co_await net::async_write(sock, net::buffer(chunk.data(), n), net::redirect_error(net::use_awaitable, ec));
            if (ec) co_return fail(ec, "write");
            remaining -= n;
        }
    }
    if (!out.empty()) {
        co_await net::async_write(sock, net::buffer(out), net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return fail(ec, "write");
    }
    co_return true;
}

Engine::Engine() : impl_(std::make_unique<Impl>()) {}
Engine::~Engine() { stop(); }

void Engine::use(Middleware m) { impl_->middleware.push_back(std::move(m)); }

void Engine::handle(std::string method, std::string path, Handler h, RouteOptions opts) {
    impl_->routes.add(method, path, Route{std::move(h), {}, opts, {}}, false);
}

void Engine::mount(std::string method, std::string mount_path, Handler h, RouteOptions opts) {
    impl_->routes.add(method, mount_path, Route{std::move(h), {}, opts, {}}, true);
}

namespace {

std::unique_ptr<tcp::acceptor> open_acceptor(net::io_context& ioc, const tcp::endpoint& ep, boost::system::error_code& ec) {
    auto acc = std::make_unique<tcp::acceptor>(ioc);
    acc->open(ep.protocol(), ec);
    if (ec) return nullptr;
    acc->set_option(net::socket_base::reuse_address(true), ec);
    if (ep.address().is_v6()) acc->set_option(net::ip::v6_only(false), ec);
    acc->bind(ep, ec);
    if (ec) return nullptr;
    acc->listen(net::socket_base::max_listen_connections, ec);
    if (ec) return nullptr;
    return acc;
}

}  // namespace

std::error_code Engine::serve(std::uint16_t port) {
    platform::IgnoreBrokenPipeSignal();
    impl_->freeze();
    impl_->make_contexts();
    boost::system::error_code ec;
    auto& main_ctx = *impl_->contexts[0];
    // Every address of the host: a dual-stack socket, or IPv4 alone where the host has no IPv6.
    impl_->acceptor = open_acceptor(main_ctx, tcp::endpoint(net::ip::address_v6::any(), port), ec);
    if (!impl_->acceptor) impl_->acceptor = open_acceptor(main_ctx, tcp::endpoint(net::ip::address_v4::any(), port), ec);
    if (!impl_->acceptor) return ec;
    net::co_spawn(main_ctx, impl_->accept_loop(), net::detached);
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
    for (auto& c : impl_->contexts) guards.push_back(net::make_work_guard(*c));
    for (std::size_t i = 1; i < impl_->contexts.size(); ++i) {
        impl_->threads.emplace_back([c = impl_->contexts[i].get()] { c->run(); });
    }
    main_ctx.run();
    return std::make_error_code(std::errc::connection_aborted);
}

std::uint16_t Engine::start_background() {
    platform::IgnoreBrokenPipeSignal();
    impl_->freeze();
    impl_->make_contexts();
    boost::system::error_code ec;
    impl_->acceptor = open_acceptor(*impl_->contexts[0], tcp::endpoint(net::ip::address_v4::loopback(), 0), ec);
    if (!impl_->acceptor) throw std::system_error(ec, "listen");
    auto port = impl_->acceptor->local_endpoint().port();
    net::co_spawn(*impl_->contexts[0], impl_->accept_loop(), net::detached);
    for (auto& c : impl_->contexts) {
        impl_->threads.emplace_back([c = c.get()] {
            auto guard = net::make_work_guard(*c);
            c->run();
        });
    }
    return port;
}

void Engine::stop() {
    if (!impl_) return;
    for (auto& c : impl_->contexts) c->stop();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
    impl_->threads.clear();
}

std::string_view mount_remainder(const Context& ctx, std::string_view mount_path) {
    auto p = ctx.path();
    if (p.size() >= mount_path.size() && p.substr(0, mount_path.size()) == mount_path) return p.substr(mount_path.size());
    return p;
}

}  // namespace vandrel::http
