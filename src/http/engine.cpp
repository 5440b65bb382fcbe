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
#include "platform/handles.hpp"
#include "platform/port.hpp"
#include "platform/region_sender.hpp"
#include "platform/socket.hpp"

namespace vandrel::http {
namespace {

// An event loop takes the connections that arrive on its processor until it
// serves this many more than the least busy loop.
constexpr std::size_t kMaxImbalance = 8;
// Event loops at the least, even on one processor, so that one busy loop
// never holds up every connection.
constexpr unsigned kMinLoops = 2;
// After a failed accept (out of descriptors, a connection aborted before it
// was taken) the listener waits this long before it tries again.
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};

std::unique_ptr<tcp::acceptor> openAcceptor(net::io_context& ioc, const tcp::endpoint& ep,
                                            boost::system::error_code& ec) {
    auto acc = std::make_unique<tcp::acceptor>(ioc);
    acc->open(ep.protocol(), ec);
    if (ec) return nullptr;
    // The host's choice of port reuse, the same as the start-up's port search makes.
    if (auto pec = platform::PrepareListener(acc->native_handle())) {
        ec.assign(pec.value(), boost::system::system_category());
        return nullptr;
    }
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
    RequestGuard guard;
    Dispatch dispatch;
    bool frozen = false;

    std::vector<std::unique_ptr<net::io_context>> contexts;
    std::vector<std::thread> threads;
    std::unique_ptr<tcp::acceptor> acceptor;
    // Connections each event loop serves now.
    std::unique_ptr<std::atomic<std::size_t>[]> loads;

    Handler Compose(Handler inner) const {
        for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
            inner = [mw = *it, next = std::move(inner)](Context& ctx) { mw(ctx, next); };
        }
        return inner;
    }

    // Builds every chain once, before the first connection.
    void Freeze() {
        if (frozen) return;
        frozen = true;
        dispatch.routes.ForEach([&](Route& r) {
            r.chain = Compose(r.handler);
            r.unavailableChain = Compose(UnavailableAnswer(r.options));
        });
        dispatch.notFound = Compose([](Context& ctx) {
            ctx.SetStatus(404);
            ctx.SetHeader("Content-Type", "text/plain");
            ctx.Write("404 page not found");
        });
        if (guard.admit) {
            dispatch.admit = guard.admit;
            dispatch.refused = Compose(guard.refuse);
        }
    }

    void MakeContexts() {
        std::size_t n = std::max(kMinLoops, std::thread::hardware_concurrency());
        for (std::size_t i = 0; i < n; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
        loads = std::make_unique<std::atomic<std::size_t>[]>(n);
    }

    std::size_t PickContext(int incomingCpu) {
        boost::container::small_vector<std::size_t, 16> now(contexts.size());
        for (std::size_t i = 0; i < now.size(); ++i) now[i] = loads[i].load(std::memory_order_relaxed);
        return ChooseLoop(now, incomingCpu, kMaxImbalance);
    }

    net::awaitable<void> AcceptLoop();
    tcp::socket HandOver(tcp::socket accepted, std::size_t& i, const tcp& protocol);
    void Start(tcp::socket sock, std::size_t i);
};

namespace {

// Runs an event loop until it is stopped. A handler that throws (memory ran
// out in the middle of a completion) costs its own connection only.
void runLoop(net::io_context& ioc) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (...) {}
    }
}

}  // namespace

