#include "files/listing.hpp"

#include <algorithm>

namespace vandrel::files {
namespace {

bool keep_in_path(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string html_escape(std::string_view s) {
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

std::string relative_link(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size() + 2);
    // RFC 3986, section 4.2: a relative path whose first segment holds a
    // colon would be taken for a scheme.
    auto colon = name.find(':');
    if (colon != std::string_view::npos && name.substr(0, colon).find('/') == std::string_view::npos) out += "./";
    for (unsigned char c : name) {
        if (keep_in_path(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string listing_body(std::vector<DirEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    std::string out = "<pre>\n";
    for (const auto& e : entries) {
        std::string name = e.is_dir ? e.name + "/" : e.name;
        out += "<a href=\"";
        out += relative_link(name);
        out += "\">";
        out += html_escape(name);
        out += "</a>\n";
    }
    out += "</pre>\n";
    return out;
}

}  // namespace vandrel::files
