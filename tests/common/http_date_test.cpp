// HTTP dates: the one formatter and parser the engine and the responder share.
#include <gtest/gtest.h>

#include "common/http_date.hpp"

namespace vandrel::common {
namespace {

using namespace std::chrono;

// Builds a UTC time from calendar fields. The fraction is added to the second even before 1970, so
// 23:59:59 on 31 Dec 1969 with 500000000 ns lies half a second before the epoch.
Time at(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
    return Time{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

// The row before the epoch needs rounding down: minus half a second has to become minus one
// second, 23:59:59, where cutting towards zero would give midnight of 1 January 1970.
TEST(HttpDate, FormatsImfFixdate) {
    struct Case {
        Time t;
        const char* want;
    } cases[] = {
        {at(1994, 11, 6, 8, 49, 37), "Sun, 06 Nov 1994 08:49:37 GMT"},
        {at(2023, 7, 4, 15, 46, 45, 999999999), "Tue, 04 Jul 2023 15:46:45 GMT"},  // cut, not rounded
        {at(2000, 2, 29, 0, 0, 0), "Tue, 29 Feb 2000 00:00:00 GMT"},
        {at(1969, 12, 31, 23, 59, 59, 500000000), "Wed, 31 Dec 1969 23:59:59 GMT"},  // before the epoch
        {Time{}, "Thu, 01 Jan 1970 00:00:00 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatHttpDate(c.t), c.want);
}

// An empty optional marks a text that must be refused. The accepted spellings of the 1994 date
// share one value, so the two-digit year 94 has to come out as 1994. The year 9999 is built in
// whole seconds without at(), because a 64-bit count of nanoseconds from 1970 ends in 2262.
TEST(HttpDate, ParsesTheThreeForms) {
    const Seconds want = floor<seconds>(at(1994, 11, 6, 8, 49, 37));
    struct Case {
        const char* name;
        const char* text;
        std::optional<Seconds> want;
    } cases[] = {
        {"IMF-fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", want},
        {"RFC 850", "Sunday, 06-Nov-94 08:49:37 GMT", want},
        {"asctime, space-padded day", "Sun Nov  6 08:49:37 1994", want},
        {"asctime, two-digit day", "Sun Nov 06 08:49:37 1994", want},
        {"weekday is not checked against the date", "Mon, 06 Nov 1994 08:49:37 GMT", want},
        {"far future", "Fri, 31 Dec 9999 23:59:59 GMT",
         sys_days{year{9999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}},
        {"leap day", "Tue, 29 Feb 2000 00:00:00 GMT", sys_days{year{2000} / 2 / 29}},
        {"other zone", "Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"no such day", "Wed, 30 Feb 2000 00:00:00 GMT", std::nullopt},
        {"hour 24", "Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"one-digit day", "Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"month case", "Sun, 06 NOV 1994 08:49:37 GMT", std::nullopt},
        {"trailing text", "Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
        {"cut short", "Sun, 06 Nov 1994 08:49", std::nullopt},
        {"empty", "", std::nullopt},
        {"number", "784111777", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = ParseHttpDate(c.text);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.name;
        // Guards both dereferences; a mismatch in presence has already been reported above.
        if (got && c.want) {
            EXPECT_EQ(got->time_since_epoch().count(), c.want->time_since_epoch().count()) << c.name;
        }
    }
}

// The second time is 2147483648 seconds after the epoch, one more than a signed 32-bit count can
// hold, and the third is the last day on which 64-bit nanoseconds still reach midnight.
TEST(HttpDate, RoundTrips) {
    for (Time t : {at(1970, 1, 1, 0, 0, 1), at(2038, 1, 19, 3, 14, 8), at(2262, 4, 11, 0, 0, 0)}) {
        auto back = ParseHttpDate(FormatHttpDate(t));
        ASSERT_TRUE(back) << FormatHttpDate(t);
        EXPECT_EQ(*back, WholeSeconds(t));
    }
}

}  // namespace
}  // namespace vandrel::common
