// Ranges and conditional requests as pure functions.
#include <gtest/gtest.h>

#include <sstream>

#include "files/preconditions.hpp"
#include "files/range.hpp"

namespace vandrel::files {
namespace {

using namespace std::chrono;

// Checks range parsing and conditional requests by calling the functions directly with header
// text, a size or a modification time. The two show overloads turn results into short strings, so
// a table row can state its outcome as readable text and a mismatch prints the same way. Many
// range rows use a content of ten bytes, which makes offsets easy to follow. The conditional rows
// turn on one fixed modification time and the HTTP dates one second to either side of it.
std::string show(const RangeSet& rs) {
    std::ostringstream out;
    // "invalid" is a header that does not parse, while "no_overlap" is a well-formed one that
    // selects nothing in the content.
    out << (rs.status == RangeStatus::ok ? "ok" : rs.status == RangeStatus::invalid ? "invalid" : "no_overlap");
    // Printed as start and length, not first and last: "bytes=5-100" of ten bytes is cut to five
    // and shows as [5+5].
    for (const auto& r : rs.ranges) out << " [" << r.start << "+" << r.length << "]";
    return out.str();
}

struct RangeCase {
    const char* name;
    const char* header;
    // The size of the whole content, against which open ends and suffixes are resolved.
    std::uint64_t size;
    const char* want;
};

TEST(ParseRange, Table) {
    // Syntax is judged before reach, so "bytes=20-x" is invalid although 20 already lies past the
    // end. A range out of reach is dropped if another one overlaps. Numbers too large for 64 bits
    // count as very large and do not wrap around. A suffix counts from the end: -3 of 10 starts at
    // 7. An "ok" without brackets means that no range was asked for.
    const RangeCase cases[] = {
        {"absent", "", 10, "ok"},
        {"first byte", "bytes=0-0", 10, "ok [0+1]"},
        {"whole", "bytes=0-9", 10, "ok [0+10]"},
        {"last past end is cut", "bytes=5-100", 10, "ok [5+5]"},
        {"open end", "bytes=3-", 10, "ok [3+7]"},
        {"suffix", "bytes=-3", 10, "ok [7+3]"},
        {"suffix longer than content", "bytes=-30", 10, "ok [0+10]"},
        {"suffix of zero selects nothing", "bytes=-0", 10, "no_overlap"},
        {"start at size", "bytes=10-", 10, "no_overlap"},
        {"start past size", "bytes=20-", 10, "no_overlap"},
        {"start past size with last", "bytes=20-30", 10, "no_overlap"},
        {"one of two overlaps", "bytes=20-30,0-1", 10, "ok [0+2]"},
        {"several", "bytes=0-1,4-5,-2", 10, "ok [0+2] [4+2] [8+2]"},
        {"spaces and tabs around elements", "bytes= 0-1 ,\t4 - 5 ", 10, "ok [0+2] [4+2]"},
        {"empty elements", "bytes=,0-1,,", 10, "ok [0+2]"},
        {"only commas", "bytes=,", 10, "ok"},
        {"empty set", "bytes=", 10, "ok"},
        {"empty content, any range", "bytes=0-5", 0, "no_overlap"},
        {"empty content, suffix", "bytes=-5", 0, "no_overlap"},
        {"huge last is cut", "bytes=2-99999999999999999999999", 10, "ok [2+8]"},
        {"huge first is past the end", "bytes=99999999999999999999999-", 10, "no_overlap"},
        {"huge suffix is the whole", "bytes=-99999999999999999999999", 10, "ok [0+10]"},
        {"max int64 last", "bytes=0-9223372036854775807", 10, "ok [0+10]"},
        {"large content", "bytes=4294967296-", 8589934592ULL, "ok [4294967296+4294967296]"},
        {"wrong unit", "items=0-1", 10, "invalid"},
        {"unit case matters", "Bytes=0-1", 10, "invalid"},
        {"no dash", "bytes=5", 10, "invalid"},
        {"last before first", "bytes=5-3", 10, "invalid"},
        {"negative first", "bytes=--3", 10, "invalid"},
        {"plus sign", "bytes=+1-2", 10, "invalid"},
        {"letters", "bytes=a-b", 10, "invalid"},
        {"lone dash", "bytes=-", 10, "invalid"},
        {"malformed after a good one", "bytes=0-1,x", 10, "invalid"},
        {"space inside a number", "bytes=1 2-", 10, "invalid"},
        {"malformed last past the end", "bytes=20-x", 10, "invalid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(ParseRange(c.header, c.size)), c.want) << c.name << ": \"" << c.header << "\"";
    }
}

TEST(ParseRange, ContentRangeAndLength) {
    EXPECT_EQ((ByteRange{0, 1}).ContentRange(10), "bytes 0-0/10");
    // The last position is inclusive: start 7 and length 3 end at 7 + 3 - 1 = 9.
    EXPECT_EQ((ByteRange{7, 3}).ContentRange(10), "bytes 7-9/10");
    std::vector<ByteRange> ranges = {{0, 6}, {2, 6}};
    // The ranges share bytes 2 to 5 and these count twice, so the sum of 12 exceeds the content
    // size of 10.
    EXPECT_EQ(RangesLength(ranges, 10), 12u);
    EXPECT_EQ(RangesLength({}, 10), 0u);
}

// --- conditional requests ---

Time at(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
    // sys_days is midnight in UTC, so the results can be set against the GMT dates below without a
    // zone shift.
    return Time{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

// The half second is deliberate. HTTP dates have no fractions, so this time is slightly later than
// kAtMod, and a comparison that kept the fraction would call the file modified since then.
const Time kMod = at(2023, 7, 4, 15, 46, 45, 500000000);
constexpr const char* kAtMod = "Tue, 04 Jul 2023 15:46:45 GMT";
constexpr const char* kBefore = "Tue, 04 Jul 2023 15:46:44 GMT";
constexpr const char* kAfter = "Tue, 04 Jul 2023 15:46:46 GMT";

const char* show(Precondition p) {
    // There is no default branch, so a compiler can warn when an enumerator is added without a
    // name here.
    switch (p) {
        case Precondition::proceed: return "proceed";
        case Precondition::notModified: return "304";
        case Precondition::preconditionFailed: return "412";
    }
    return "?";
}

struct CondCase {
    const char* name;
    // The rows name just the conditions they use; the rest keep their defaults and count as not
    // sent.
    RequestConditions req;
    Time mod;
    const char* want;
};

TEST(Preconditions, Table) {
    // If-Match is decided first and, when present, the date in If-Unmodified-Since is ignored;
    // If-None-Match overrides If-Modified-Since in the same way. In these rows "*" matches and no
    // entity tag does. A matching If-None-Match gives 304 for GET and HEAD but 412 for POST. Dates
    // that do not parse, and a modification time of Time{}, leave the request to proceed.
    const CondCase cases[] = {
        {"nothing asked", {.method = "GET"}, kMod, "proceed"},
        {"If-Match *", {.method = "GET", .ifMatch = "*"}, kMod, "proceed"},
        {"If-Match tag never matches", {.method = "GET", .ifMatch = "\"abc\""}, kMod, "412"},
        {"If-Match list", {.method = "GET", .ifMatch = "\"a\", W/\"b\""}, kMod, "412"},
        {"If-Match malformed", {.method = "GET", .ifMatch = "abc"}, kMod, "412"},
        {"If-Match wins over If-Unmodified-Since",
         {.method = "GET", .ifMatch = "*", .ifUnmodifiedSince = kBefore},
         kMod,
         "proceed"},
        {"If-Unmodified-Since at the time", {.method = "GET", .ifUnmodifiedSince = kAtMod}, kMod, "proceed"},
        {"If-Unmodified-Since later", {.method = "GET", .ifUnmodifiedSince = kAfter}, kMod, "proceed"},
        {"If-Unmodified-Since earlier", {.method = "GET", .ifUnmodifiedSince = kBefore}, kMod, "412"},
        {"If-Unmodified-Since unparsable", {.method = "GET", .ifUnmodifiedSince = "yesterday"}, kMod, "proceed"},
        {"If-Unmodified-Since, time unknown", {.method = "GET", .ifUnmodifiedSince = kBefore}, Time{}, "proceed"},
        {"If-None-Match * on GET", {.method = "GET", .ifNoneMatch = "*"}, kMod, "304"},
        {"If-None-Match * on HEAD", {.method = "HEAD", .ifNoneMatch = "*"}, kMod, "304"},
        {"If-None-Match * on POST", {.method = "POST", .ifNoneMatch = "*"}, kMod, "412"},
        {"If-None-Match tag does not match", {.method = "GET", .ifNoneMatch = "\"x\""}, kMod, "proceed"},
        {"If-None-Match wins over If-Modified-Since",
         {.method = "GET", .ifNoneMatch = "\"x\"", .ifModifiedSince = kAtMod},
         kMod,
         "proceed"},
        {"If-Modified-Since at the time", {.method = "GET", .ifModifiedSince = kAtMod}, kMod, "304"},
        {"If-Modified-Since later", {.method = "HEAD", .ifModifiedSince = kAfter}, kMod, "304"},
        {"If-Modified-Since one second earlier", {.method = "GET", .ifModifiedSince = kBefore}, kMod, "proceed"},
        {"If-Modified-Since ignored for POST", {.method = "POST", .ifModifiedSince = kAtMod}, kMod, "proceed"},
        {"If-Modified-Since unparsable", {.method = "GET", .ifModifiedSince = "soon"}, kMod, "proceed"},
        {"If-Modified-Since, time unknown", {.method = "GET", .ifModifiedSince = kAfter}, Time{}, "proceed"},
        {"failed If-Match before If-None-Match",
         {.method = "GET", .ifMatch = "\"a\"", .ifNoneMatch = "*"},
         kMod,
         "412"},
    };
    // Both sides are C strings, so their text has to be compared; EXPECT_EQ would compare
    // addresses.
    for (const auto& c : cases) EXPECT_STREQ(show(CheckPreconditions(c.req, c.mod)), c.want) << c.name;
}

TEST(Preconditions, IfRange) {
    struct Case {
        const char* name;
        const char* method;
        const char* value;
        Time mod;
        // There are three outcomes: none when the header is absent or the method is neither GET
        // nor HEAD, yes when the date names the same second, and no otherwise. A later date is
        // also no, unlike with If-Modified-Since. The "time unknown" row sends the very date that
        // Time{} stands for, so a bare comparison would give yes where no is wanted.
        Cond want;
    } cases[] = {
        {"absent", "GET", "", kMod, Cond::none},
        {"same second", "GET", kAtMod, kMod, Cond::yes},
        {"earlier", "GET", kBefore, kMod, Cond::no},
        {"later", "GET", kAfter, kMod, Cond::no},
        {"entity tag", "GET", "\"abc\"", kMod, Cond::no},
        {"weak entity tag", "GET", "W/\"abc\"", kMod, Cond::no},
        {"garbage", "GET", "abc", kMod, Cond::no},
        {"time unknown", "GET", "Thu, 01 Jan 1970 00:00:00 GMT", Time{}, Cond::no},
        {"not GET or HEAD", "POST", kBefore, kMod, Cond::none},
    };
    // The casts make a mismatch print as plain numbers.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(CheckIfRange(c.method, c.value, c.mod)), static_cast<int>(c.want)) << c.name;
}

}  // namespace
}  // namespace vandrel::files
