// The codes of a connection the client broke, in whichever category they
// arrive: the host's, the generic one or Asio's.
#include <boost/asio/error.hpp>

#include "platform/region_sender.hpp"

namespace vandrel::platform {
namespace {

bool isAsio(const std::error_code& ec, boost::asio::error::basic_errors e) {
    return ec == std::error_code(boost::system::error_code(e));
}

}  // namespace

bool IsBrokenConnection(const std::error_code& ec) {
    if (!ec) return false;
    if (ec == std::errc::broken_pipe || ec == std::errc::connection_reset) return true;
    if (isAsio(ec, boost::asio::error::broken_pipe) || isAsio(ec, boost::asio::error::connection_reset)) return true;
#if defined(_WIN32)
    // On Windows a connection the peer reset often fails as aborted by the host.
    return isAsio(ec, boost::asio::error::connection_aborted);
#else
    return false;
#endif
}

}  // namespace vandrel::platform
