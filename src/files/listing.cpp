#include "files/listing.hpp"

#include <algorithm>

#include "common/escape.hpp"

namespace vandrel::files {
std::string RelativeLink(std::string_view name) {
    // RFC 3986, section 4.2: a relative path whose first segment holds a
    // colon would be taken for a scheme.
    auto colon = name.find(':');
    bool dot = colon != std::string_view::npos && name.substr(0, colon).find('/') == std::string_view::npos;
    return (dot ? "./" : "") + common::EscapePath(name);
}

std::string ListingBody(std::vector<DirEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    std::string out = "<pre>\n";
    for (const auto& e : entries) {
        std::string name = e.isDir ? e.name + "/" : e.name;
        out += "<a href=\"";
        out += RelativeLink(name);
        out += "\">";
        out += common::HtmlEscape(name);
        out += "</a>\n";
    }
    out += "</pre>\n";
    return out;
}

}  // namespace vandrel::files
