// HTTP dates (RFC 9110, section 5.6.7).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_source.hpp"

namespace vandrel::files {

using Seconds = std::chrono::sys_seconds;

// A time cut down to whole seconds (towards the past).
Seconds whole_seconds(Time t);

// IMF-fixdate in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(Time t);

// Any of the three forms a recipient must accept: IMF-fixdate, the obsolete
// RFC 850 form and the asctime() form. Nothing for anything else.
std::optional<Seconds> parse_http_date(std::string_view s);

}  // namespace vandrel::files
