#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/loop_choice.hpp"

namespace vandrel::http {
namespace {

std::string text(const std::vector<LoopLoad>& loads) {
    std::string s;
    for (const auto& l : loads) s += "(" + std::to_string(l.busy) + "," + std::to_string(l.connections) + ")";
    return s;
}

TEST(ChooseLoop, LeastBusyFirstThenTheIncomingProcessor) {
    struct Case {
        std::vector<LoopLoad> loads;  // {busy, connections} each
        int cpu;
        std::size_t want;
    } cases[] = {
        // Equals: the processor's loop; more processors than loops wrap.
        {{{0, 0}, {0, 0}}, 1, 1},
        {{{0, 0}, {0, 0}}, 3, 1},
        {{{0, 4}, {0, 4}, {0, 4}, {0, 4}}, 6, 2},
        // Unknown processor: the least busy, first of equals.
        {{{0, 0}, {0, 0}}, -1, 0},
        {{{0, 5}, {0, 2}}, -1, 1},
        // The processor's loop has more connections: the least busy.
        {{{0, 5}, {0, 2}}, 0, 1},
        {{{0, 1}, {0, 0}}, 0, 1},
        {{{0, 3}, {0, 20}, {0, 3}}, 1, 0},
        {{{0, 3}, {0, 20}, {0, 2}}, 1, 2},
        // A request being answered weighs more than any number of idle connections.
        {{{1, 1}, {0, 30}}, 0, 1},
        {{{0, 30}, {1, 1}, {2, 0}}, 2, 0},
        {{{1, 5}, {1, 4}}, 0, 1},
        {{{0, 7}}, 5, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseLoop(c.loads, c.cpu), c.want) << text(c.loads) << " cpu=" << c.cpu;
}

// Connections that all come in on one processor still spread over every
// loop, never more than one apart.
TEST(ChooseLoop, ConnectionsFromOneProcessorSpreadEvenly) {
    std::vector<LoopLoad> loads(4);
    for (int i = 0; i < 101; ++i) ++loads[ChooseLoop(loads, 0)].connections;
    auto [lo, hi] = std::minmax_element(loads.begin(), loads.end(),
                                        [](const auto& a, const auto& b) { return a.connections < b.connections; });
    EXPECT_LE(hi->connections - lo->connections, 1u);
}

TEST(KeepsConnection, AsFreeAsTheLeastBusyAndWithinOneOfItsConnections) {
    struct Case {
        std::vector<LoopLoad> loads;  // {busy, connections} each
        std::size_t self;
        bool keeps;
    } cases[] = {
        {{{0, 2}, {0, 2}}, 0, true},
        {{{0, 3}, {0, 2}}, 0, true},
        {{{0, 4}, {0, 2}}, 0, false},
        {{{0, 0}, {0, 9}}, 0, true},
        // A handler running on it weighs more than connections, as in ChooseLoop.
        {{{1, 0}, {0, 5}}, 0, false},
        {{{0, 5}, {1, 0}}, 0, true},
        {{{1, 2}, {1, 2}, {2, 0}}, 1, true},
        {{{0, 7}}, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeepsConnection(c.loads, c.self), c.keeps) << text(c.loads) << " self=" << c.self;
}

// Even when one loop always wins the race to accept, the connections it
// hands over keep every loop within two of each other.
TEST(KeepsConnection, OneLoopAcceptingEverythingStillSpreadsThem) {
    std::vector<LoopLoad> loads(4);
    for (int i = 0; i < 101; ++i) {
        const std::size_t to = KeepsConnection(loads, 0) ? 0 : ChooseLoop(loads, -1);
        ++loads[to].connections;
    }
    auto [lo, hi] = std::minmax_element(loads.begin(), loads.end(),
                                        [](const auto& a, const auto& b) { return a.connections < b.connections; });
    EXPECT_LE(hi->connections - lo->connections, kKeepWithin + 1);
    EXPECT_LT(loads[0].connections, 101u);
}

}  // namespace
}  // namespace vandrel::http
