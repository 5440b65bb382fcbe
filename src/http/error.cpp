#include "http/error.hpp"

#include <string>

#include <boost/asio/error.hpp>

namespace vandrel::http {
namespace {

class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "http engine"; }
    std::string message(int ev) const override {
        switch (static_cast<Errc>(ev)) {
            case Errc::bodyEndedEarly: return "body ended before its stated length";
        }
        return "unknown engine error";
    }
};

bool isAsio(const std::error_code& ec, boost::asio::error::basic_errors e) {
    return ec == std::error_code(boost::system::error_code(e));
}

}  // namespace

const std::error_category& Category() {
    static const ErrorCategory instance;
    return instance;
}

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

bool IsBrokenConnection(const std::error_code& ec) {
    if (!ec) return false;
    if (ec == std::errc::broken_pipe || ec == std::errc::connection_reset) return true;
    // The socket library's own codes, for hosts whose system category does not
    // map its socket errors to the generic ones.
    if (isAsio(ec, boost::asio::error::broken_pipe) || isAsio(ec, boost::asio::error::connection_reset)) return true;
#if defined(_WIN32)
    // A connection the peer reset often fails here as aborted by the host.
    if (isAsio(ec, boost::asio::error::connection_aborted)) return true;
#endif
    return false;
}

}  // namespace vandrel::http
