/*
 * Turns Errc values into std::error_code: make_error_code pairs the number with the shared
 * category, whose message() later maps it back to text.
 */
#include "startup/error.hpp"

#include <string>

namespace vandrel::startup {
namespace {

class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "startup"; }
    std::string message(int ev) const override {
        switch (static_cast<Errc>(ev)) {
            case Errc::noOpenCommand: return "no command opens a URL on this system";
        }
        return "unknown start-up error";
    }
};

}  // namespace

const std::error_category& Category() {
    // Error codes compare their categories by address, so one instance has to serve them all.
    static const ErrorCategory instance;
    return instance;
}

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

}  // namespace vandrel::startup
