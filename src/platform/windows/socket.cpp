// Windows sockets: no incoming-processor hint and no broken-pipe signal.
#include "platform/socket.hpp"

namespace vandrel::platform {

int IncomingCpu(NativeSocket) { return -1; }
bool TellsIncomingCpu() { return false; }

// Windows has no broken-pipe signal: a write to a closed connection fails.
void IgnoreBrokenPipeSignal() {}

}  // namespace vandrel::platform
