/*
 * Gives the Errc values their own std::error_category, so they travel as std::error_code beside
 * system and parser errors and supply the answers' text.
 */
#include "api/error.hpp"

#include <string>

namespace vandrel::api {
namespace {

class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "api"; }
    std::string message(int ev) const override {
        switch (static_cast<Errc>(ev)) {
            case Errc::noSuchFile: return "http: no such file";
            case Errc::invalidFileName: return "invalid file name";
        }
        return "unknown api error";
    }
};

}  // namespace

const std::error_category& Category() {
    // A single instance, because error categories compare by address.
    static const ErrorCategory instance;
    return instance;
}

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

}  // namespace vandrel::api
