/*
 * Checks command-line option parsing and the integer parser beneath it, mostly through tables.
 * Each parse row is run against a fresh FlagSet holding one option, and its outcome and error
 * stream are compared exactly; the value and leftover arguments are compared just for rows that
 * succeed. Separate tests cover what a table row cannot show: two options in one usage text, a
 * failure after an earlier success, and a repeated definition. The integer table then calls
 * ParseInt64 directly, so number syntax is tested apart from option syntax.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "flags/flags.hpp"

namespace vandrel::flags {
namespace {

// Must match the set that ParseTest builds: its program name, its one option and its default.
// Error rows append this text to their message line, and help rows expect it alone.
const std::string kUsage =
    "Usage of ./vandrel:\n"
    "  -port int\n"
    "    \tservice port (default 9999)\n";

struct ParseCase {
    // Also becomes the test's name suffix, so it has to be unique and made of letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    // The program name is not included; the first element is already an option or operand.
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::int64_t port;              // checked only on ok
    std::string err;                // everything written to the error stream
    std::vector<std::string> rest;  // checked only on ok
};

// kUsage has to stay above this table, since both are built at program start in the order they are
// written. Two rows show how values are cut: "-port==5" splits at the first equals sign and leaves
// "=5", and "-port", "-h" takes "-h" as the value, so it ends in a parse error and not in help.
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
    {"value_after_equals_may_hold_equals",
     {"-port==5"},
     FlagSet::Outcome::error,
     0,
     "invalid value \"=5\" for flag -port: parse error\n" + kUsage,
     {}},

    {"h", {"-h"}, FlagSet::Outcome::help, 0, kUsage, {}},
    {"help", {"-help"}, FlagSet::Outcome::help, 0, kUsage, {}},
    {"help_two_dashes", {"--h"}, FlagSet::Outcome::help, 0, kUsage, {}},
    {"help_with_value", {"-help=yes"}, FlagSet::Outcome::help, 0, kUsage, {}},
    {"help_stops_before_errors", {"-h", "-port", "abc"}, FlagSet::Outcome::help, 0, kUsage, {}},
    {"help_after_port", {"-port", "1", "--help"}, FlagSet::Outcome::help, 0, kUsage, {}},

    {"not_integer",
     {"-port", "abc"},
     FlagSet::Outcome::error,
     0,
     "invalid value \"abc\" for flag -port: parse error\n" + kUsage,
     {}},
    {"empty_after_equals",
     {"-port="},
     FlagSet::Outcome::error,
     0,
     "invalid value \"\" for flag -port: parse error\n" + kUsage,
     {}},
    {"dash_h_as_value",
     {"-port", "-h"},
     FlagSet::Outcome::error,
     0,
     "invalid value \"-h\" for flag -port: parse error\n" + kUsage,
     {}},
    {"out_of_range",
     {"-port", "9223372036854775808"},
     FlagSet::Outcome::error,
     0,
     "invalid value \"9223372036854775808\" for flag -port: value out of range\n" + kUsage,
     {}},
    {"quoted_value",
     {"--port=a\"b\\c\td\x01\xff"},
     FlagSet::Outcome::error,
     0,
     "invalid value \"a\\\"b\\\\c\\td\\x01\\xff\" for flag -port: parse error\n" + kUsage,
     {}},
    {"undefined", {"-x"}, FlagSet::Outcome::error, 0, "flag provided but not defined: -x\n" + kUsage, {}},
    {"undefined_name_without_value",
     {"--verbose=3"},
     FlagSet::Outcome::error,
     0,
     "flag provided but not defined: -verbose\n" + kUsage,
     {}},
    {"undefined_after_port",
     {"-port", "1", "-x"},
     FlagSet::Outcome::error,
     0,
     "flag provided but not defined: -x\n" + kUsage,
     {}},
    {"needs_argument", {"-port"}, FlagSet::Outcome::error, 0, "flag needs an argument: -port\n" + kUsage, {}},
    {"needs_argument_last",
     {"-port", "1", "--port"},
     FlagSet::Outcome::error,
     0,
     "flag needs an argument: -port\n" + kUsage,
     {}},
    {"three_dashes", {"---port"}, FlagSet::Outcome::error, 0, "bad flag syntax: ---port\n" + kUsage, {}},
    {"dash_equals", {"-=5"}, FlagSet::Outcome::error, 0, "bad flag syntax: -=5\n" + kUsage, {}},
    {"two_dashes_equals_only", {"--=5"}, FlagSet::Outcome::error, 0, "bad flag syntax: --=5\n" + kUsage, {}},
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, OutcomeValueAndMessages) {
    const ParseCase& c = GetParam();
    FlagSet set("./vandrel");
    // The returned pointer leads to the option's storage, which Parse updates; reading it
    // afterwards gives the parsed value, or 9999 if the option was absent.
    std::int64_t* port = set.Int64("port", 9999, "service port");
    std::ostringstream err;
    FlagSet::Outcome got = set.Parse(c.args, err);
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.outcome)) << c.name;
    EXPECT_EQ(err.str(), c.err) << c.name;
    // Help and error rows carry 0 and an empty list as fillers, so comparing them would test
    // nothing meant.
    if (c.outcome == FlagSet::Outcome::ok) {
        EXPECT_EQ(*port, c.port) << c.name;
        EXPECT_EQ(set.Args(), c.rest) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

// The options are defined as port, then alpha, but expected as alpha, then port: the listing does
// not follow definition order. A default of 0 gets no "(default ...)" suffix.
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

// The 7 is stored before "x" is reached. The failure must leave it there, neither falling back to
// 9999 nor writing 0.
TEST(FlagSetTest, FailedValueKeepsEarlierOne) {
    FlagSet set("p");
    std::int64_t* port = set.Int64("port", 9999, "service port");
    std::ostringstream err;
    EXPECT_EQ(set.Parse({"-port", "7", "-port", "x"}, err), FlagSet::Outcome::error);
    EXPECT_EQ(*port, 7);
}

// EXPECT_THROW also accepts a class derived from std::logic_error.
TEST(FlagSetTest, RedefinitionIsRejected) {
    FlagSet set("p");
    set.Int64("port", 1, "");
    EXPECT_THROW(set.Int64("port", 2, ""), std::logic_error);
}

// An empty err means success. Rows that fail expect the value 0.
struct IntCase {
    const char* text;
    std::error_code err;
    std::int64_t value;
};

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The prefix picks the base: "0x1F90" is 4096 + 3840 + 144 = 8080, and a bare leading zero means
// octal, so "010" is 8 and "08" is a syntax error. An underscore may stand between digits or right
// after a prefix. Syntax outranks range: "99999999999999999999x" overflows before its bad letter,
// yet must report syntax, so parsing cannot stop at the overflow.
const IntCase kIntCases[] = {
    {"0", {}, 0},
    {"-0", {}, 0},
    {"+8080", {}, 8080},
    {"-8080", {}, -8080},
    {"0x1F90", {}, 8080},
    {"0X1f90", {}, 8080},
    {"-0x10", {}, -16},
    {"010", {}, 8},
    {"0o17", {}, 15},
    {"0O17", {}, 15},
    {"0b101", {}, 5},
    {"0B101", {}, 5},
    {"1_000", {}, 1000},
    {"0x_1F", {}, 31},
    {"0_10", {}, 8},
    {"-1_2", {}, -12},
    {"9223372036854775807", {}, kMax},
    {"-9223372036854775808", {}, kMin},
    {"0x7fffffffffffffff", {}, kMax},
    {"9223372036854775808", Errc::range, 0},
    {"-9223372036854775809", Errc::range, 0},
    {"0x8000000000000000", Errc::range, 0},
    {"99999999999999999999999", Errc::range, 0},
    {"", Errc::syntax, 0},
    {"+", Errc::syntax, 0},
    {"-", Errc::syntax, 0},
    {"abc", Errc::syntax, 0},
    {"08", Errc::syntax, 0},
    {"0x", Errc::syntax, 0},
    {"0b", Errc::syntax, 0},
    {"0o", Errc::syntax, 0},
    {"0b2", Errc::syntax, 0},
    {"0o8", Errc::syntax, 0},
    {"0x1g", Errc::syntax, 0},
    {"1__0", Errc::syntax, 0},
    {"_1", Errc::syntax, 0},
    {"1_", Errc::syntax, 0},
    {"0x_", Errc::syntax, 0},
    {"0_", Errc::syntax, 0},
    {"+_1", Errc::syntax, 0},
    {" 1", Errc::syntax, 0},
    {"1 ", Errc::syntax, 0},
    {"++1", Errc::syntax, 0},
    {"+-1", Errc::syntax, 0},
    {"1e3", Errc::syntax, 0},
    {"1.0", Errc::syntax, 0},
    {"\xef\xbc\x91", Errc::syntax, 0},  // a full-width digit one
    {"99999999999999999999x", Errc::syntax, 0},
    {"99999999999999999999_", Errc::syntax, 0},
};

TEST(ParseInt64Test, Table) {
    for (const auto& c : kIntCases) {
        // Starts with a stale error, so the rows that succeed also prove that ParseInt64 clears
        // it.
        std::error_code err = make_error_code(Errc::range);
        std::int64_t got = ParseInt64(c.text, err);
        EXPECT_EQ(err, c.err) << "case \"" << c.text << "\"";
        // Checked on failure too: an out-of-range number yields 0 and is not clamped to kMax or
        // kMin.
        EXPECT_EQ(got, c.value) << "case \"" << c.text << "\"";
    }
}

}  // namespace
}  // namespace vandrel::flags
