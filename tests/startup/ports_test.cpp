#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/handles.hpp"
#include "platform/port.hpp"
#include "startup/internal.hpp"
#include "startup/startup.hpp"

namespace vandrel::startup {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct SearchCase {
    const char* name;
    std::int64_t start;
    std::set<std::int64_t> busy;
    std::optional<std::int64_t> want;
    std::vector<std::int64_t> probes;  // the ports tried, in order
};

TEST(FindFreePortWithTest, OrderAndClamping) {
    const SearchCase cases[] = {
        {"start_free", 9999, {}, 9999, {9999}},
        {"above_next", 9999, {9999}, 10000, {9999, 10000}},
        {"then_below", 9999, {9999, 10000}, 9998, {9999, 10000, 9998}},
        {"upper_wins_ties", 9999, {9999, 10000, 9998}, 10001, {9999, 10000, 9998, 10001}},
        {"top_port_taken", 65535, {65535}, 65534, {65535, 65534}},
        {"top_walks_down", 65535, {65535, 65534}, 65533, {65535, 65534, 65533}},
        {"above_range_clamped", 70000, {}, 65535, {65535}},
        {"int64_max_clamped", kMax, {65535}, 65534, {65535, 65534}},
        {"zero_never_tried", 0, {}, 1, {1}},
        {"negative_clamped", -5, {1}, 2, {1, 2}},
        {"int64_min_clamped", kMin, {}, 1, {1}},
        {"bottom_walks_up", 2, {2, 3, 1}, 4, {2, 3, 1, 4}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> probes;
        auto got = detail::FindFreePortWith(c.start, [&](std::int64_t p) {
            probes.push_back(p);
            return c.busy.count(p) == 0;
        });
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(probes, c.probes) << c.name;
    }
}

TEST(FindFreePortWithTest, NothingFreeEndsAfterEveryPortOnce) {
    for (std::int64_t start : {std::int64_t{9999}, std::int64_t{1}, std::int64_t{65535}, kMin}) {
        std::vector<std::int64_t> probes;
        auto got = detail::FindFreePortWith(start, [&](std::int64_t p) {
            probes.push_back(p);
            return false;
        });
        EXPECT_EQ(got, std::nullopt) << "start " << start;
        std::set<std::int64_t> distinct(probes.begin(), probes.end());
        EXPECT_EQ(probes.size(), 65535u) << "start " << start;
        EXPECT_EQ(distinct.size(), 65535u) << "start " << start;
        EXPECT_EQ(*distinct.begin(), 1) << "start " << start;
        EXPECT_EQ(*distinct.rbegin(), 65535) << "start " << start;
    }
}

namespace asio = boost::asio;
using asio::ip::tcp;

asio::io_context& testIo() {
    static asio::io_context io;
    return io;
}

// A listener of our own that holds a port for the length of a test.
class Held {
public:
    // The server's own listener, on every address.
    explicit Held(std::int64_t port) : acceptor_(testIo()) {
        std::error_code ec;
        platform::SocketHandle s = platform::ListenAllAddresses(static_cast<std::uint16_t>(port), 4, ec);
        boost::system::error_code assigned;
        // Only accept and close are asked of it, so the family it is given
        // here does not matter even where the host fell back to IPv4.
        if (s.IsOpen()) acceptor_.assign(tcp::v6(), s.Native(), assigned);
        // The acceptor closes it from now on.
        if (!assigned) (void)s.Release();
    }
    // IPv4 loopback only: still clashes with a listener on every address.
    static Held LoopbackOnly(std::int64_t port) {
        Held h;
        boost::system::error_code ec;
        h.acceptor_.open(tcp::v4(), ec);
        if (!ec) h.acceptor_.bind({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)}, ec);
        if (!ec) h.acceptor_.listen(4, ec);
        if (ec) h.acceptor_.close(ec);
        return h;
    }
    Held(Held&&) = default;
    bool Ok() const { return acceptor_.is_open(); }
    tcp::acceptor& Acceptor() { return acceptor_; }

private:
    Held() : acceptor_(testIo()) {}
    tcp::acceptor acceptor_;
};

// A start port p for which p-1 .. p+2 are all free now; below the host's
// range for outgoing connections so nothing else is likely to take them.
std::optional<std::int64_t> freeRun() {
    // A start of its own for each run, so test binaries running side by side
    // rarely probe the same ports.
    const std::int64_t start = 20001 + static_cast<std::int64_t>(std::random_device{}() % 500) * 20;
    for (std::int64_t p = start; p < 32000; p += 7) {
        if (PortInOpen(p - 1) && PortInOpen(p) && PortInOpen(p + 1) && PortInOpen(p + 2)) return p;
    }
    return std::nullopt;
}

TEST(PortInOpenTest, OutsideTheRangeIsNeverFree) {
    for (std::int64_t p : {std::int64_t{-1}, std::int64_t{65536}, kMin, kMax}) EXPECT_FALSE(PortInOpen(p)) << p;
}

TEST(FindFreePortTest, SkipsPortsWeHold) {
    auto run = freeRun();
    if (!run) GTEST_SKIP() << "no run of four free ports";
    const std::int64_t p = *run;

    EXPECT_EQ(FindFreePort(p), p);
    Held a(p);
    ASSERT_TRUE(a.Ok());
    EXPECT_FALSE(PortInOpen(p));
    EXPECT_EQ(FindFreePort(p), p + 1);

    Held b = Held::LoopbackOnly(p + 1);
    ASSERT_TRUE(b.Ok());
    EXPECT_FALSE(PortInOpen(p + 1));
    EXPECT_EQ(FindFreePort(p), p - 1);

    Held c(p - 1);
    ASSERT_TRUE(c.Ok());
    EXPECT_EQ(FindFreePort(p), p + 2);
}

TEST(FindFreePortTest, TopOfTheRange) {
    if (!PortInOpen(65535) || !PortInOpen(65534)) GTEST_SKIP() << "65535 or 65534 is in use";
    EXPECT_EQ(FindFreePort(65535), 65535);
    EXPECT_EQ(FindFreePort(100000), 65535);
    Held top(65535);
    ASSERT_TRUE(top.Ok());
    EXPECT_EQ(FindFreePort(65535), 65534);
    EXPECT_EQ(FindFreePort(100000), 65534);
}

// The server's listener sets SO_REUSEADDR, so a port whose only users are
// closed connections waiting out TIME_WAIT is one the server can take; the
// probe must say so too.
TEST(PortInOpenTest, ClosedConnectionsDoNotHoldThePort) {
    auto run = freeRun();
    if (!run) GTEST_SKIP() << "no run of free ports";
    const std::int64_t p = *run;
    {
        Held listener(p);
        ASSERT_TRUE(listener.Ok());
        tcp::socket client(testIo());
        client.connect({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(p)});
        tcp::socket served = listener.Acceptor().accept();
        served.close();  // the server side closes first and keeps the port in TIME_WAIT
        char byte;
        boost::system::error_code ec;
        EXPECT_EQ(client.read_some(asio::buffer(&byte, 1), ec), 0u);
        EXPECT_EQ(ec, asio::error::eof);
        client.close();
    }
    EXPECT_TRUE(PortInOpen(p));
}

}  // namespace
}  // namespace vandrel::startup
