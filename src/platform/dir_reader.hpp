// Directories read in place, entry by entry, for the listing API and the
// download tree (dir_reader.cpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_io.hpp"
#include "platform/handles.hpp"

namespace vandrel::platform {

// Opens a directory only: anything else fails with "not a directory" without
// being opened (opening a FIFO would wait for a writer).
FileHandle OpenDirectory(const std::string& path, std::error_code& ec);

// How much ReadDirectory learns of each entry.
enum class EntryFacts {
    // Whether it is a directory, links followed; an entry is examined only
    // when the directory itself does not say.
    kind,
    // Everything, of the entry itself (a link as a link): one examination each.
    own,
};

struct DirEntryView {
    std::string_view name;         // valid during the call only
    FileFacts facts;               // zero where the examination failed
    std::error_code examineError;  // why the entry could not be examined
};

// Called once per entry; returning false stops the reading.
using EntryVisitor = std::function<bool(const DirEntryView&)>;

// Reads every entry of the open directory `dir` from its start, in the
// host's order, without "." and "..". An entry that cannot be examined is
// still handed over, with `examineError` set. The directory can be read
// again. Fails when the directory cannot be read.
std::error_code ReadDirectory(NativeFile dir, EntryFacts what, const EntryVisitor& visit);

}  // namespace vandrel::platform
