// Changes that survive a power cut (sync.cpp): the host's sync calls, in a
// table that tests can replace, and removing a directory entry for good.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/handles.hpp"

namespace vandrel::platform {

// The host calls that put changes on stable storage, in one table so tests
// can watch their order or make them fail. An entry left null is the host's
// own call. Each returns 0, or -1 with errno set, as the host does.
struct SyncCalls {
    // Starts write-back of a written range without waiting for it.
    int (*startWriteBack)(NativeFile file, std::int64_t offset, std::int64_t length) = nullptr;
    // Waits for the write-back of a range that was started earlier.
    int (*waitWriteBack)(NativeFile file, std::int64_t offset, std::int64_t length) = nullptr;
    // A file's data, and what is needed to read it back (its size).
    int (*syncData)(NativeFile file) = nullptr;
    // A directory's entries.
    int (*syncDirectory)(NativeFile dir) = nullptr;
};

// Replaces the calls for every later change; nullptr restores the host's.
// Not to be switched while changes are under way.
void SetSyncCalls(const SyncCalls* calls);

// The steps of a change, to name the one that failed.
enum class ChangeStep { create, write, syncData, putInPlace, remove, syncDirectory };

// Removes the entry `name` of `dir` (a file, or a directory when it is
// empty) and puts the directory's new state on stable storage before it
// returns. `name` is one element: "", ".", ".." and names with "/" are
// refused. On failure `failed` (if given) tells the step: `remove` means
// nothing was removed; `syncDirectory` that the entry is gone but its
// removal may not survive a power cut.
std::error_code RemoveEntry(const std::string& dir, const std::string& name, ChangeStep* failed = nullptr);

}  // namespace vandrel::platform
