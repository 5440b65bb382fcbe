#include "files/content_type.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "platform/content_types.hpp"

namespace vandrel::files {
namespace {

// The search starts at the first ";", so only the parameters count, and in any letter case.
bool hasCharset(std::string_view type) {
    auto lower = common::Lowered(type);
    auto semi = lower.find(';');
    return semi != std::string::npos && lower.find("charset=", semi) != std::string::npos;
}

std::string normaliseHostType(std::string type) {
    if (type.starts_with("text/") && !hasCharset(type)) type += "; charset=utf-8";
    return type;
}

// Spellings that differ only in case keep separate `exact` entries but share one `lower` entry,
// where the last one written stays.
void setRow(ContentTypeTable& t, const std::string& ext, const std::string& type) {
    t.exact[ext] = type;
    t.lower[common::Lowered(ext)] = type;
}

}  // namespace

const std::string& ContentTypeTable::Lookup(std::string_view ext) const {
    static const std::string none;
    if (ext.empty()) return none;
    if (auto it = exact.find(std::string(ext)); it != exact.end()) return it->second;
    if (auto it = lower.find(common::Lowered(ext)); it != lower.end()) return it->second;
    return none;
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

// Split by hand rather than through streams: the host's list has some 2,000
// lines, and the program reads it while it starts.
TypeRows ParseMimeTypes(std::string_view text) {
    TypeRows rows;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        std::string_view type;
        for (bool first = true;; first = false) {
            std::size_t at = 0;
            while (at < line.size() && blank(line[at])) ++at;
            line.remove_prefix(at);
            if (line.empty() || line.front() == '#') break;
            std::size_t len = 0;
            while (len < line.size() && !blank(line[len])) ++len;
            if (first) {
                type = line.substr(0, len);
            } else {
                std::string ext;
                ext.reserve(len + 1);
                ext += '.';
                ext += line.substr(0, len);
                rows.emplace_back(std::move(ext), std::string(type));
            }
            line.remove_prefix(len);
        }
    }
    return rows;
}

ContentTypeTable BuildContentTypeTable(const TypeRows& host, bool hostWins) {
    ContentTypeTable t;
    for (const auto& [ext, type] : BuiltinTypes()) setRow(t, ext, type);
    for (const auto& [ext, raw_type] : host) {
        // The size test comes first to keep front() valid; it also drops a lone ".".
        if (ext.size() < 2 || ext.front() != '.' || raw_type.empty()) continue;
        // Some hosts register scripts as plain text, which browsers refuse
        // to run under "X-Content-Type-Options: nosniff".
        if (common::Lowered(ext) == ".js" && (raw_type == "text/plain" || raw_type == "text/plain; charset=utf-8"))
            continue;
        // Earlier host rows count here too, so the first registration of a new extension stays.
        if (!hostWins && t.lower.contains(common::Lowered(ext))) continue;
        setRow(t, ext, normaliseHostType(raw_type));
    }
    return t;
}

// "a.tar.gz" gives ".gz"; "v1.2/readme" gives nothing, because its last "." lies before the "/".
// The result is a view into `name` and must not outlive its text.
std::string_view ExtensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    auto slash = name.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) return {};
    return name.substr(dot);
}

const std::string& TypeByExtension(std::string_view ext) {
    static const ContentTypeTable table = [] {
        platform::ContentTypeRegistrations host = platform::HostContentTypes();
        TypeRows rows = std::move(host.rows);
        for (auto& row : ParseMimeTypes(host.mimeTypesText)) rows.push_back(std::move(row));
        return BuildContentTypeTable(rows, host.hostWins);
    }();
    return table.Lookup(ext);
}

}  // namespace vandrel::files
