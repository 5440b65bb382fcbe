// The pure steps of the file listing: search, order and page cut. The
// handler around them (api.cpp) reads the query and the directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/file_model.hpp"

namespace vandrel::api {

// One entry of the data directory with its modification time at full
// resolution (nsec in [0, 1e9), so sec is already rounded down).
struct DirEntry {
    std::string name;
    std::int64_t sec = 0;
    std::int32_t nsec = 0;
};

// The entries with the operations of an in-place comparison sort; "less"
// means modified strictly later, so sorting puts the newest first.
struct FilesByModTime {
    std::vector<DirEntry> entries;

    std::size_t Len() const { return entries.size(); }
    bool Less(std::size_t i, std::size_t j) const;
    void Swap(std::size_t i, std::size_t j);

    // Puts into positions [begin, end) what a full sort would put there,
    // leaving the rest unordered: a page costs a selection and a sort of the
    // page, not a sort of the directory. Equal times fall back to the name so
    // that the pages of one directory state never overlap or skip an entry.
    void OrderRange(std::size_t begin, std::size_t end);
};

// The entries whose name holds `key` byte for byte; all of them for an
// empty key. Takes its input by value: pass a copy to keep the original.
FilesByModTime filterFiles(std::string_view key, FilesByModTime files);

// Positions [begin, end) of page `pageIndex` (from 1) of `pageSize` rows in
// `count` entries; empty (begin == end) past the end, without overflow for
// any positive pageIndex and pageSize.
struct PageRange {
    std::size_t begin = 0, end = 0;
};
PageRange ComputePageRange(std::int64_t pageIndex, std::int64_t pageSize, std::size_t count);

// Orders what the page needs and cuts it; total is the number of entries given.
struct PageFiles {
    std::int64_t total = 0;
    std::vector<FileModel> rows;
};
PageFiles getPageFiles(std::int64_t pageIndex, std::int64_t pageSize, FilesByModTime& files);

}  // namespace vandrel::api
