/*
 * Pins the text of the access log, first how a duration is written and then a whole line built
 * from a LogLine, both plain and coloured.
 */
#include <gtest/gtest.h>

#include <regex>

#include "http/log_format.hpp"

namespace vandrel::http {
namespace {

using namespace std::chrono;

TEST(LogFormat, Durations) {
    struct Case {
        nanoseconds d;
        const char* want;
    } cases[] = {
        {0ns, "0s"},          {1ns, "1ns"},
        {750ns, "750ns"},     {999ns, "999ns"},
        {1000ns, "1\u00b5s"}, {516203ns, "516.203\u00b5s"},
        {1500us, "1.5ms"},    {1000001ns, "1.000001ms"},
        {2250ms, "2.25s"},    {65s, "1m5s"},
        {3607s, "1h0m7s"},    {nanoseconds(3600'000'000'001), "1h0m0.000000001s"},
    };
    // The unit is the largest that gives at least 1, so 999ns stays and 1000ns turns into 1µs.
    // Trailing zeros go, but a zero minute between hours and seconds stays, as in 1h0m7s.
    for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count() << "ns";
}

TEST(LogFormat, LineLayout) {
    LogLine l;
    l.tag = "VANDREL";
    l.end = system_clock::now();
    l.status = 200;
    l.latency = 516203ns;
    l.clientIp = "192.168.1.23";
    l.method = "GET";
    l.path = "/api/getLocalUrls";
    std::string line = FormatLogLine(l, {});
    // The time is the current one, so only its shape is matched. The latency fills 13 columns,
    // with µ counted as one although it takes two bytes in UTF-8.
    std::regex re(
        R"(^\[VANDREL\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 200 \|     516\.203µs \|    192\.168\.1\.23 \| GET      "/api/getLocalUrls"\n$)");
    EXPECT_TRUE(std::regex_match(line, re)) << line;

    l.color = true;
    l.status = 404;
    l.method = "DELETE";
    l.rawQuery = "fileName=a";
    line = FormatLogLine(l, {"write: broken pipe"});
    EXPECT_NE(line.find("|\x1b[90;43m 404 \x1b[0m| "), std::string::npos) << line;
    EXPECT_NE(
        line.find("|\x1b[97;41m DELETE  \x1b[0m \"/api/getLocalUrls?fileName=a\"\nError #01: write: broken pipe\n"),
        std::string::npos)
        << line;
}

}  // namespace
}  // namespace vandrel::http
