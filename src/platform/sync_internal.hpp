// Private to the host layer: the calls of the sync table, with the host's
// own call behind every entry a test left empty.
#pragma once

#include <cstdint>
#include <system_error>

#include "platform/handles.hpp"

namespace vandrel::platform {

// Write-back hints; function_not_supported where the host has none.
std::error_code StartWriteBack(NativeFile file, std::int64_t offset, std::int64_t length);
std::error_code WaitWriteBack(NativeFile file, std::int64_t offset, std::int64_t length);

std::error_code SyncData(NativeFile file);
// A file system that cannot sync directories counts as done: there is
// nothing more it could do.
std::error_code SyncDirectory(NativeFile dir);

}  // namespace vandrel::platform
