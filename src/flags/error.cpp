/*
 * Gives Errc values their texts and one shared category, which lets ParseInt64 assign an Errc
 * straight to a std::error_code.
 */
#include "flags/error.hpp"

#include "common/error_category.hpp"

namespace vandrel::flags {
namespace {

const char* message(Errc e) {
    switch (e) {
        case Errc::syntax: return "invalid syntax";
        case Errc::range: return "value out of range";
    }
    return "unknown flags error";
}

// Initialised before any dynamic initialiser runs, so other globals can use it.
constinit const common::ErrorCategory<Errc> category("flags", message);

}  // namespace

const std::error_category& Category() { return category; }

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), category}; }

}  // namespace vandrel::flags
