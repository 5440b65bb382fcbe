// HTTP dates (RFC 9110, section 5.6.7), for the engine's Date field and the
// responder's Last-Modified and conditional requests alike.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel::common {

using Seconds = std::chrono::sys_seconds;
using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// A time cut down to whole seconds (towards the past).
Seconds WholeSeconds(Time t);

// IMF-fixdate in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(Time t);

// Any of the three forms a recipient must accept: IMF-fixdate, the obsolete
// RFC 850 form and the asctime() form. Nothing for anything else.
std::optional<Seconds> ParseHttpDate(std::string_view s);

}  // namespace vandrel::common
