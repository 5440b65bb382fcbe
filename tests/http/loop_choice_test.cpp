#include <gtest/gtest.h>

#include <vector>

#include "http/loop_choice.hpp"

namespace vandrel::http {
namespace {

TEST(ChooseLoop, PrefersTheIncomingProcessorWithinTheImbalance) {
    struct Case {
        std::vector<std::size_t> loads;
        int cpu;
        std::size_t want;
    } cases[] = {
        {{0, 0}, 1, 1},     {{0, 0}, 3, 1},   // more processors than loops: wraps
        {{0, 0}, -1, 0},                      // unknown: least busy, first of equals
        {{5, 2}, -1, 1},    {{10, 2}, 0, 0},  // 8 beyond the least busy is still allowed
        {{11, 2}, 0, 1},                      // one more and the least busy takes it
        {{3, 20, 3}, 1, 0}, {{3, 20, 2}, 1, 2}, {{7}, 5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseLoop(c.loads, c.cpu, 8), c.want) << "loads[0]=" << c.loads[0] << " cpu=" << c.cpu;
    }
}

TEST(ChooseLoop, ConnectionsFromOneProcessorSpreadBoundedly) {
    std::vector<std::size_t> loads(2, 0);
    for (int i = 0; i < 100; ++i) ++loads[ChooseLoop(loads, 0, 8)];
    EXPECT_LE(loads[0] - loads[1], 9u);
    EXPECT_EQ(loads[0] + loads[1], 100u);
}

}  // namespace
}  // namespace vandrel::http
