// Why an asset lookup failed. `notFound` reads as the host's "no such file",
// so a mount answers it as it answers a missing file on disk.
#pragma once

#include <system_error>

namespace vandrel::asset {

enum class Errc {
    notFound = 1,  // no asset (or directory node) of that name
    corrupt,       // the stored member does not decompress
    truncated,     // the stored member ends before its data does
};

const std::error_category& Category();
std::error_code make_error_code(Errc e);

}  // namespace vandrel::asset

template <>
struct std::is_error_code_enum<vandrel::asset::Errc> : std::true_type {};
