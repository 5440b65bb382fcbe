// The engine's front: route registration, the listener, and the event-loop
// threads that accept and serve the connections (or an accept loop of its
// own, where the host cannot share the listener between them).
#include <algorithm>
#include <atomic>
#include <chrono>

#include <boost/container/small_vector.hpp>

#include "console/console.hpp"
#include "http/http.hpp"
#include "http/loop_choice.hpp"
#include "http/net.hpp"
#include "http/report.hpp"
#include "http/session.hpp"
#include "platform/handles.hpp"
#include "platform/port.hpp"
#include "platform/region_sender.hpp"
#include "platform/socket.hpp"
#include "platform/thread.hpp"

namespace vandrel::http {
namespace {

// Event loops at the least, even on one processor, so that one busy loop
// never holds up every connection.
constexpr unsigned kMinLoops = 2;
// And at the most: one loop serves tens of thousands of small requests a
// second and fills a link with large ones, so beyond this a bigger machine
// gains little network and pays a thread's stack, an allocator arena and its
// caches for every loop.
constexpr unsigned kMaxLoops = 8;
// The C library allocator's arenas at the most: each reserves 64 MiB of
// address space where it is made, and with its per-thread caches a few
// arenas serve the loops and the workers without contention worth the space.
constexpr unsigned kMaxArenas = 4;
// The accept loop's thread and the event loops' threads: coroutine frames
// live on the heap, so a loop's own stack stays shallow.
constexpr std::size_t kLoopStack = 1u << 20;
// After a failed accept (out of descriptors, a connection aborted before it
// was taken) the listener waits this long before it tries again.
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};

unsigned loopCount() { return std::clamp(platform::UsableProcessors(), kMinLoops, kMaxLoops); }

// Runs an event loop until it is stopped. A handler that throws (memory ran
// out in the middle of a completion) is reported and costs its own
// connection only.
void runLoop(net::io_context& ioc) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (...) {
            ReportEscaped("Loop", std::current_exception());
        }
    }
}

// An event loop's thread hands what it prints to the console once a turn:
// the flush is posted behind the handlers that are ready, so the lines of
// all of them go together.
void runPrintingInTurns(net::io_context& ioc) {
    console::BatchThisThread([&ioc] { net::post(ioc, [] { console::FlushThisThread(); }); });
    runLoop(ioc);
    console::StopBatching();
}

}  // namespace

struct Engine::Impl {
    std::vector<Middleware> middleware;
    RequestGuard guard;
    Dispatch dispatch;
    bool frozen = false;

    // Each on a cache line of its own: every request counts itself in its
    // loop's, and loops that shared a line would wait on each other for it.
    struct alignas(64) Counters {
        std::atomic<std::size_t> busy{0}, connections{0};
    };
    // Declared in the order they may be destroyed in reverse: the event
    // loops' connections count themselves in `loads` and refer to `dispatch`,
    // and the accept loop's frame holds a socket of an event loop.
    // What each event loop has on its hands now.
    std::unique_ptr<Counters[]> loads;
    std::vector<std::unique_ptr<net::io_context>> contexts;
    // Each event loop's own descriptor of the listener, where the host can
    // share one: a loop that waits for events takes a new connection itself,
    // with no second thread to wake.
    std::vector<std::unique_ptr<tcp::acceptor>> loopAcceptors;
    // The accept loop has an io_context of its own, which serves nothing
    // else: a request that holds its loop never delays a new connection.
    // Where the event loops accept, it runs nothing.
    net::io_context acceptContext{1};
    std::unique_ptr<tcp::acceptor> acceptor;
    std::vector<platform::Thread> threads;
    std::atomic<bool> stopped{false};

    Handler Compose(Handler inner) const {
        for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
            inner = [mw = *it, next = std::move(inner)](Context& ctx) { mw(ctx, next); };
        }
        return inner;
    }

    void Freeze();
    std::error_code Start(platform::SocketHandle listener, bool acceptHere);
    std::error_code StartLoops(platform::NativeSocket listener, const tcp& protocol);
    bool ShareListener(platform::NativeSocket listener, const tcp& protocol);
    boost::container::small_vector<LoopLoad, kMaxLoops> LoadsNow() const;
    std::size_t PickContext(int incomingCpu);
    net::awaitable<void> AcceptLoop();
    net::awaitable<void> AcceptOnLoop(std::size_t i, tcp protocol);
    void PlaceAndServe(tcp::socket accepted, const tcp& protocol);
    void Serve(tcp::socket sock, std::size_t i);
};

