// Why the form's parser or its boundary lookup failed.
#pragma once

#include <system_error>

namespace vandrel::multipart {

enum class Errc {
    notMultipart = 1,
    noBoundary,
    invalidBoundary,
    unexpectedEnd,
    malformedBoundaryLine,
    malformedHeader,
    headerTooLarge,
    tooManyParts,
    messageTooLarge,
};

const std::error_category& Category();
std::error_code make_error_code(Errc e);

}  // namespace vandrel::multipart

template <>
struct std::is_error_code_enum<vandrel::multipart::Errc> : std::true_type {};
