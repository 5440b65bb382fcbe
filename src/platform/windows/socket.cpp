// Windows sockets: no incoming-processor hint, no listener shared between
// event loops and no broken-pipe signal.
#include "platform/socket.hpp"

namespace vandrel::platform {

int IncomingCpu(NativeSocket) { return -1; }
bool TellsIncomingCpu() { return false; }

// A socket belongs to one completion port, so one loop accepts for all.
SocketHandle DuplicateListener(NativeSocket, std::error_code& ec) {
    ec = std::make_error_code(std::errc::operation_not_supported);
    return {};
}

// One loop accepts for all: there is no herd to keep from waking.
std::error_code WakeOneWaiter(NativeSocket) { return std::make_error_code(std::errc::operation_not_supported); }

// Windows has no broken-pipe signal: a write to a closed connection fails.
void IgnoreBrokenPipeSignal() {}

}  // namespace vandrel::platform
