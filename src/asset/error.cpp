/*
 * Gives the asset errors a std::error_category with texts, and makes notFound compare equal to the
 * generic no_such_file_or_directory condition.
 */
#include "asset/error.hpp"

#include <string>

namespace vandrel::asset {
namespace {

class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "asset"; }
    std::string message(int ev) const override {
        switch (static_cast<Errc>(ev)) {
            case Errc::notFound: return "asset not found";
            case Errc::corrupt: return "invalid compressed data";
            case Errc::truncated: return "unexpected end of data";
        }
        return "unknown asset error";
    }
    std::error_condition default_error_condition(int ev) const noexcept override {
        switch (static_cast<Errc>(ev)) {
            case Errc::notFound: return std::errc::no_such_file_or_directory;
            default: break;
        }
        // The other codes stand for themselves, so they match no generic condition.
        return {ev, *this};
    }
};

}  // namespace

const std::error_category& Category() {
    // Categories are compared by address, so every code must refer to this one instance.
    static const ErrorCategory instance;
    return instance;
}

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

}  // namespace vandrel::asset
