#include "api/listing.hpp"

#include <algorithm>
#include <utility>

namespace vandrel::api {
namespace {

bool newer(const DirEntry& a, const DirEntry& b) {
    if (a.sec != b.sec) return a.sec > b.sec;
    return a.nsec > b.nsec;
}

// The total order used for pages: newest first, then by name.
bool before(const DirEntry& a, const DirEntry& b) {
    if (newer(a, b)) return true;
    if (newer(b, a)) return false;
    return a.name < b.name;
}

}  // namespace

bool FilesByModTime::Less(std::size_t i, std::size_t j) const { return newer(entries[i], entries[j]); }

void FilesByModTime::Swap(std::size_t i, std::size_t j) { std::swap(entries[i], entries[j]); }

void FilesByModTime::OrderRange(std::size_t begin, std::size_t end) {
    end = std::min(end, entries.size());
    if (begin >= end) return;
    auto first = entries.begin() + static_cast<std::ptrdiff_t>(begin);
    auto last = entries.begin() + static_cast<std::ptrdiff_t>(end);
    if (begin > 0) std::nth_element(entries.begin(), first, entries.end(), before);
    std::partial_sort(first, last, entries.end(), before);
}

FilesByModTime filterFiles(std::string_view key, FilesByModTime files) {
    if (key.empty()) return files;
    std::erase_if(files.entries, [key](const DirEntry& e) { return e.name.find(key) == std::string::npos; });
    return files;
}

PageRange ComputePageRange(std::int64_t pageIndex, std::int64_t pageSize, std::size_t count) {
    if (pageIndex < 1 || pageSize < 1 || count == 0) return {};
    // The page starts past the end exactly when pageIndex - 1 exceeds the
    // index of the last page, (count - 1) / pageSize; the product itself is
    // only formed when it is known to be below count.
    auto skip = static_cast<std::uint64_t>(pageIndex - 1);
    auto size = static_cast<std::uint64_t>(pageSize);
    auto n = static_cast<std::uint64_t>(count);
    if (skip > (n - 1) / size) return {count, count};
    std::uint64_t begin = skip * size;
    std::uint64_t end = begin + std::min(size, n - begin);
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

PageFiles getPageFiles(std::int64_t pageIndex, std::int64_t pageSize, FilesByModTime& files) {
    PageFiles page;
    page.total = static_cast<std::int64_t>(files.Len());
    PageRange r = ComputePageRange(pageIndex, pageSize, files.Len());
    if (r.begin == r.end) return page;
    files.OrderRange(r.begin, r.end);
    page.rows.reserve(r.end - r.begin);
    for (std::size_t i = r.begin; i < r.end; ++i) page.rows.push_back({files.entries[i].name, files.entries[i].sec});
    return page;
}

}  // namespace vandrel::api
