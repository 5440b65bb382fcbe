// Byte ranges of the Range header field (RFC 9110, section 14).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::files {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;

    // "bytes FIRST-LAST/SIZE" for Content-Range (RFC 9110, section 14.4).
    std::string ContentRange(std::uint64_t size) const;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeStatus {
    ok,         // `ranges` holds the satisfiable ranges (none for an empty set)
    invalid,    // not a byte-range set
    noOverlap,  // well formed, but no range overlaps the content
};

struct RangeSet {
    RangeStatus status = RangeStatus::ok;
    std::vector<ByteRange> ranges;
};

// Parses a Range value against content of `size` bytes. An empty value gives
// no ranges. Ranges reaching past the end are cut at it; ranges that start at
// or after it are left out. Positions too large for 64 bits are valid and
// simply beyond any content.
RangeSet ParseRange(std::string_view header, std::uint64_t size);

// The bytes all ranges cover together, counting overlaps twice; stops
// counting once past `limit` (so it never overflows).
std::uint64_t RangesLength(const std::vector<ByteRange>& ranges, std::uint64_t limit);

}  // namespace vandrel::files
