/*
 * Pairs each Errc value with one shared category object, whose texts and generic conditions come
 * from the two switch functions.
 */
#include "files/error.hpp"

#include "common/error_category.hpp"

namespace vandrel::files {
namespace {

const char* message(Errc e) {
    switch (e) {
        case Errc::notFound: return "file does not exist";
        case Errc::permission: return "permission denied";
        case Errc::other: return "invalid name";
    }
    // Reached by values outside the enum, such as 0.
    return "unknown file source error";
}

std::optional<std::errc> condition(Errc e) noexcept {
    switch (e) {
        case Errc::notFound: return std::errc::no_such_file_or_directory;
        case Errc::permission: return std::errc::permission_denied;
        default: return std::nullopt;
    }
}

// Categories compare by address, so this must stay one object; constinit readies it before any
// dynamic initialiser runs.
constinit const common::ErrorCategory<Errc> category("file source", message, condition);

}  // namespace

const std::error_category& Category() { return category; }

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), category}; }

}  // namespace vandrel::files
