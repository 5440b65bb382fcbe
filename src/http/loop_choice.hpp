// Which event loop serves a new connection. No Beast, so it is unit-testable.
#pragma once

#include <cstddef>
#include <span>
#include <tuple>

namespace vandrel::http {

// What an event loop has on its hands now.
struct LoopLoad {
    // Requests whose handlers run on the loop now, which may hold it for a while.
    std::size_t busy = 0;
    // Connections it serves, idle ones included.
    std::size_t connections = 0;
};

// The least busy loop, so a connection never waits behind a busy loop while
// another idles: fewest handlers running, then fewest connections.
// Among equals, the one tied to the processor that took the connection's
// packets (`incomingCpu`, -1 when unknown), so client and server wake each
// other on one processor instead of across two; else the first of them.
// `loads` is not empty.
inline std::size_t ChooseLoop(std::span<const LoopLoad> loads, int incomingCpu) {
    auto key = [&](std::size_t i) { return std::tie(loads[i].busy, loads[i].connections); };
    std::size_t least = 0;
    for (std::size_t i = 1; i < loads.size(); ++i)
        if (key(i) < key(least)) least = i;
    if (incomingCpu < 0) return least;
    std::size_t preferred = static_cast<std::size_t>(incomingCpu) % loads.size();
    return key(preferred) == key(least) ? preferred : least;
}

// How many more connections than the least busy loop a loop may have and
// still serve a connection it accepted itself: handing one over wakes a
// second thread, and within this the loops stay evenly loaded.
constexpr std::size_t kKeepWithin = 1;

// Whether loop `self`, which accepted a connection itself, serves it rather
// than handing it to the loop ChooseLoop picks: as free of running handlers
// as that loop, and within kKeepWithin of its connections.
inline bool KeepsConnection(std::span<const LoopLoad> loads, std::size_t self) {
    const LoopLoad& least = loads[ChooseLoop(loads, -1)];
    return loads[self].busy <= least.busy && loads[self].connections <= least.connections + kKeepWithin;
}

}  // namespace vandrel::http
