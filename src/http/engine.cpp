// The engine's front: route registration, the listener with its accept loop,
// and the event-loop threads that serve the connections.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <boost/container/small_vector.hpp>

#include "http/http.hpp"
#include "http/loop_choice.hpp"
#include "http/net.hpp"
#include "http/session.hpp"
#include "platform/platform.hpp"
#include "platform/sendfile.hpp"

namespace vandrel::http {
namespace {

// An event loop takes the connections that arrive on its processor until it
// serves this many more than the least busy loop.
constexpr std::size_t maxImbalance = 8;
// Event loops at the least, even on one processor, so that one busy loop
// never holds up every connection.
constexpr unsigned minLoops = 2;
// After a failed accept (out of descriptors, a connection aborted before it
// was taken) the listener waits this long before it tries again.
constexpr std::chrono::milliseconds acceptRetryDelay{50};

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

struct Engine::Impl {
    std::vector<Middleware> middleware;
    Dispatch dispatch;
    bool frozen = false;

    std::vector<std::unique_ptr<net::io_context>> contexts;
    std::vector<std::thread> threads;
    std::unique_ptr<tcp::acceptor> acceptor;
    // Connections each event loop serves now.
    std::unique_ptr<std::atomic<std::size_t>[]> loads;

    Handler compose(Handler inner) const {
        for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
            inner = [mw = *it, next = std::move(inner)](Context& ctx) { mw(ctx, next); };
        }
        return inner;
    }

    // Builds every chain once, before the first connection.
    void freeze() {
        if (frozen) return;
        frozen = true;
        dispatch.routes.for_each([&](Route& r) { r.chain = compose(r.handler); });
        dispatch.notFound = compose([](Context& ctx) {
            ctx.set_status(404);
            ctx.set_header("Content-Type", "text/plain");
            ctx.write("404 page not found");
        });
    }

    void makeContexts() {
        std::size_t n = std::max(minLoops, std::thread::hardware_concurrency());
        for (std::size_t i = 0; i < n; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
        loads = std::make_unique<std::atomic<std::size_t>[]>(n);
    }

    std::size_t pickContext(int incomingCpu) {
        boost::container::small_vector<std::size_t, 16> now(contexts.size());
        for (std::size_t i = 0; i < now.size(); ++i) now[i] = loads[i].load(std::memory_order_relaxed);
        return choose_loop(now, incomingCpu, maxImbalance);
    }

    net::awaitable<void> acceptLoop();
    void handOver(tcp::socket accepted, const tcp& protocol);
};

net::awaitable<void> Engine::Impl::acceptLoop() {
    const auto protocol = acceptor->local_endpoint().protocol();
    for (;;) {
        boost::system::error_code ec;
        tcp::socket accepted(acceptor->get_executor());
        co_await acceptor->async_accept(accepted, net::redirect_error(net::use_awaitable, ec));
        if (!ec) {
            handOver(std::move(accepted), protocol);
            continue;
        }
        if (ec == net::error::operation_aborted || !acceptor->is_open()) co_return;
        net::steady_timer t(acceptor->get_executor(), acceptRetryDelay);
        co_await t.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
}

// Moves an accepted connection to the event loop chosen for it and starts its session there.
void Engine::Impl::handOver(tcp::socket accepted, const tcp& protocol) {
    boost::system::error_code ec;
    std::size_t i = pickContext(platform::IncomingCpu(accepted.native_handle()));
    int fd = accepted.release(ec);
    if (ec) return;
    tcp::socket sock(*contexts[i]);
    sock.assign(protocol, fd, ec);
    if (ec) {
        platform::CloseDescriptor(fd);
        return;
    }
    sock.set_option(tcp::no_delay(true), ec);
    loads[i].fetch_add(1, std::memory_order_relaxed);
    // A failure that escapes a connection ends that connection only.
    net::co_spawn(*contexts[i], serveConnection(dispatch, std::move(sock)),
                  [this, i](std::exception_ptr) { loads[i].fetch_sub(1, std::memory_order_relaxed); });
}

Engine::Engine() : impl_(std::make_unique<Impl>()) {}
Engine::~Engine() { stop(); }

void Engine::use(Middleware m) { impl_->middleware.push_back(std::move(m)); }

void Engine::handle(std::string method, std::string path, Handler h, RouteOptions opts) {
    impl_->dispatch.routes.add(method, path, Route{std::move(h), {}, opts, {}}, false);
}

void Engine::mount(std::string method, std::string mount_path, Handler h, RouteOptions opts) {
    impl_->dispatch.routes.add(method, mount_path, Route{std::move(h), {}, opts, {}}, true);
}

std::error_code Engine::serve(std::uint16_t port) {
    platform::IgnoreBrokenPipeSignal();
    impl_->freeze();
    impl_->makeContexts();
    boost::system::error_code ec;
    auto& mainCtx = *impl_->contexts[0];
    // Every address of the host: a dual-stack socket, or IPv4 alone where the host has no IPv6.
    impl_->acceptor = open_acceptor(mainCtx, tcp::endpoint(net::ip::address_v6::any(), port), ec);
    if (!impl_->acceptor) impl_->acceptor = open_acceptor(mainCtx, tcp::endpoint(net::ip::address_v4::any(), port), ec);
    if (!impl_->acceptor) return ec;
    net::co_spawn(mainCtx, impl_->acceptLoop(), net::detached);
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
    for (auto& c : impl_->contexts) guards.push_back(net::make_work_guard(*c));
    for (std::size_t i = 1; i < impl_->contexts.size(); ++i) {
        impl_->threads.emplace_back([c = impl_->contexts[i].get()] { c->run(); });
    }
    mainCtx.run();
    return std::make_error_code(std::errc::connection_aborted);
}

std::uint16_t Engine::start_background() {
    platform::IgnoreBrokenPipeSignal();
    impl_->freeze();
    impl_->makeContexts();
    boost::system::error_code ec;
    impl_->acceptor = open_acceptor(*impl_->contexts[0], tcp::endpoint(net::ip::address_v4::loopback(), 0), ec);
    if (!impl_->acceptor) throw std::system_error(ec, "listen");
    auto port = impl_->acceptor->local_endpoint().port();
    net::co_spawn(*impl_->contexts[0], impl_->acceptLoop(), net::detached);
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
