#include "files/content_type.hpp"

#include <algorithm>
#include <sstream>

#include "common/ascii.hpp"
#include "platform/content_types.hpp"

namespace vandrel::files {
namespace {

bool hasCharset(std::string_view type) {
    auto lower = common::Lowered(type);
    auto semi = lower.find(';');
    return semi != std::string::npos && lower.find("charset=", semi) != std::string::npos;
}

std::string normaliseHostType(std::string type) {
    if (type.starts_with("text/") && !hasCharset(type)) type += "; charset=utf-8";
    return type;
}

void setRow(ContentTypeTable& t, const std::string& ext, const std::string& type) {
    t.exact[ext] = type;
    t.lower[common::Lowered(ext)] = type;
}

}  // namespace

std::string ContentTypeTable::Lookup(std::string_view ext) const {
    if (ext.empty()) return {};
    if (auto it = exact.find(std::string(ext)); it != exact.end()) return it->second;
    if (auto it = lower.find(common::Lowered(ext)); it != lower.end()) return it->second;
    return {};
}

const TypeRows& BuiltinTypes() {
    static const TypeRows rows = {
        {".avif", "image/avif"},
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".webp", "image/webp"},
        {".xml", "text/xml; charset=utf-8"},
    };
    return rows;
}

TypeRows ParseMimeTypes(std::string_view text) {
    TypeRows rows;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, ext;
        if (!(fields >> type) || type.front() == '#') continue;
        while (fields >> ext) {
            if (ext.front() == '#') break;
            rows.emplace_back("." + ext, type);
        }
    }
    return rows;
}

ContentTypeTable BuildContentTypeTable(const TypeRows& host, bool hostWins) {
    ContentTypeTable t;
    for (const auto& [ext, type] : BuiltinTypes()) setRow(t, ext, type);
    for (const auto& [ext, raw_type] : host) {
        if (ext.size() < 2 || ext.front() != '.' || raw_type.empty()) continue;
        // Some hosts register scripts as plain text, which browsers refuse
        // to run under "X-Content-Type-Options: nosniff".
        if (common::Lowered(ext) == ".js" && (raw_type == "text/plain" || raw_type == "text/plain; charset=utf-8"))
            continue;
        if (!hostWins && t.lower.contains(common::Lowered(ext))) continue;
        setRow(t, ext, normaliseHostType(raw_type));
    }
    return t;
}

std::string_view ExtensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    auto slash = name.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) return {};
    return name.substr(dot);
}

std::string TypeByExtension(std::string_view ext) {
    static const ContentTypeTable table = [] {
        platform::ContentTypeRegistrations host = platform::HostContentTypes();
        TypeRows rows = std::move(host.rows);
        for (auto& row : ParseMimeTypes(host.mimeTypesText)) rows.push_back(std::move(row));
        return BuildContentTypeTable(rows, host.hostWins);
    }();
    return table.Lookup(ext);
}

}  // namespace vandrel::files
