#include "http/error.hpp"

#include "common/error_category.hpp"
#include "platform/region_sender.hpp"

namespace vandrel::http {
namespace {

// One value so far: a switch would say no more.
const char* message(Errc e) {
    return e == Errc::bodyEndedEarly ? "body ended before its stated length" : "unknown engine error";
}

constinit const common::ErrorCategory<Errc> category("http engine", message);

}  // namespace

const std::error_category& Category() { return category; }

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), category}; }

// Each host reports a broken connection under codes of its own.
bool IsBrokenConnection(const std::error_code& ec) { return platform::IsBrokenConnection(ec); }

}  // namespace vandrel::http
