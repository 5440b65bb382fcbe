// winsock2.h before the helper API that needs its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <memory>

#include "platform/net_addresses.hpp"

namespace vandrel::platform {

std::vector<InterfaceAddress> InterfaceAddresses(std::error_code& ec) {
    ec.clear();
    const ULONG flags = GAA_FLAG_INCLUDE_PREFIX | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                        GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
    // The list can grow between the size query and the call: try again then.
    ULONG size = 16 * 1024;
    std::unique_ptr<char[]> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buf = std::make_unique<char[]>(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()), &size);
    }
    std::vector<InterfaceAddress> out;
    if (rc == ERROR_NO_DATA) return out;
    if (rc != NO_ERROR) {
        ec = {static_cast<int>(rc), std::system_category()};
        return out;
    }
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.get()); adapter != nullptr;
         adapter = adapter->Next) {
        for (auto* u = adapter->FirstUnicastAddress; u != nullptr; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (sa == nullptr) continue;
            InterfaceAddress a;
            // A unicast address with its on-link prefix is an interface address
            // with a netmask; 255 is the host's "no prefix".
            a.hasNetmask =
                u->OnLinkPrefixLength != 255 && u->OnLinkPrefixLength <= (sa->sa_family == AF_INET ? 32 : 128);
            if (sa->sa_family == AF_INET) {
                const auto* b =
                    reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
                a.ip.assign(b, b + 4);
            } else if (sa->sa_family == AF_INET6) {
                const auto* b =
                    reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
                a.ip.assign(b, b + 16);
            } else {
                continue;
            }
            out.push_back(std::move(a));
        }
    }
    return out;
}

}  // namespace vandrel::platform
