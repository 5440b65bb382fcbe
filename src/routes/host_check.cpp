#include "routes/host_check.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "common/ascii.hpp"
#include "platform/host_name.hpp"

namespace vandrel::routes {
namespace {

// Names never delegated on the internet (RFC 6761, 6762, 8375 and the usual
// home-router and intranet suffixes): whoever answers for them is local.
constexpr std::array<std::string_view, 7> kLocalSuffixes = {"localhost", "local",    "lan",        "home",
                                                            "home.arpa", "internal", "localdomain"};

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Letters, digits, "-" and "_" in labels split by single dots, none empty.
bool isDomainName(std::string_view name) {
    bool labelEmpty = true;
    for (char c : name) {
        if (c == '.') {
            if (labelEmpty) return false;
            labelEmpty = true;
        } else if (isNameChar(c)) {
            labelEmpty = false;
        } else {
            return false;
        }
    }
    return !labelEmpty;
}

// `name` is `suffix` or ends with "." and `suffix`, in any letter case.
bool underSuffix(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    std::string_view tail = name.substr(name.size() - suffix.size());
    if (!common::EqualsIgnoreCase(tail, suffix)) return false;
    return name.size() == suffix.size() || name[name.size() - suffix.size() - 1] == '.';
}

bool isPort(std::string_view digits) {
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool AllowedHost(std::string_view host, const std::vector<std::string>& ownNames) {
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return false;
        return boost::urls::parse_ipv6_address(host.substr(1, close - 1)).has_value();
    }
    std::string_view name = host.substr(0, host.find(':'));
    if (name.size() < host.size() && !isPort(host.substr(name.size() + 1))) return false;
    if (boost::urls::parse_ipv4_address(name).has_value()) return true;
    if (!isDomainName(name)) return false;
    if (name.find('.') == std::string_view::npos) return true;
    for (std::string_view suffix : kLocalSuffixes)
        if (underSuffix(name, suffix)) return true;
    for (const std::string& own : ownNames)
        if (common::EqualsIgnoreCase(name, own)) return true;
    return false;
}

http::RequestGuard HostGuard(std::vector<std::string> ownNames) {
    auto names = std::make_shared<const std::vector<std::string>>(std::move(ownNames));
    // Each guard's own number, for the cache below: an address could be a
    // later guard's with other names.
    static std::atomic<std::uint64_t> guards{0};
    const std::uint64_t id = ++guards;
    http::RequestGuard guard;
    // Without Host (HTTP/1.0) or with an empty one, no name was asked for.
    guard.admit = [names, id](const http::Context& ctx) {
        auto host = ctx.Header("Host");
        if (!host || host->empty()) return true;
        // A connection's requests, and most of a loop's, name the same host:
        // the last one admitted on this thread is taken without parsing it.
        struct Admitted {
            std::uint64_t guard = 0;
            std::string host;
        };
        thread_local Admitted last;
        if (last.guard == id && last.host == *host) return true;
        if (!AllowedHost(*host, *names)) return false;
        last.guard = id;
        last.host.assign(*host);
        return true;
    };
    guard.refuse = [](http::Context& ctx) {
        ctx.SetStatus(403);
        ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
        ctx.SetHeader("X-Content-Type-Options", "nosniff");
        ctx.Write(kHostRefused);
    };
    return guard;
}

http::RequestGuard HostGuardForThisHost() {
    std::error_code ec;
    std::vector<std::string> names = platform::HostNames(ec);
    return HostGuard(ec ? std::vector<std::string>{} : std::move(names));
}

}  // namespace vandrel::routes
