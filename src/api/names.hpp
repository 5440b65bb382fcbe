// The file names that uploads and deletions act on: always one element
// directly inside the data directory.
#pragma once

#include <string>
#include <string_view>

namespace vandrel::api {

// An upload's file name reduced to its final element: a leading drive
// letter and trailing separators go, "/" and "\" both separate. Separators
// alone give "/", nothing at all gives ".".
std::string UploadName(std::string_view filename);

// A deletion's name: what follows the last "/" or "\" (all of it when
// there is neither).
std::string DeleteName(std::string_view value);

// True for a name that designates an entry inside the data directory: not
// empty, ".", "..", and free of separators and NUL bytes (a NUL would cut
// the name short at the host's interface).
bool IsEntryName(std::string_view name);

}  // namespace vandrel::api