// Builds every chain once, before the first connection.
void Engine::Impl::Freeze() {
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

// The one start of both Serve and StartBackground: the listener adopted
// into Asio, the event loops running, and the accept loop on this thread
// (`acceptHere`, until Stop) or on a thread of its own; where the event
// loops accept themselves, this thread waits for Stop and no other starts.
std::error_code Engine::Impl::Start(platform::SocketHandle listener, bool acceptHere) {
    platform::IgnoreBrokenPipeSignal();
    Freeze();
    std::error_code ec;
    const platform::BoundAddress bound = platform::BoundAddressOf(listener.Native(), ec);
    if (ec) return ec;
    const tcp protocol = bound.ipv6 ? tcp::v6() : tcp::v4();
    if ((ec = StartLoops(listener.Native(), protocol))) return ec;
    // Where the loops accept, their descriptors keep the listener open and
    // this one closes: registered here too, it would wake this thread for
    // every connection.
    const bool loopsAccept = !loopAcceptors.empty();
    if (!loopsAccept) {
        boost::system::error_code bec;
        auto acc = std::make_unique<tcp::acceptor>(acceptContext);
        acc->assign(protocol, listener.Native(), bec);
        if (bec) return std::error_code(bec.value(), std::system_category());
        (void)listener.Release();
        acceptor = std::move(acc);
        net::co_spawn(acceptContext, AcceptLoop(), [](std::exception_ptr e) {
            if (e) ReportEscaped("Accept", e);
        });
    }
    if (acceptHere) {
        auto untilStopped = net::make_work_guard(acceptContext);
        runLoop(acceptContext);
        return {};
    }
    if (loopsAccept) return {};
    threads.push_back(platform::Thread::Start(
        kLoopStack, [this] { runLoop(acceptContext); }, ec));
    return ec;
}

// The event loops, each on its thread, sized by the processors this
// process may use, and the allocator's arenas bounded with them.
std::error_code Engine::Impl::StartLoops(platform::NativeSocket listener, const tcp& protocol) {
    const unsigned n = loopCount();
    platform::LimitAllocatorArenas(static_cast<int>(std::min(n, kMaxArenas)));
    loads = std::make_unique<Counters[]>(n);
    for (unsigned i = 0; i < n; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
    (void)ShareListener(listener, protocol);
    for (auto& c : contexts) {
        std::error_code ec;
        threads.push_back(platform::Thread::Start(
            kLoopStack,
            [c = c.get()] {
                auto keepRunning = net::make_work_guard(*c);
                runPrintingInTurns(*c);
            },
            ec));
        if (ec) return ec;
    }
    return {};
}

// Gives every event loop a descriptor of the listener and its accepting,
// before the loops run. Where the host cannot share the listener, none
// accepts and the accept loop does it for all.
bool Engine::Impl::ShareListener(platform::NativeSocket listener, const tcp& protocol) {
    std::vector<std::unique_ptr<tcp::acceptor>> made;
    for (auto& c : contexts) {
        std::error_code ec;
        platform::SocketHandle copy = platform::DuplicateListener(listener, ec);
        if (ec) return false;
        auto own = std::make_unique<tcp::acceptor>(*c);
        boost::system::error_code bec;
        own->assign(protocol, copy.Native(), bec);
        if (bec) return false;
        (void)copy.Release();
        // One waiting loop wakes for each new connection, not all of them:
        // each wake-up slows the connecting client under load. An idle server
        // pays a little, since the one woken may sit on an idle processor.
        (void)platform::WakeOneWaiter(own->native_handle());
        made.push_back(std::move(own));
    }
    loopAcceptors = std::move(made);
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        net::co_spawn(*contexts[i], AcceptOnLoop(i, protocol), [](std::exception_ptr e) {
            if (e) ReportEscaped("Accept", e);
        });
    }
    return true;
}

boost::container::small_vector<LoopLoad, kMaxLoops> Engine::Impl::LoadsNow() const {
    boost::container::small_vector<LoopLoad, kMaxLoops> now(contexts.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
        now[i].busy = loads[i].busy.load(std::memory_order_relaxed);
        now[i].connections = loads[i].connections.load(std::memory_order_relaxed);
    }
    return now;
}

std::size_t Engine::Impl::PickContext(int incomingCpu) { return ChooseLoop(LoadsNow(), incomingCpu); }

// Where the host tells which processor took a connection's packets, a
// connection is accepted onto the accept loop's own context and then placed
// once, on the least busy loop (that processor's among equals): accepted onto
// one loop and moved to another, it would wake the first one for nothing.
// Elsewhere it is accepted straight onto the least busy loop.
net::awaitable<void> Engine::Impl::AcceptLoop() {
    const auto protocol = acceptor->local_endpoint().protocol();
    const bool placeAfter = platform::TellsIncomingCpu();
    for (;;) {
        boost::system::error_code ec;
        const std::size_t i = placeAfter ? 0 : PickContext(-1);
        tcp::socket accepted(placeAfter ? acceptContext : *contexts[i]);
        co_await acceptor->async_accept(accepted, net::redirect_error(net::use_awaitable, ec));
        if (!ec) {
            if (placeAfter) {
                PlaceAndServe(std::move(accepted), protocol);
            } else if (accepted.is_open()) {
                loads[i].connections.fetch_add(1, std::memory_order_relaxed);
                Serve(std::move(accepted), i);
            }
            continue;
        }
        if (ec == net::error::operation_aborted || !acceptor->is_open()) co_return;
        net::steady_timer t(acceptContext, kAcceptRetryDelay);
        co_await t.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
}

// Loop `i` accepting on its own descriptor of the listener. One loop waiting
// for events wakes for a new connection (all of them where the host cannot
// wake one) and takes it; it serves the connection itself unless that would
// load it beyond the others (KeepsConnection), and then places it as the
// accept loop does.
net::awaitable<void> Engine::Impl::AcceptOnLoop(std::size_t i, tcp protocol) {
    tcp::acceptor& listener = *loopAcceptors[i];
    for (;;) {
        boost::system::error_code ec;
        tcp::socket accepted(*contexts[i]);
        co_await listener.async_accept(accepted, net::redirect_error(net::use_awaitable, ec));
        if (!ec) {
            if (KeepsConnection(LoadsNow(), i)) {
                loads[i].connections.fetch_add(1, std::memory_order_relaxed);
                Serve(std::move(accepted), i);
            } else {
                PlaceAndServe(std::move(accepted), protocol);
            }
            continue;
        }
        if (ec == net::error::operation_aborted || !listener.is_open()) co_return;
        net::steady_timer t(*contexts[i], kAcceptRetryDelay);
        co_await t.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
}

// Moves the connection from the loop that accepted it to the loop chosen
// for it and serves it there; where the host cannot move it, it is closed,
// since the accept loop serves no connection. The chosen loop registers it
// itself: registered from here, a connection whose request is already in
// would wake that loop once for it and once more for its session.
void Engine::Impl::PlaceAndServe(tcp::socket accepted, const tcp& protocol) {
    const std::size_t i = PickContext(platform::IncomingCpu(accepted.native_handle()));
    boost::system::error_code ec;
    platform::SocketHandle handle(accepted.release(ec));
    if (ec) return;
    // Counted now, so the connections placed before the loop takes them
    // spread over the loops.
    loads[i].connections.fetch_add(1, std::memory_order_relaxed);
    net::post(*contexts[i], [this, i, protocol, handle = std::move(handle)]() mutable {
        tcp::socket placed(*contexts[i]);
        boost::system::error_code assigned;
        placed.assign(protocol, handle.Native(), assigned);
        if (assigned) {
            loads[i].connections.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        (void)handle.Release();
        Serve(std::move(placed), i);
    });
}

// Starts the connection's session on loop `i`, which counts it already.
void Engine::Impl::Serve(tcp::socket sock, std::size_t i) {
    boost::system::error_code ec;
    sock.set_option(tcp::no_delay(true), ec);
    // A failure that escapes a connection ends that connection only.
    auto session = ServeConnection(dispatch, std::move(sock), loads[i].busy);
    net::co_spawn(*contexts[i], std::move(session), [this, i](std::exception_ptr e) {
        loads[i].connections.fetch_sub(1, std::memory_order_relaxed);
        if (e) ReportEscaped("Connection", e);
    });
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
    std::error_code ec;
    platform::SocketHandle listener =
        platform::ListenAllAddresses(port, static_cast<int>(net::socket_base::max_listen_connections), ec);
    if (!listener.IsOpen()) return ec;
    ec = impl_->Start(std::move(listener), true);
    return ec ? ec : std::make_error_code(std::errc::connection_aborted);
}

std::uint16_t Engine::StartBackground() {
    std::error_code ec;
    platform::SocketHandle listener =
        platform::ListenLoopback(0, static_cast<int>(net::socket_base::max_listen_connections), ec);
    if (!listener.IsOpen()) throw std::system_error(ec, "listen");
    std::uint16_t port = platform::BoundAddressOf(listener.Native(), ec).port;
    ec = impl_->Start(std::move(listener), false);
    if (ec) throw std::system_error(ec, "start");
    return port;
}

// The loops stop first, so no connection starts another job; then every
// job still running on a worker, which may refer to a connection's state,
// runs to its end. Only then may the loops' connections be destroyed.
void Engine::Stop() {
    if (!impl_ || impl_->stopped.exchange(true)) return;
    impl_->acceptContext.stop();
    for (auto& c : impl_->contexts) c->stop();
    impl_->threads.clear();
    impl_->dispatch.workers.Stop();
}

std::string_view MountRemainder(const Context& ctx, std::string_view mountPath) {
    auto p = ctx.Path();
    if (p.size() >= mountPath.size() && p.substr(0, mountPath.size()) == mountPath) return p.substr(mountPath.size());
    return p;
}

}  // namespace vandrel::http
