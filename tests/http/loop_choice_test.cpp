#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "http/loop_choice.hpp"

namespace vandrel::http {
namespace {

TEST(ChooseLoop, LeastBusyFirstThenTheIncomingProcessor) {
    struct Case {
        std::vector<std::size_t> loads;
        int cpu;
        std::size_t want;
    } cases[] = {
        {{0, 0}, 1, 1},     {{0, 0}, 3, 1},  // equals: the processor's loop; more processors than loops wrap
        {{0, 0}, -1, 0},                     // unknown: least busy, first of equals
        {{5, 2}, -1, 1},    {{5, 2}, 0, 1},  // the processor's loop is busier: the least busy
        {{1, 0}, 0, 1},                      // one connection more is busier already
        {{3, 20, 3}, 1, 0}, {{3, 20, 3}, 2, 2}, {{3, 20, 2}, 1, 2}, {{4, 4, 4, 4}, 6, 2}, {{7}, 5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseLoop(c.loads, c.cpu), c.want) << "loads[0]=" << c.loads[0] << " cpu=" << c.cpu;
    }
}

// Connections that all come in on one processor still spread over every
// loop, never more than one apart.
TEST(ChooseLoop, ConnectionsFromOneProcessorSpreadEvenly) {
    std::vector<std::size_t> loads(4, 0);
    for (int i = 0; i < 101; ++i) ++loads[ChooseLoop(loads, 0)];
    auto [lo, hi] = std::minmax_element(loads.begin(), loads.end());
    EXPECT_LE(*hi - *lo, 1u);
}

}  // namespace
}  // namespace vandrel::http
