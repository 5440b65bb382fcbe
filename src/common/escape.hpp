// Text escaped for the places it is written into: a URL's path and an HTML
// page. The engine's redirects and the directory listing both need them.
#pragma once

#include <string>
#include <string_view>

namespace vandrel::common {

// A path in its percent-encoded form: letters, digits, "-_.~$&+,/:;=@" stay.
std::string EscapePath(std::string_view path);

// &, <, >, " and ' as &amp; &lt; &gt; &#34; &#39;.
std::string HtmlEscape(std::string_view s);

}  // namespace vandrel::common
