// Percent-coding of request paths and the text forms the engine writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vandrel::http {

struct SplitTarget {
    std::string path;       // percent-decoded
    std::string raw_query;  // after the first "?", as received
};

// Splits and decodes a request target (origin form, absolute form or "*").
// Nothing when the target is malformed (a bad percent escape, say).
std::optional<SplitTarget> split_target(std::string_view target);

// A path in its percent-encoded form: letters, digits, "-_.~$&+,/:;=@" stay.
std::string escape_path(std::string_view path);

// Every byte outside printable ASCII as %XX.
std::string hex_escape_non_ascii(std::string_view s);

// &, <, >, " and ' as &amp; &lt; &gt; &#34; &#39;.
std::string html_escape(std::string_view s);

// "/"-only lexical cleaning that keeps a trailing "/".
std::string clean_keep_trailing_slash(std::string_view p);

}  // namespace vandrel::http
