/*
 * Gives the start-up failures their own std::error_category, so that a host function can return an
 * Errc where a std::error_code is expected and callers can print its text.
 */
#include "startup/error.hpp"

#include "common/error_category.hpp"

namespace vandrel::startup {
namespace {

const char* message(Errc e) {
    switch (e) {
        case Errc::noOpenCommand: return "no command opens a URL on this system";
    }
    return "unknown start-up error";
}

constinit const common::ErrorCategory<Errc> category("startup", message);

}  // namespace

const std::error_category& Category() { return category; }

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), category}; }

}  // namespace vandrel::startup
