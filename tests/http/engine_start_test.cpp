// The engine's start and stop: the listener it shares with the port probe,
// and a Stop that waits for the work that holds a connection's state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/http.hpp"
#include "http/net.hpp"
#include "platform/handles.hpp"
#include "platform/port.hpp"
#include "support/harness.hpp"
#include "support/helpers.hpp"

namespace vandrel::http {
namespace {

using namespace std::chrono_literals;

// A one-way signal with a bounded wait.
class Signal {
public:
    void Set() {
        std::lock_guard lock(mu_);
        set_ = true;
        cv_.notify_all();
    }
    bool Wait(std::chrono::seconds within) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, within, [&] { return set_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool set_ = false;
};

// Whether a client reaches `port` on `address`.
bool reaches(const net::ip::address& address, std::uint16_t port) {
    net::io_context ioc;
    tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(address, port), ec);
    if (ec) return false;
    const std::string req = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    net::write(s, net::buffer(req), ec);
    std::string got;
    net::read(s, net::dynamic_buffer(got), ec);
    return got.find("\r\n\r\nroot") != std::string::npos;
}

bool hostHasIpv6Loopback() {
    net::io_context ioc;
    tcp::acceptor a(ioc);
    boost::system::error_code ec;
    a.open(tcp::v6(), ec);
    if (!ec) a.bind(tcp::endpoint(net::ip::address_v6::loopback(), 0), ec);
    return !ec;
}

// Serve listens as the port probe does: through the same host call, so a
// port the probe found free is opened the same way, on IPv4 and, where the
// host has it, IPv6 at once.
TEST(EngineListener, ServeTakesThePortAsTheProbeDoes) {
    std::error_code ec;
    std::uint16_t port;
    {
        platform::SocketHandle probe = platform::ListenAllAddresses(0, 1, ec);
        ASSERT_TRUE(probe.IsOpen()) << ec.message();
        port = platform::BoundAddressOf(probe.Native(), ec).port;
        ASSERT_FALSE(ec);
    }
    Engine e;
    e.Handle("GET", "/", [](Context& c) { c.Write("root"); });
    std::error_code served;
    std::thread server([&] { served = e.Serve(port); });
    EXPECT_TRUE(test::WaitUntil([&] { return reaches(net::ip::make_address("127.0.0.1"), port); }, 5s));
    if (hostHasIpv6Loopback()) {
        EXPECT_TRUE(reaches(net::ip::address_v6::loopback(), port));
    }
    // While served, the probe finds the port taken.
    EXPECT_FALSE(platform::ListenAllAddresses(port, 1, ec).IsOpen());
    e.Stop();
    server.join();
    EXPECT_TRUE(served);
}

// A port held by another listener is an error of Serve, not a hang.
TEST(EngineListener, ServeOnATakenPortReturnsTheError) {
    std::error_code ec;
    platform::SocketHandle holder = platform::ListenAllAddresses(0, 1, ec);
    ASSERT_TRUE(holder.IsOpen()) << ec.message();
    Engine e;
    EXPECT_TRUE(e.Serve(platform::BoundAddressOf(holder.Native(), ec).port));
}

// A request that holds its event loop (here a handler that blocks it, as a
// slow disk once did) neither stops new connections from being accepted nor
// gets them queued behind it: they go to a loop that is free.
TEST(EngineLoops, ARequestHoldingItsLoopDelaysNoNewConnection) {
    Signal holding, release;
    Engine e;
    e.Handle("GET", "/", [](Context& c) { c.Write("root"); });
    e.Handle("GET", "/hold", [&](Context& c) {
        holding.Set();
        release.Wait(30s);
        c.Write("held");
    });
    const int port = e.StartBackground();
    test::Connection held(port);
    held.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(holding.Wait(10s));
    for (int i = 0; i < 20; ++i) {
        test::Connection c(port);
        c.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(c.ReadResponse().body, "root") << "connection " << i;
    }
    release.Set();
    EXPECT_EQ(held.ReadResponse().body, "held");
}

// Stop returns only once the jobs that hold a connection's state (its
// context, its body sink) have ended, so none of them outlives what it refers to.
TEST(EngineStop, WaitsForJobsThatHoldAConnection) {
    for (const char* path : {"/blocking", "/sink"}) {
        SCOPED_TRACE(path);
        Signal started, release;
        std::atomic<bool> ended{false};
        struct HeldSink final : BodySink {
            Signal* started;
            Signal* release;
            std::atomic<bool>* ended;
            std::error_code Consume(std::string_view) override {
                started->Set();
                release->Wait(10s);
                *ended = true;
                return {};
            }
            void Finish(Context& c, std::error_code) override { c.Write("kept"); }
        };
        auto e = std::make_unique<Engine>();
        e->Handle("GET", "/blocking",
                  [&](Context& c) {
                      started.Set();
                      release.Wait(10s);
                      c.Write("late");
                      ended = true;
                  },
                  {.mayBlock = true});
        e->Handle("POST", "/sink", [&](Context& c) {
            auto sink = std::make_unique<HeldSink>();
            sink->started = &started;
            sink->release = &release;
            sink->ended = &ended;
            c.TakeBody(std::move(sink));
        });
        const int port = e->StartBackground();
        test::Connection c(port);
        if (std::string_view(path) == "/sink") {
            c.Send("POST /sink HTTP/1.1\r\nHost: x\r\nContent-Length: 40000\r\n\r\n" + std::string(40000, 's'));
        } else {
            c.Send("GET /blocking HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        ASSERT_TRUE(started.Wait(10s));
        std::atomic<bool> endedWhenStopped{false};
        std::thread stopper([&] {
            e->Stop();
            endedWhenStopped = ended.load();
        });
        // Gives a Stop that does not wait the time to return early; a Stop
        // that waits passes however long this takes.
        std::this_thread::sleep_for(50ms);
        release.Set();
        stopper.join();
        EXPECT_TRUE(endedWhenStopped.load());
        e.reset();
    }
}

}  // namespace
}  // namespace vandrel::http
