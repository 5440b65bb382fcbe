#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "flags/flags.hpp"

namespace vandrel::flags {
namespace {

const std::string kUsage =
    "Usage of ./vandrel:\n"
    "  -port int\n"
    "    \tservice port (default 9999)\n";

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::int64_t port;              // checked only on ok
    std::string err;                // everything written to the error stream
    std::vector<std::string> rest;  // checked only on ok
};

const ParseCase kParseCases[] = {
    {"none", {}, FlagSet::Outcome::ok, 9999, "", {}},
    {"separate", {"-port", "8080"}, FlagSet::Outcome::ok, 8080, "", {}},
    {"equals", {"-port=8080"}, FlagSet::Outcome::ok, 8080, "", {}},
    {"two_dashes", {"--port", "8080"}, FlagSet::Outcome::ok, 8080, "", {}},
    {"two_dashes_equals", {"--port=8080"}, FlagSet::Outcome::ok, 8080, "", {}},
    {"hex", {"-port", "0x1F90"}, FlagSet::Outcome::ok, 8080, "", {}},
    {"last_wins", {"-port", "8080", "-port", "8081"}, FlagSet::Outcome::ok, 8081, "", {}},
    {"no_dash_ends_options", {"8080", "-port", "1"}, FlagSet::Outcome::ok, 9999, "", {"8080", "-port", "1"}},
    {"extra_ignored", {"-port", "8080", "extra"}, FlagSet::Outcome::ok, 8080, "", {"extra"}},
    {"next_argument_taken_as_is", {"-port", "-5"}, FlagSet::Outcome::ok, -5, "", {}},
    {"not_a_port_passes", {"-port=70000"}, FlagSet::Outcome::ok, 70000, "", {}},
    {"lone_dash_ends_options", {"-", "-port", "1"}, FlagSet::Outcome::ok, 9999, "", {"-", "-port", "1"}},
    {"double_dash_consumed", {"--", "-port", "1"}, FlagSet::Outcome::ok, 9999, "", {"-port", "1"}},
    {"double_dash_after_option", {"-port", "1", "--", "-x"}, FlagSet::Outcome::ok, 1, "", {"-x"}},
    {"value_after_equals_may_hold_equals", {"-port==5"}, FlagSet::Outcome::error, 0,
     "invalid value \"=5\" for flag -port: parse error\n" + kUsage, {}},

    {"h", {"-h"}, FlagSet::Outcome::help, 0, kUsage, {}},
    {"help", {"-help"}, FlagSet::Outcome::help, 0, kUsage, {}},
    {"help_two_dashes", {"--h"}, FlagSet::Outcome::help, 0, kUsage, {}},
    {"help_with_value", {"-help=yes"}, FlagSet::Outcome::help, 0, kUsage, {}},
    {"help_stops_before_errors", {"-h", "-port", "abc"}, FlagSet::Outcome::help, 0, kUsage, {}},
    {"help_after_port", {"-port", "1", "--help"}, FlagSet::Outcome::help, 0, kUsage, {}},

    {"not_integer", {"-port", "abc"}, FlagSet::Outcome::error, 0,
     "invalid value \"abc\" for flag -port: parse error\n" + kUsage, {}},
    {"empty_after_equals", {"-port="}, FlagSet::Outcome::error, 0,
     "invalid value \"\" for flag -port: parse error\n" + kUsage, {}},
    {"dash_h_as_value", {"-port", "-h"}, FlagSet::Outcome::error, 0,
     "invalid value \"-h\" for flag -port: parse error\n" + kUsage, {}},
    {"out_of_range", {"-port", "9223372036854775808"}, FlagSet::Outcome::error, 0,
     "invalid value \"9223372036854775808\" for flag -port: value out of range\n" + kUsage, {}},
    {"quoted_value", {"--port=a\"b\\c\td\x01\xff"}, FlagSet::Outcome::error, 0,
     "invalid value \"a\\\"b\\\\c\\td\\x01\\xff\" for flag -port: parse error\n" + kUsage, {}},
    {"undefined", {"-x"}, FlagSet::Outcome::error, 0, "flag provided but not defined: -x\n" + kUsage, {}},
    {"undefined_name_without_value", {"--verbose=3"}, FlagSet::Outcome::error, 0,
     "flag provided but not defined: -verbose\n" + kUsage, {}},
    {"undefined_after_port", {"-port", "1", "-x"}, FlagSet::Outcome::error, 0,
     "flag provided but not defined: -x\n" + kUsage, {}},
    {"needs_argument", {"-port"}, FlagSet::Outcome::error, 0, "flag needs an argument: -port\n" + kUsage, {}},
    {"needs_argument_last", {"-port", "1", "--port"}, FlagSet::Outcome::error, 0,
     "flag needs an argument: -port\n" + kUsage, {}},
    {"three_dashes", {"---port"}, FlagSet::Outcome::error, 0, "bad flag syntax: ---port\n" + kUsage, {}},
    {"dash_equals", {"-=5"}, FlagSet::Outcome::error, 0, "bad flag syntax: -=5\n" + kUsage, {}},
    {"two_dashes_equals_only", {"--=5"}, FlagSet::Outcome::error, 0, "bad flag syntax: --=5\n" + kUsage, {}},
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, OutcomeValueAndMessages) {
    const ParseCase& c = GetParam();
    FlagSet set("./vandrel");
    std::int64_t* port = set.Int64("port", 9999, "service port");
    std::ostringstream err;
    FlagSet::Outcome got = set.Parse(c.args, err);
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.outcome)) << c.name;
    EXPECT_EQ(err.str(), c.err) << c.name;
    if (c.outcome == FlagSet::Outcome::ok) {
        EXPECT_EQ(*port, c.port) << c.name;
        EXPECT_EQ(set.Args(), c.rest) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

TEST(FlagSetTest, UsageLayout) {
    FlagSet set("/usr/local/bin/vandrel");
    set.Int64("port", 9999, "service port");
    set.Int64("alpha", 0, "zero defaults are not shown");
    std::ostringstream err;
    set.PrintUsage(err);
    EXPECT_EQ(err.str(),
              "Usage of /usr/local/bin/vandrel:\n"
              "  -alpha int\n"
              "    \tzero defaults are not shown\n"
              "  -port int\n"
              "    \tservice port (default 9999)\n");
}

TEST(FlagSetTest, FailedValueKeepsEarlierOne) {
    FlagSet set("p");
    std::int64_t* port = set.Int64("port", 9999, "service port");
    std::ostringstream err;
    EXPECT_EQ(set.Parse({"-port", "7", "-port", "x"}, err), FlagSet::Outcome::error);
    EXPECT_EQ(*port, 7);
}

TEST(FlagSetTest, RedefinitionIsRejected) {
    FlagSet set("p");
    set.Int64("port", 1, "");
    EXPECT_THROW(set.Int64("port", 2, ""), std::logic_error);
}

struct IntCase {
    const char* text;
    IntError err;
    std::int64_t value;
};

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

const IntCase kIntCases[] = {
    {"0", IntError::none, 0},
    {"-0", IntError::none, 0},
    {"+8080", IntError::none, 8080},
    {"-8080", IntError::none, -8080},
    {"0x1F90", IntError::none, 8080},
    {"0X1f90", IntError::none, 8080},
    {"-0x10", IntError::none, -16},
    {"010", IntError::none, 8},
    {"0o17", IntError::none, 15},
    {"0O17", IntError::none, 15},
    {"0b101", IntError::none, 5},
    {"0B101", IntError::none, 5},
    {"1_000", IntError::none, 1000},
    {"0x_1F", IntError::none, 31},
    {"0_10", IntError::none, 8},
    {"-1_2", IntError::none, -12},
    {"9223372036854775807", IntError::none, kMax},
    {"-9223372036854775808", IntError::none, kMin},
    {"0x7fffffffffffffff", IntError::none, kMax},
    {"9223372036854775808", IntError::range, 0},
    {"-9223372036854775809", IntError::range, 0},
    {"0x8000000000000000", IntError::range, 0},
    {"99999999999999999999999", IntError::range, 0},
    {"", IntError::syntax, 0},
    {"+", IntError::syntax, 0},
    {"-", IntError::syntax, 0},
    {"abc", IntError::syntax, 0},
    {"08", IntError::syntax, 0},
    {"0x", IntError::syntax, 0},
    {"0b", IntError::syntax, 0},
    {"0o", IntError::syntax, 0},
    {"0b2", IntError::syntax, 0},
    {"0o8", IntError::syntax, 0},
    {"0x1g", IntError::syntax, 0},
    {"1__0", IntError::syntax, 0},
    {"_1", IntError::syntax, 0},
    {"1_", IntError::syntax, 0},
    {"0x_", IntError::syntax, 0},
    {"0_", IntError::syntax, 0},
    {"+_1", IntError::syntax, 0},
    {" 1", IntError::syntax, 0},
    {"1 ", IntError::syntax, 0},
    {"++1", IntError::syntax, 0},
    {"+-1", IntError::syntax, 0},
    {"1e3", IntError::syntax, 0},
    {"1.0", IntError::syntax, 0},
    {"\xef\xbc\x91", IntError::syntax, 0},  // a full-width digit one
    {"99999999999999999999x", IntError::syntax, 0},
    {"99999999999999999999_", IntError::syntax, 0},
};

TEST(ParseInt64Test, Table) {
    for (const auto& c : kIntCases) {
        std::int64_t got = 42;
        IntError err = ParseInt64(c.text, got);
        EXPECT_EQ(static_cast<int>(err), static_cast<int>(c.err)) << "case \"" << c.text << "\"";
        EXPECT_EQ(got, c.err == IntError::none ? c.value : 42) << "case \"" << c.text << "\"";
    }
}

TEST(QuoteTest, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"abc", R"("abc")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
        {"caf\xc3\xa9 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe4\xb8\xad\""},  // printable non-ASCII stays
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // U+1F600
        {"\xc2\x85", R"("\u0085")"},                                   // C1 control
        {"\xc2\xa0", R"("\u00a0")"},                                   // no-break space
        {"\xe2\x80\x8b", R"("\u200b")"},                               // zero-width space
        {"\xef\xbb\xbf", R"("\ufeff")"},
        {"\xee\x80\x80", R"("\ue000")"},                               // private use
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
        {"\xff", R"("\xff")"},
        {"a\xc3", R"("a\xc3")"},                                       // truncated sequence
        {"\xc0\xaf", R"("\xc0\xaf")"},                                 // overlong "/"
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                         // a surrogate half
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},                 // beyond U+10FFFF
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << "input of " << in.size() << " bytes";
}

}  // namespace
}  // namespace vandrel::flags
