#include "common/escape.hpp"

#include <cctype>

#include "common/ascii.hpp"

namespace vandrel::common {

std::string EscapePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        bool keep =
            std::isalnum(c) || std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
        if (c >= 0x80) keep = false;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HexDigit(c >> 4, true);
            out += HexDigit(c, true);
        }
    }
    return out;
}

std::string HtmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace vandrel::common