// Each connection is accepted straight onto the least busy event loop, so
// it never has to leave the loop it was made on; only where the host tells
// the processor that took its packets may it move once more, to that
// processor's loop.
net::awaitable<void> Engine::Impl::AcceptLoop() {
    const auto protocol = acceptor->local_endpoint().protocol();
    for (;;) {
        boost::system::error_code ec;
        std::size_t i = PickContext(-1);
        tcp::socket accepted(*contexts[i]);
        co_await acceptor->async_accept(accepted, net::redirect_error(net::use_awaitable, ec));
        if (!ec) {
            tcp::socket sock = HandOver(std::move(accepted), i, protocol);
            Start(std::move(sock), i);
            continue;
        }
        if (ec == net::error::operation_aborted || !acceptor->is_open()) co_return;
        net::steady_timer t(acceptor->get_executor(), kAcceptRetryDelay);
        co_await t.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
}

// The connection on the loop of the processor that took its packets, when
// the host tells which one that was and its loop is not overloaded;
// otherwise it stays on loop `i`, where it was accepted. `i` becomes the
// loop it ends on.
tcp::socket Engine::Impl::HandOver(tcp::socket accepted, std::size_t& i, const tcp& protocol) {
    int cpu = platform::IncomingCpu(accepted.native_handle());
    if (cpu < 0) return accepted;
    std::size_t j = PickContext(cpu);
    if (j == i) return accepted;
    boost::system::error_code ec;
    auto handle = accepted.release(ec);
    // A host that cannot release the socket keeps it where it is.
    if (ec) return accepted;
    tcp::socket moved(*contexts[j]);
    moved.assign(protocol, handle, ec);
    if (ec) {
        platform::SocketHandle dropped(handle);
        return moved;
    }
    i = j;
    return moved;
}

// Starts the connection's session on loop `i`.
void Engine::Impl::Start(tcp::socket sock, std::size_t i) {
    if (!sock.is_open()) return;
    boost::system::error_code ec;
    sock.set_option(tcp::no_delay(true), ec);
    loads[i].fetch_add(1, std::memory_order_relaxed);
    // A failure that escapes a connection ends that connection only.
    net::co_spawn(*contexts[i], ServeConnection(dispatch, std::move(sock)),
                  [this, i](std::exception_ptr) { loads[i].fetch_sub(1, std::memory_order_relaxed); });
}

Engine::Engine() : impl_(std::make_unique<Impl>()) {}
Engine::~Engine() { Stop(); }

void Engine::Use(Middleware m) { impl_->middleware.push_back(std::move(m)); }

void Engine::Handle(std::string method, std::string path, Handler h, RouteOptions opts) {
    impl_->dispatch.routes.Add(method, path, Route{std::move(h), {}, opts, {}}, false);
}

void Engine::Mount(std::string method, std::string mountPath, Handler h, RouteOptions opts) {
    impl_->dispatch.routes.Add(method, mountPath, Route{std::move(h), {}, opts, {}}, true);
}

void Engine::Guard(RequestGuard guard) { impl_->guard = std::move(guard); }

std::error_code Engine::Serve(std::uint16_t port) {
    platform::IgnoreBrokenPipeSignal();
    impl_->Freeze();
    impl_->MakeContexts();
    boost::system::error_code ec;
    auto& mainCtx = *impl_->contexts[0];
    // Every address of the host: a dual-stack socket, or IPv4 alone where the host has no IPv6.
    impl_->acceptor = openAcceptor(mainCtx, tcp::endpoint(net::ip::address_v6::any(), port), ec);
    if (!impl_->acceptor) impl_->acceptor = openAcceptor(mainCtx, tcp::endpoint(net::ip::address_v4::any(), port), ec);
    if (!impl_->acceptor) return ec;
    net::co_spawn(mainCtx, impl_->AcceptLoop(), net::detached);
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
    for (auto& c : impl_->contexts) guards.push_back(net::make_work_guard(*c));
    for (std::size_t i = 1; i < impl_->contexts.size(); ++i) {
        impl_->threads.emplace_back([c = impl_->contexts[i].get()] { runLoop(*c); });
    }
    runLoop(mainCtx);
    return std::make_error_code(std::errc::connection_aborted);
}

std::uint16_t Engine::StartBackground() {
    platform::IgnoreBrokenPipeSignal();
    impl_->Freeze();
    impl_->MakeContexts();
    boost::system::error_code ec;
    impl_->acceptor = openAcceptor(*impl_->contexts[0], tcp::endpoint(net::ip::address_v4::loopback(), 0), ec);
    if (!impl_->acceptor) throw std::system_error(ec, "listen");
    auto port = impl_->acceptor->local_endpoint().port();
    net::co_spawn(*impl_->contexts[0], impl_->AcceptLoop(), net::detached);
    for (auto& c : impl_->contexts) {
        impl_->threads.emplace_back([c = c.get()] {
            auto guard = net::make_work_guard(*c);
            runLoop(*c);
        });
    }
    return port;
}

void Engine::Stop() {
    if (!impl_) return;
    for (auto& c : impl_->contexts) c->stop();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
    impl_->threads.clear();
}

std::string_view MountRemainder(const Context& ctx, std::string_view mountPath) {
    auto p = ctx.Path();
    if (p.size() >= mountPath.size() && p.substr(0, mountPath.size()) == mountPath) return p.substr(mountPath.size());
    return p;
}

}  // namespace vandrel::http
