// Failures of a file source that are not the host's own. `notFound` and
// `permission` read as the host's "no such file" and "permission denied"
// (std::errc), so the responder answers them as it answers the host's.
#pragma once

#include <system_error>

namespace vandrel::files {

enum class Errc {
    notFound = 1,
    permission,
    other,
};

const std::error_category& Category();
std::error_code make_error_code(Errc e);

}  // namespace vandrel::files

template <>
struct std::is_error_code_enum<vandrel::files::Errc> : std::true_type {};
