// Failures of the handlers that are neither the host's nor the parser's.
#pragma once

#include <system_error>

namespace vandrel::api {

enum class Errc {
    noSuchFile = 1,   // the form has no file part named "file"
    invalidFileName,  // the name designates no entry inside the data directory
};

const std::error_category& Category();
std::error_code make_error_code(Errc e);

}  // namespace vandrel::api

template <>
struct std::is_error_code_enum<vandrel::api::Errc> : std::true_type {};
