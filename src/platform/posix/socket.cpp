// POSIX sockets: where a connection's packets arrive, the broken-pipe signal,
// and the codes of a connection the client broke.
#include <csignal>

#include <sys/socket.h>

#include <boost/asio/error.hpp>

#include "platform/posix/host.hpp"
#include "platform/region_sender.hpp"

namespace vandrel::platform {
namespace {

bool isAsio(const std::error_code& ec, boost::asio::error::basic_errors e) {
    return ec == std::error_code(boost::system::error_code(e));
}

}  // namespace

int IncomingCpu(boost::asio::ip::tcp::socket& socket) {
#if VANDREL_LINUX_CALLS && defined(SO_INCOMING_CPU)
    int cpu = -1;
    socklen_t len = sizeof cpu;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_INCOMING_CPU, &cpu, &len) == 0 && cpu >= 0) return cpu;
#else
    (void)socket;
#endif
    return -1;
}

void IgnoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

bool IsBrokenConnection(const std::error_code& ec) {
    if (!ec) return false;
    if (ec == std::errc::broken_pipe || ec == std::errc::connection_reset) return true;
    return isAsio(ec, boost::asio::error::broken_pipe) || isAsio(ec, boost::asio::error::connection_reset);
}

}  // namespace vandrel::platform
