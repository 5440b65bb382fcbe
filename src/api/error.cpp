/*
 * Gives Errc its texts and category, so that handler failures travel as std::error_code beside the
 * system's.
 */
#include "api/error.hpp"

#include "common/error_category.hpp"

namespace vandrel::api {
namespace {

const char* message(Errc e) {
    switch (e) {
        case Errc::noSuchFile: return "http: no such file";
        case Errc::invalidFileName: return "invalid file name";
    }
    // Reached by a number without an enumerator, such as 3.
    return "unknown api error";
}

constinit const common::ErrorCategory<Errc> category("api", message);

}  // namespace

const std::error_category& Category() { return category; }

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), category}; }

}  // namespace vandrel::api
