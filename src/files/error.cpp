/*
 * Supplies the error category that lets Errc values travel as std::error_code and compare equal to
 * matching std::errc conditions.
 */
#include "files/error.hpp"

#include <string>

namespace vandrel::files {
namespace {

class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "file source"; }
    std::string message(int ev) const override {
        switch (static_cast<Errc>(ev)) {
            case Errc::notFound: return "file does not exist";
            case Errc::permission: return "permission denied";
            case Errc::other: return "invalid name";
        }
        return "unknown file source error";
    }
    std::error_condition default_error_condition(int ev) const noexcept override {
        switch (static_cast<Errc>(ev)) {
            case Errc::notFound: return std::errc::no_such_file_or_directory;
            case Errc::permission: return std::errc::permission_denied;
            default: break;
        }
        // `other` and unknown values stay in this category, so they match no generic condition.
        return {ev, *this};
    }
};

}  // namespace

// Categories compare by address, so all codes must share this one instance, created at the first
// call.
const std::error_category& Category() {
    static const ErrorCategory instance;
    return instance;
}

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

}  // namespace vandrel::files
