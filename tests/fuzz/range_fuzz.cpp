// Fuzzes the Range parser and the HTTP date parser with their invariants.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/http_date.hpp"
#include "files/preconditions.hpp"
#include "files/range.hpp"

using namespace vandrel::files;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t content_size = 0;
    std::memcpy(&content_size, data, 8);
    // Mostly small sizes, where ranges overlap and get cut; sometimes huge ones.
    if ((content_size & 1) == 0) content_size = (content_size >> 1) % 4096;
    std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);

    RangeSet rs = ParseRange(text, content_size);
    if (rs.status != RangeStatus::ok && !rs.ranges.empty()) std::abort();
    if (rs.status == RangeStatus::noOverlap && text.empty()) std::abort();
    for (const auto& r : rs.ranges) {
        if (r.length == 0 || r.start >= content_size || r.length > content_size - r.start) std::abort();
        (void)r.ContentRange(content_size);
    }
    (void)RangesLength(rs.ranges, content_size);

    if (auto t = vandrel::common::ParseHttpDate(text)) {
        // Every accepted date that a Time can hold formats as IMF-fixdate and
        // reads back as the same second.
        using namespace std::chrono;
        const auto lo = sys_days{year{1678} / 1 / 1}, hi = sys_days{year{2261} / 12 / 31};
        if (*t >= lo && *t < hi) {
            auto back = vandrel::common::ParseHttpDate(vandrel::common::FormatHttpDate(Time{*t}));
            if (!back || *back != *t) std::abort();
        }
    }
    Time mod{std::chrono::seconds{static_cast<std::int64_t>(content_size % (1ULL << 33))}};
    (void)CheckIfRange("GET", text, mod);
    (void)CheckPreconditions({.method = "GET", .ifMatch = text, .ifNoneMatch = text}, mod);
    return 0;
}
