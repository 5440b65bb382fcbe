// Failures of the host functions that are not the host's own.
#pragma once

#include <system_error>

namespace vandrel::startup {

enum class Errc {
    noOpenCommand = 1,  // the system has no known URL-opening command
};

const std::error_category& Category();
std::error_code make_error_code(Errc e);

}  // namespace vandrel::startup

template <>
struct std::is_error_code_enum<vandrel::startup::Errc> : std::true_type {};
