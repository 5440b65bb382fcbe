#include "api/cross_site.hpp"

#include <cstdint>

#include "common/ascii.hpp"

namespace vandrel::api {
namespace {

struct Authority {
    std::string_view host;  // an IPv6 literal keeps its brackets
    std::uint32_t port = 80;
};

// "host[:port]", as a Host field or an origin after its "scheme://" has it.
std::optional<Authority> parseAuthority(std::string_view text) {
    Authority a;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        a.host = text.substr(0, close + 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else {
        std::size_t colon = text.find(':');
        a.host = text.substr(0, colon);
        if (colon != std::string_view::npos) port = text.substr(colon + 1);
    }
    if (a.host.empty()) return std::nullopt;
    for (char ch : a.host)
        if (static_cast<unsigned char>(ch) <= ' ' || ch == '/' || ch == '\\' || ch == '@' || ch == '?' || ch == '#')
            return std::nullopt;
    // An empty port is the default one (RFC 3986, section 3.2.3).
    if (!port.empty()) {
        if (port.size() > 5) return std::nullopt;
        a.port = 0;
        for (char ch : port) {
            if (ch < '0' || ch > '9') return std::nullopt;
            a.port = a.port * 10 + static_cast<std::uint32_t>(ch - '0');
        }
        if (a.port > 65535) return std::nullopt;
    }
    return a;
}

}  // namespace

bool IsCrossSite(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                 std::optional<std::string_view> fetchSite) {
    if (!origin) return fetchSite && common::EqualsIgnoreCase(*fetchSite, "cross-site");
    // An opaque origin ("null": a sandboxed page, a file, a redirect from
    // elsewhere) names no site, so it is never ours.
    constexpr std::string_view kScheme = "http://";
    if (!host || origin->size() <= kScheme.size() ||
        !common::EqualsIgnoreCase(origin->substr(0, kScheme.size()), kScheme))
        return true;
    auto from = parseAuthority(origin->substr(kScheme.size()));
    auto to = parseAuthority(*host);
    return !from || !to || from->port != to->port || !common::EqualsIgnoreCase(from->host, to->host);
}

}  // namespace vandrel::api
