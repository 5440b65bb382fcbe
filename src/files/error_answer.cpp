/*
 * Chooses the HTTP status and body text for a failed file operation from the error's generic
 * condition.
 */
#include "files/error_answer.hpp"

namespace vandrel::files {

ErrorAnswer ErrorAnswerFor(const std::error_code& ec) {
    constexpr ErrorAnswer kInternal{500, "500 Internal Server Error"};
    const std::error_condition condition = ec.default_error_condition();
    // Numbers have std::errc meaning only in the generic category; Errc::other, which maps to
    // none, gets 500 here.
    if (condition.category() != std::generic_category()) return kInternal;
    switch (static_cast<std::errc>(condition.value())) {
        case std::errc::no_such_file_or_directory:
        case std::errc::not_a_directory: return {404, "404 page not found"};
        case std::errc::permission_denied:
        case std::errc::operation_not_permitted: return {403, "403 Forbidden"};
        default: return kInternal;
    }
}

}  // namespace vandrel::files
