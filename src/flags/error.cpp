/*
 * Fits the flag errors into std::error_code: make_error_code pairs an Errc value with the shared
 * category, whose message method turns the number back into text.
 */
#include "flags/error.hpp"

#include <string>

namespace vandrel::flags {
namespace {

class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "flags"; }
    std::string message(int ev) const override {
        switch (static_cast<Errc>(ev)) {
            case Errc::syntax: return "invalid syntax";
            case Errc::range: return "value out of range";
        }
        return "unknown flags error";
    }
};

}  // namespace

const std::error_category& Category() {
    // Categories compare by address, so every call must return this one object.
    static const ErrorCategory instance;
    return instance;
}

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

}  // namespace vandrel::flags
