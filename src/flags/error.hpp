// Why a number on the command line could not be read.
#pragma once

#include <system_error>

namespace vandrel::flags {

enum class Errc {
    syntax = 1,  // not a number in any of the accepted forms
    range,       // a number, but outside the signed 64-bit range
};

const std::error_category& Category();
std::error_code make_error_code(Errc e);

}  // namespace vandrel::flags

template <>
struct std::is_error_code_enum<vandrel::flags::Errc> : std::true_type {};
