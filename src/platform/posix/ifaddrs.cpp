/*
 * Copies the host's interface addresses out of the linked list getifaddrs allocates, as raw bytes
 * in network order: four for IPv4, sixteen for IPv6. An interface with several addresses gives
 * several entries, and other address families are left out.
 */
#include "platform/net_addresses.hpp"

#include <cerrno>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vandrel::platform {

std::vector<InterfaceAddress> InterfaceAddresses(std::error_code& ec) {
    ec.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        ec = {errno, std::system_category()};
        return {};
    }
    std::vector<InterfaceAddress> out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface can be listed without an address, so this check comes before the family is
        // read.
        if (i->ifa_addr == nullptr) continue;
        InterfaceAddress a;
        a.hasNetmask = i->ifa_netmask != nullptr;
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* b =
                reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
            a.ip.assign(b, b + 4);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* b =
                reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
            a.ip.assign(b, b + 16);
        } else {
            continue;
        }
        out.push_back(std::move(a));
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace vandrel::platform
