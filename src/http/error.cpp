/*
 * Turns the engine's Errc values into std::error_code through one shared category, and leaves the
 * broken-connection test to the platform layer.
 */
#include "http/error.hpp"

#include <string>

#include "platform/region_sender.hpp"

namespace vandrel::http {
namespace {

class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "http engine"; }
    std::string message(int ev) const override {
        switch (static_cast<Errc>(ev)) {
            case Errc::bodyEndedEarly: return "body ended before its stated length";
        }
        // Reached for values outside Errc, such as 0, since an error_code holds any int.
        return "unknown engine error";
    }
};

}  // namespace

const std::error_category& Category() {
    // Categories compare by address, so codes match only if they share this instance.
    static const ErrorCategory instance;
    return instance;
}

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

// Each host reports a broken connection under codes of its own.
bool IsBrokenConnection(const std::error_code& ec) { return platform::IsBrokenConnection(ec); }

}  // namespace vandrel::http
