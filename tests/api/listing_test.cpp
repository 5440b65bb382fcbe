// Search, order and page cut of the listing, apart from the directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "api/listing.hpp"

using namespace vandrel::api;

namespace {

// Pages count from 1, while begin and end are zero-based offsets of a half-open slice: page 3 of
// size 10 over 25 entries is [20, 25).
struct RangeCase {
    const char* label;
    std::int64_t pageIndex, pageSize;
    std::size_t count;
    std::size_t begin, end;
};

// The large rows guard the arithmetic. Page 100 of size 10^18 would start at 99 * 10^18, beyond
// the int64 maximum of about 9.2 * 10^18, and must still come out as an empty page rather than a
// wrapped offset.
TEST(Listing, PageRange) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const RangeCase table[] = {
        {"first_page", 1, 10, 25, 0, 10},
        {"last_partial_page", 3, 10, 25, 20, 25},
        {"just_past_end", 4, 10, 30, 30, 30},
        {"far_past_end", 5, 10, 3, 3, 3},
        {"empty_directory", 1, 10, 0, 0, 0},
        {"huge_size_first_page", 1, 1000000000000000000, 7, 0, 7},
        {"product_beyond_int64", 100, 1000000000000000000, 7, 7, 7},
        {"max_index", kMax, 2, 7, 7, 7},
        {"max_size", 2, kMax, 7, 7, 7},
        {"max_both", kMax, kMax, 7, 7, 7},
        {"size_one_last", 7, 1, 7, 6, 7},
    };
    for (const auto& c : table) {
        PageRange r = ComputePageRange(c.pageIndex, c.pageSize, c.count);
        EXPECT_EQ(r.end - r.begin, c.end - c.begin) << c.label << " got [" << r.begin << "," << r.end << ")";
        // An empty page may sit at any offset, so begin is compared only where rows are expected.
        if (c.begin != c.end) {
            EXPECT_EQ(r.begin, c.begin) << c.label;
        }
    }
}

// The fixed seed gives the same entries on each run. Seconds fall in -2 to 2 and nanoseconds take
// three values, which makes 15 distinct times, so 97 entries must contain ties. The cast comes
// before the subtraction because the unsigned remainder would wrap below zero.
FilesByModTime sample(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    FilesByModTime f;
    for (std::size_t i = 0; i < n; ++i) {
        // Few distinct seconds and nanoseconds, so ties are common.
        f.entries.push_back({"f" + std::to_string(i), static_cast<std::int64_t>(rng() % 5) - 2,
                             static_cast<std::int32_t>(rng() % 3) * 300000000});
    }
    return f;
}

// Newest first, then by name. The sampled names are unique, so this is a total order and the
// unstable std::sort has just one possible result. Names compare as text: "f10" comes before "f2".
bool fullOrder(const DirEntry& a, const DirEntry& b) {
    if (a.sec != b.sec) return a.sec > b.sec;
    if (a.nsec != b.nsec) return a.nsec > b.nsec;
    return a.name < b.name;
}

// Every page cut from a fresh copy equals that slice of a full sort, so the
// pages of one directory state cover it exactly once.
TEST(Listing, PagesMatchAFullSort) {
    // 9, 10 and 11 lie around the page size 10, where the last page is short, full, or followed by
    // a page of one row.
    for (std::size_t n : {0u, 1u, 9u, 10u, 11u, 97u}) {
        FilesByModTime all = sample(n, static_cast<std::uint32_t>(n));
        std::vector<DirEntry> sorted = all.entries;
        std::sort(sorted.begin(), sorted.end(), fullOrder);
        for (std::int64_t size : {1, 3, 10, 50}) {
            // Runs past the last page on purpose: 97 entries at size 10 give indexes 1 to 11,
            // where page 10 has 7 rows and page 11 has none.
            for (std::int64_t index = 1; index <= static_cast<std::int64_t>(n) / size + 2; ++index) {
                // Each page starts from the unsorted entries, so it cannot profit from an order
                // that an earlier call left behind.
                FilesByModTime copy = all;
                PageFiles page = getPageFiles(index, size, copy);
                EXPECT_EQ(page.total, static_cast<std::int64_t>(n));
                PageRange r = ComputePageRange(index, size, n);
                // Must stop the test on a mismatch, since the loop below uses the row number to
                // index sorted and a page with too many rows would read past its end.
                ASSERT_EQ(page.rows.size(), r.end - r.begin) << "n=" << n << " size=" << size << " index=" << index;
                for (std::size_t i = 0; i < page.rows.size(); ++i) {
                    EXPECT_EQ(page.rows[i].FileName, sorted[r.begin + i].name)
                        << "n=" << n << " size=" << size << " index=" << index << " row=" << i;
                    EXPECT_EQ(page.rows[i].CreateTime, sorted[r.begin + i].sec);
                }
            }
        }
    }
}

// Less(i, j) asks whether entry i is later than entry j. Entries 0 and 2 have equal times, so
// neither is less, and their names do not break the tie here. Entry 3 lies before the epoch and
// still sorts as older than entry 1.
TEST(Listing, LessIsStrictlyLaterAtFullResolution) {
    FilesByModTime f;
    f.entries = {{"a", 5, 300000000}, {"b", 5, 0}, {"c", 5, 300000000}, {"d", -1, 500000000}};
    EXPECT_TRUE(f.Less(0, 1));
    EXPECT_FALSE(f.Less(1, 0));
    EXPECT_FALSE(f.Less(0, 2));
    EXPECT_FALSE(f.Less(2, 0));
    EXPECT_TRUE(f.Less(1, 3));
    f.Swap(0, 3);
    EXPECT_EQ(f.entries[0].name, "d");
    EXPECT_EQ(f.Len(), 4u);
}

// The key matches anywhere in the name, and the matches keep their input order. An empty key keeps
// all entries.
TEST(Listing, FilterIsCaseSensitiveSubstringAndKeepsInput) {
    FilesByModTime f;
    f.entries = {{"a.txt", 0, 0}, {"txt-notes.doc", 0, 0}, {"A.TXT", 0, 0}, {"b.bin", 0, 0}};
    struct Case {
        const char* key;
        std::vector<std::string> want;
    } table[] = {
        {"", {"a.txt", "txt-notes.doc", "A.TXT", "b.bin"}},
        {"txt", {"a.txt", "txt-notes.doc"}},
        {"A", {"A.TXT"}},
        {"a.t", {"a.txt"}},
        {"zzz", {}},
    };
    for (const auto& c : table) {
        FilesByModTime got = filterFiles(c.key, f);
        std::vector<std::string> names;
        for (const auto& e : got.entries) names.push_back(e.name);
        EXPECT_EQ(names, c.want) << "key=" << c.key;
    }
    // All the filter calls above used the same f, which must still hold its four entries.
    EXPECT_EQ(f.Len(), 4u);
}

}  // namespace
