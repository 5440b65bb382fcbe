// Which names the server answers to. With no login, the one thing that keeps
// a web page elsewhere from reading or changing the share through a visitor's
// browser (by pointing its own name at this host's address) is the name the
// browser asked for: only names that no outside party can point at this host
// are served.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"

namespace vandrel::routes {

// The body of the 403 answer to a request under any other name.
inline constexpr std::string_view kHostRefused =
    "403 Forbidden: this host name is not allowed here. Open the address shown by the page's QR code.\n";

// True when a Host field's value (a name or an IP literal, with or without a
// port) is one of: an IPv4 literal, a bracketed IPv6 literal, localhost or a
// name under .localhost, a single-label name, a name under .local, .lan,
// .home, .home.arpa, .internal or .localdomain, or one of `ownNames` (the
// host's own names); letter case does not matter.
bool AllowedHost(std::string_view host, const std::vector<std::string>& ownNames);

// The engine's guard: a request whose Host is present, not empty and not
// allowed is answered 403 with kHostRefused. `ownNames` are the host's names.
http::RequestGuard HostGuard(std::vector<std::string> ownNames);

// HostGuard over the names the host reports now; none when it cannot tell.
http::RequestGuard HostGuardForThisHost();

}  // namespace vandrel::routes
