/*
 * Turns the host's enumerated interface addresses into dotted IPv4 texts in a fixed group order.
 * GetLocalIps passes the platform's enumerator to LocalIpsWith, which returns nothing on an error
 * and otherwise leaves filtering and ordering to GroupLocalIps.
 */
#include <algorithm>

#include "platform/net_addresses.hpp"
#include "startup/internal.hpp"
#include "startup/startup.hpp"

namespace vandrel::startup {

namespace detail {

std::vector<std::string> GroupLocalIps(const std::vector<platform::InterfaceAddress>& addrs) {
    std::vector<std::string> localIps, local2Ips, otherIps;
    for (const auto& a : addrs) {
        if (!a.hasNetmask) continue;  // anycast and other prefix-less addresses
        const std::uint8_t* v4 = nullptr;
        if (a.ip.size() == 4) {
            v4 = a.ip.data();
        } else if (a.ip.size() == 16) {
            // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) holds the IPv4 address in its last four
            // bytes, after this prefix.
            static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
            if (!std::equal(kMapped, kMapped + 12, a.ip.begin())) continue;  // plain IPv6, ::1 among them
            v4 = a.ip.data() + 12;
        } else {
            continue;
        }
        if (v4[0] == 127) continue;
        std::string text = std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) + "." +
                           std::to_string(v4[3]);
        if (text.find("192.168.1.") != std::string::npos)
            localIps.push_back(std::move(text));
        else if (text.find("192.168.") != std::string::npos)
            local2Ips.push_back(std::move(text));
        else
            otherIps.push_back(std::move(text));
    }
    localIps.insert(localIps.end(), local2Ips.begin(), local2Ips.end());
    localIps.insert(localIps.end(), otherIps.begin(), otherIps.end());
    return localIps;
}

std::vector<std::string> LocalIpsWith(const Enumerator& enumerate, std::error_code& ec) {
    ec.clear();
    const auto addrs = enumerate(ec);
    if (ec) return {};
    return GroupLocalIps(addrs);
}

}  // namespace detail

std::vector<std::string> GetLocalIps(std::error_code& ec) {
    return detail::LocalIpsWith(platform::InterfaceAddresses, ec);
}

}  // namespace vandrel::startup
