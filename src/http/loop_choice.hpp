// Which event loop serves a new connection. No Beast, so it is unit-testable.
#pragma once

#include <cstddef>
#include <span>

namespace vandrel::http {

// The least busy loop, so a connection never waits behind a busy loop while
// another idles. Among equally busy loops, the one tied to the processor that
// took the connection's packets (`incomingCpu`, -1 when unknown), so client
// and server wake each other on one processor instead of across two; else the
// first of them. `loads` holds the connections each loop serves now and is
// not empty.
inline std::size_t ChooseLoop(std::span<const std::size_t> loads, int incomingCpu) {
    std::size_t least = 0;
    for (std::size_t i = 1; i < loads.size(); ++i)
        if (loads[i] < loads[least]) least = i;
    if (incomingCpu < 0) return least;
    std::size_t preferred = static_cast<std::size_t>(incomingCpu) % loads.size();
    return loads[preferred] == loads[least] ? preferred : least;
}

}  // namespace vandrel::http
