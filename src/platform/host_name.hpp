// The names this host gives itself, for telling requests that name this host
// from requests that name a site elsewhere.
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace vandrel::platform {

// The host's own names as it reports them: its host name (POSIX), or its DNS
// host name and, where it has a primary DNS suffix, its full DNS name
// (Windows). Never looked up in DNS. Empty with `ec` set when the host
// cannot tell.
std::vector<std::string> HostNames(std::error_code& ec);

}  // namespace vandrel::platform
