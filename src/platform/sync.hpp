// Private to the host layer: the calls of the sync table, with the host's
// own call behind every entry a test left empty.
#pragma once

#include <cstdint>
#include <system_error>

namespace vandrel::platform {

// Write-back hints; function_not_supported where the host has none.
std::error_code StartWriteBack(int fd, std::int64_t offset, std::int64_t length);
std::error_code WaitWriteBack(int fd, std::int64_t offset, std::int64_t length);

std::error_code SyncData(int fd);
// A file system that cannot sync directories counts as done: there is
// nothing more it could do.
std::error_code SyncDirectory(int fd);

}  // namespace vandrel::platform
