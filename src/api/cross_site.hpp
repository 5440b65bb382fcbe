// The guard of the handlers that change the data directory: a page of
// another web site may make the visitor's browser post a form here (no
// preflight asks first), so such requests are refused before their body is
// read. Clients that are not browsers send no Origin and pass.
#pragma once

#include <optional>
#include <string_view>

namespace vandrel::api {

// The text of the 403 answer.
inline constexpr const char* kCrossSiteRefused = "cross-site request refused";

// True when a request must be refused: its Origin does not name "http" with
// the host and port of its Host (compared case-insensitively, port 80 when
// absent; "null" and anything malformed never match), or, without Origin,
// its Sec-Fetch-Site is "cross-site".
bool IsCrossSite(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                 std::optional<std::string_view> fetchSite);

}  // namespace vandrel::api
