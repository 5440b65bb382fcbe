// Host settings of sockets (socket.cpp): where a connection's packets
// arrive, a listener shared by several event loops and woken one loop at a
// time, and the broken-pipe signal.
#pragma once

#include <system_error>

#include "platform/handles.hpp"

namespace vandrel::platform {

// The processor that handled the socket's most recent incoming packet, or -1
// where the host does not tell.
int IncomingCpu(NativeSocket socket);
// Whether IncomingCpu can tell on this host at all.
bool TellsIncomingCpu();

// A second descriptor of the same listening socket, so that each event loop
// can wait on the listener itself; an error where the host cannot share one
// between event loops.
SocketHandle DuplicateListener(NativeSocket listener, std::error_code& ec);

// Makes a new connection on `listener` wake one of the event loops waiting
// for it instead of every one: the kernel wakes them inside the connecting
// client's own system call, so a herd of them slows every connect. For a
// descriptor an event loop of this process has registered and does not run
// yet. An error where the host cannot; every waiting loop wakes then, and
// one accepts.
std::error_code WakeOneWaiter(NativeSocket listener);

// A write to a closed connection must be an error, not a signal that ends the process.
void IgnoreBrokenPipeSignal();

}  // namespace vandrel::platform
