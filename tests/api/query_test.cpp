// The query decoder and the strict decimal numbers of the API's parameters.
#include <gtest/gtest.h>

#include <limits>

#include "api/query.hpp"

using vandrel::api::ParseDecimal;
using vandrel::api::Query;

namespace {

struct LookupCase {
    const char* label;
    const char* raw;
    const char* name;
    // nullopt means that the name is absent, while an empty string means that it is present
    // without a value. The two must not be mixed up.
    std::optional<std::string> want;
};

// A broken pair is dropped alone and the rest of the query still counts: "key=%zz&key=ok" gives
// "ok". Splitting comes before decoding, so an escaped semicolon survives where a raw one drops
// its pair. A raw plus becomes a space, but "%2B2" decodes to "+2", which ParseDecimal accepts as
// 2.
TEST(Query, Lookup) {
    const LookupCase table[] = {
        {"plain", "pageIndex=1&pageSize=10&key=", "pageSize", "10"},
        {"empty_value_is_present", "pageIndex=1&key=", "key", ""},
        {"no_equals_is_present", "pageIndex=1&key", "key", ""},
        {"absent", "pageIndex=1", "key", std::nullopt},
        {"first_value_wins", "pageIndex=2&pageIndex=3", "pageIndex", "2"},
        {"plus_is_space", "key=a+b", "key", "a b"},
        {"escaped_plus", "pageIndex=%2B2", "pageIndex", "+2"},
        {"escapes_in_name", "page%49ndex=4", "pageIndex", "4"},
        {"utf8_escape", "key=%E4%B8%AD", "key", "\xE4\xB8\xAD"},
        {"value_keeps_later_equals", "key=a=b", "key", "a=b"},
        {"empty_pairs_skipped", "&&key=x&", "key", "x"},
        {"raw_semicolon_drops_pair", "key=a;b&key=c", "key", "c"},
        {"raw_semicolon_only_pair", "key=a;b", "key", std::nullopt},
        {"escaped_semicolon_kept", "key=a%3Bb", "key", "a;b"},
        {"bad_escape_drops_pair", "key=%zz&key=ok", "key", "ok"},
        {"truncated_escape", "key=abc%2", "key", std::nullopt},
        {"lone_percent", "key=%", "key", std::nullopt},
        {"bad_escape_in_name", "k%ey=1", "key", std::nullopt},
        {"nul_escape", "key=a%00b", "key", std::string("a\0b", 3)},
        {"empty_query", "", "key", std::nullopt},
        {"empty_name", "=v&key=1", "", "v"},
    };
    for (const auto& c : table) {
        const Query q = Query::Parse(c.raw);
        auto got = q.Get(c.name);
        // Presence is compared on its own, so a missing value fails here and the guard below keeps
        // an empty optional from being read.
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.label << " raw=" << c.raw;
        if (got && c.want) {
            EXPECT_EQ(std::string(*got), *c.want) << c.label << " raw=" << c.raw;
        }
    }
}

struct NumberCase {
    const char* label;
    const char* text;
    // nullopt stands for refused text, which keeps it apart from a valid 0.
    std::optional<std::int64_t> want;
};

// The whole text must be one optional sign and decimal digits, with no spaces around them. The
// limit applies to the value and not to the length, so a long run of zeros before a 1 is still 1.
// The minimum has a magnitude one above kMax, so it cannot be built as a positive int64 and then
// negated.
TEST(Query, Decimal) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const NumberCase table[] = {
        {"one", "1", 1},
        {"leading_zeros", "0002", 2},
        {"plus", "+2", 2},
        {"minus", "-1", -1},
        {"zero", "0", 0},
        {"minus_zero", "-0", 0},
        {"max", "9223372036854775807", kMax},
        {"min", "-9223372036854775808", kMin},
        {"max_plus_one", "9223372036854775808", std::nullopt},
        {"min_minus_one", "-9223372036854775809", std::nullopt},
        {"huge", "99999999999999999999999", std::nullopt},
        {"long_zeros_then_one", "00000000000000000000000000001", 1},
        {"empty", "", std::nullopt},
        {"sign_only", "+", std::nullopt},
        {"double_sign", "--1", std::nullopt},
        {"fraction", "1.5", std::nullopt},
        {"leading_space", " 1", std::nullopt},
        {"trailing_space", "1 ", std::nullopt},
        {"exponent", "1e3", std::nullopt},
        {"hex", "0x10", std::nullopt},
        {"separator", "1_000", std::nullopt},
        {"letters", "abc", std::nullopt},
    };
    for (const auto& c : table) {
        auto got = ParseDecimal(c.text);
        EXPECT_EQ(got, c.want) << c.label << " text=\"" << c.text << "\"";
    }
}

}  // namespace
