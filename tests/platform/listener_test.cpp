// A listener shared by several event loops, each waiting on a descriptor of
// its own: a new connection wakes one waiting loop, not every one, and the
// loops still take every connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include "platform/port.hpp"
#include "platform/socket.hpp"

namespace vandrel::platform {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// How often the thread has given up its processor to wait: once each time
// its loop goes back to sleep.
long waits(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// An event loop on a thread of its own, accepting on its descriptor of the
// listener and closing what it takes.
struct Loop {
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::atomic<long> tid{0};
    std::thread thread;

    void Accept(std::atomic<int>& accepted) {
        acceptor.async_accept([this, &accepted](boost::system::error_code ec, tcp::socket s) {
            if (ec) return;
            s.close();
            ++accepted;
            Accept(accepted);
        });
    }
};

TEST(SharedListener, ANewConnectionWakesOneOfTheWaitingLoops) {
    constexpr int kLoops = 4;
    constexpr int kConnections = 20;
    std::error_code ec;
    SocketHandle listener = ListenLoopback(0, 64, ec);
    ASSERT_FALSE(ec) << ec.message();
    std::vector<std::unique_ptr<Loop>> loops;
    std::atomic<int> accepted{0};
    for (int i = 0; i < kLoops; ++i) {
        auto loop = std::make_unique<Loop>();
        SocketHandle copy = DuplicateListener(listener.Native(), ec);
        ASSERT_FALSE(ec) << ec.message();
        loop->acceptor.assign(tcp::v4(), copy.Release());
        if (const std::error_code woken = WakeOneWaiter(loop->acceptor.native_handle())) {
            ASSERT_EQ(woken, std::errc::operation_not_supported) << woken.message();
            GTEST_SKIP() << "this host wakes every waiting loop";
        }
        loop->Accept(accepted);
        loops.push_back(std::move(loop));
    }
    for (auto& loop : loops) {
        loop->thread = std::thread([l = loop.get()] {
            l->tid = static_cast<long>(::syscall(SYS_gettid));
            l->ioc.run();
        });
    }
    const tcp::endpoint at(net::ip::address_v4::loopback(), loops[0]->acceptor.local_endpoint().port());
    for (auto& loop : loops)
        while (loop->tid == 0) std::this_thread::sleep_for(1ms);
    // Every loop asleep in its poll before the first connection.
    std::this_thread::sleep_for(200ms);
    long before = 0;
    for (auto& loop : loops) before += waits(loop->tid);

    net::io_context client;
    for (int i = 0; i < kConnections; ++i) {
        tcp::socket s(client);
        s.connect(at);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (accepted <= i && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(accepted, i + 1) << "connection " << i << " was not accepted";
        // The loop that took it is asleep again before the next one.
        std::this_thread::sleep_for(5ms);
    }
    long after = 0;
    for (auto& loop : loops) after += waits(loop->tid);

    for (auto& loop : loops) {
        net::post(loop->ioc, [l = loop.get()] { l->acceptor.close(); });
        loop->thread.join();
    }
    // A herd would put every loop back to sleep for each connection:
    // kLoops * kConnections waits.
    EXPECT_LT(after - before, 2 * kConnections)
        << "waits of " << kLoops << " loops over " << kConnections << " connections";
}

}  // namespace
}  // namespace vandrel::platform
