// Host settings of connected sockets (socket.cpp): where a connection's
// packets arrive, and the broken-pipe signal.
#pragma once

#include "platform/handles.hpp"

namespace vandrel::platform {

// The processor that handled the socket's most recent incoming packet, or -1
// where the host does not tell.
int IncomingCpu(NativeSocket socket);
// Whether IncomingCpu can tell on this host at all.
bool TellsIncomingCpu();

// A write to a closed connection must be an error, not a signal that ends the process.
void IgnoreBrokenPipeSignal();

}  // namespace vandrel::platform
