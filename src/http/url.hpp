// Request targets split and decoded, and the text forms the engine writes
// (the escapes it shares with the listing are in common/escape.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vandrel::http {

struct SplitTarget {
    std::string path;      // percent-decoded
    std::string rawQuery;  // after the first "?", as received
};

// Splits and decodes a request target (origin form, absolute form or "*").
// Nothing when the target is malformed (a bad percent escape, say).
std::optional<SplitTarget> SplitRequestTarget(std::string_view target);

// Every byte outside printable ASCII as %XX.
std::string HexEscapeNonAscii(std::string_view s);

// "/"-only lexical cleaning that keeps a trailing "/".
std::string CleanKeepTrailingSlash(std::string_view p);

}  // namespace vandrel::http
