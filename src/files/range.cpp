/*
 * Turns the text of a Range field into start and length pairs that fit the content, and gives
 * their combined length and Content-Range text. ParseRange walks the comma-separated items and
 * reads positions with parsePos. One malformed item discards the whole set, while an unsatisfiable
 * one is merely skipped.
 */
#include "files/range.hpp"

#include <algorithm>
#include <limits>

#include "common/ascii.hpp"

namespace vandrel::files {
namespace {

// 1*DIGIT, saturating at the largest value instead of failing.
bool parsePos(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Testing before multiplying keeps v from wrapping: at v = 1844674407370955161, d = 6
        // exceeds the limit and gives kMax. Later digits keep it there, but still have to be
        // digits.
        v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
    }
    out = v;
    return true;
}

}  // namespace

// Needs a length of at least 1, as ParseRange produces; start 0 with length 0 would wrap the last
// position.
std::string ByteRange::ContentRange(std::uint64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

RangeSet ParseRange(std::string_view header, std::uint64_t size) {
    RangeSet out;
    if (header.empty()) return out;
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit)) return {RangeStatus::invalid, {}};
    header.remove_prefix(kUnit.size());

    bool skipped = false;
    for (;;) {
        auto comma = header.find(',');
        auto item = common::TrimSpaceTab(header.substr(0, comma));
        // Empty list elements are allowed (RFC 9110, section 5.6.1).
        if (!item.empty()) {
            auto dash = item.find('-');
            if (dash == std::string_view::npos) return {RangeStatus::invalid, {}};
            auto first = common::TrimSpaceTab(item.substr(0, dash));
            auto last = common::TrimSpaceTab(item.substr(dash + 1));
            if (first.empty()) {
                // suffix-range: the last COUNT bytes (RFC 9110, section 14.1.1);
                // a count of zero selects nothing and is unsatisfiable.
                std::uint64_t count = 0;
                if (!parsePos(last, count)) return {RangeStatus::invalid, {}};
                // For size 1000, "-200" gives {800, 200} and "-5000" is cut to {0, 1000}; without
                // the cut, size - count would wrap.
                count = std::min(count, size);
                if (count == 0)
                    skipped = true;
                else
                    out.ranges.push_back({size - count, count});
            } else {
                std::uint64_t a = 0, b = std::numeric_limits<std::uint64_t>::max();
                if (!parsePos(first, a)) return {RangeStatus::invalid, {}};
                if (!last.empty() && (!parsePos(last, b) || b < a)) return {RangeStatus::invalid, {}};
                if (a >= size) {
                    skipped = true;
                } else {
                    // a < size here, so size - 1 cannot wrap. For size 1000, "500-" has b cut to
                    // 999 and length 500.
                    b = std::min(b, size - 1);
                    out.ranges.push_back({a, b - a + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    // A set of only empty items, such as "bytes=,", skipped nothing and stays ok.
    if (skipped && out.ranges.empty()) out.status = RangeStatus::noOverlap;
    return out;
}

// A result above the limit may be partial: lengths 600, 600, 600 with limit 1000 return 1200.
std::uint64_t RangesLength(const std::vector<ByteRange>& ranges, std::uint64_t limit) {
    std::uint64_t sum = 0;
    for (const auto& r : ranges) {
        sum += r.length;  // each length is at most the content size, so one step cannot wrap
        if (sum > limit) return sum;
    }
    return sum;
}

}  // namespace vandrel::files
