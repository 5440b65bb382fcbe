#include "asset/error.hpp"

#include "common/error_category.hpp"

namespace vandrel::asset {
namespace {

const char* message(Errc e) {
    switch (e) {
        case Errc::notFound: return "asset not found";
        case Errc::corrupt: return "invalid compressed data";
        case Errc::truncated: return "unexpected end of data";
    }
    return "unknown asset error";
}

std::optional<std::errc> condition(Errc e) noexcept {
    if (e == Errc::notFound) return std::errc::no_such_file_or_directory;
    return std::nullopt;
}

constinit const common::ErrorCategory<Errc> category("asset", message, condition);

}  // namespace

const std::error_category& Category() { return category; }

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), category}; }

}  // namespace vandrel::asset
