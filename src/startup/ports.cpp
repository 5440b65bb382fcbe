/*
 * Looks for a TCP port that can be listened on by opening a listener on one candidate after
 * another, walking outwards from the wanted number.
 */
#include "platform/port.hpp"
#include "startup/internal.hpp"
#include "startup/startup.hpp"

namespace vandrel::startup {

namespace {

constexpr std::int64_t kLowest = 1;  // 0 would let the system pick a port the URLs cannot name
constexpr std::int64_t kHighest = 65535;

}  // namespace

namespace detail {

std::optional<std::int64_t> FindFreePortWith(std::int64_t start, const std::function<bool(std::int64_t)>& isFree) {
    const std::int64_t p = start < kLowest ? kLowest : start > kHighest ? kHighest : start;
    if (isFree(p)) return p;
    // The walk ends when both sides have left the range. From 65534 it tries 65535, then 65533,
    // and from there only downwards.
    for (std::int64_t d = 1; p + d <= kHighest || p - d >= kLowest; ++d) {
        if (p + d <= kHighest && isFree(p + d)) return p + d;
        if (p - d >= kLowest && isFree(p - d)) return p - d;
    }
    return std::nullopt;
}

}  // namespace detail

bool PortInOpen(std::int64_t port) {
    if (port < 0 || port > 65535) return false;
    std::error_code ec;
    return platform::ListenAllAddresses(static_cast<std::uint16_t>(port), 1, ec).IsOpen();
}

std::optional<std::int64_t> FindFreePort(std::int64_t start) { return detail::FindFreePortWith(start, PortInOpen); }

}  // namespace vandrel::startup
