/*
 * Turns the parser's Errc values into std::error_code, with one category object supplying the
 * message texts.
 */
#include "multipart/error.hpp"

#include "common/error_category.hpp"

namespace vandrel::multipart {
namespace {

const char* message(Errc e) {
    switch (e) {
        case Errc::notMultipart: return "request Content-Type isn't multipart/form-data";
        case Errc::noBoundary: return "no multipart boundary param in Content-Type";
        case Errc::invalidBoundary: return "multipart: boundary in Content-Type is not valid";
        case Errc::unexpectedEnd: return "multipart: body ends before the closing boundary";
        case Errc::malformedBoundaryLine: return "multipart: malformed boundary line";
        case Errc::malformedHeader: return "multipart: malformed part header";
        case Errc::headerTooLarge: return "multipart: part header too large";
        case Errc::tooManyParts: return "multipart: too many parts";
        case Errc::messageTooLarge: return "multipart: message too large";
    }
    // Reached only by a value no enumerator has, such as 0, since they start at 1.
    return "multipart: unknown error";
}

// Categories compare by address, so every code must refer to this one object; constinit makes it
// ready before any dynamic initialiser runs.
constinit const common::ErrorCategory<Errc> category("multipart", message);

}  // namespace

const std::error_category& Category() { return category; }

// Found by argument-dependent lookup when `return Errc::malformedHeader` becomes an error_code,
// here with value 6; no enumerator is 0, which would test as success.
std::error_code make_error_code(Errc e) { return {static_cast<int>(e), category}; }

}  // namespace vandrel::multipart
