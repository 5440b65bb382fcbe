// The addresses of the host's network interfaces (ifaddrs.cpp).
#pragma once

#include <cstdint>
#include <system_error>
#include <vector>

namespace vandrel::platform {

struct InterfaceAddress {
    std::vector<std::uint8_t> ip;  // 4 bytes (IPv4) or 16 bytes (IPv6)
    bool hasNetmask = false;       // false for addresses without a prefix (anycast)
};

// All IPv4 and IPv6 addresses of all interfaces, in the host's order.
std::vector<InterfaceAddress> InterfaceAddresses(std::error_code& ec);

}  // namespace vandrel::platform
