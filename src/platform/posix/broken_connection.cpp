// The codes of a connection the client broke (POSIX), in whichever category
// they arrive: the host's, the generic one or Asio's.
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
    return isAsio(ec, boost::asio::error::broken_pipe) || isAsio(ec, boost::asio::error::connection_reset);
}

}  // namespace vandrel::platform
