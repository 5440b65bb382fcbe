#include "files/content_type.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vandrel::files {
namespace {

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool hasCharset(std::string_view type) {
    auto lower = asciiLower(type);
    auto semi = lower.find(';');
    return semi != std::string::npos && lower.find("charset=", semi) != std::string::npos;
}

std::string normaliseHostType(std::string type) {
    if (type.starts_with("text/") && !hasCharset(type)) type += "; charset=utf-8";
    return type;
}

void setRow(ContentTypeTable& t, const std::string& ext, const std::string& type) {
    t.exact[ext] = type;
    t.lower[asciiLower(ext)] = type;
}

#ifdef _WIN32
// The "Content Type" value of every ".ext" key under HKEY_CLASSES_ROOT.
TypeRows host_types() {
    TypeRows rows;
    HKEY root = HKEY_CLASSES_ROOT;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD len = 256;
        LONG rc = RegEnumKeyExW(root, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || len == 0 || name[0] != L'.') continue;
        wchar_t value[256];
        DWORD size = sizeof value;
        if (RegGetValueW(root, name, L"Content Type", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
            continue;
        auto narrow = [](const wchar_t* w) {
            int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
            std::string s(n > 0 ? n - 1 : 0, '\0');
            if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
            return s;
        };
        rows.emplace_back(narrow(name), narrow(value));
    }
    return rows;
}
#else
// Other hosts keep their registrations in a mime.types file; a host without
// one simply adds nothing.
TypeRows hostTypes() {
    std::ifstream in("/etc/mime.types");
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMimeTypes(text.str());
}
#endif

}  // namespace

std::string ContentTypeTable::Lookup(std::string_view ext) const {
    if (ext.empty()) return {};
    if (auto it = exact.find(std::string(ext)); it != exact.end()) return it->second;
    if (auto it = lower.find(asciiLower(ext)); it != lower.end()) return it->second;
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
        if (asciiLower(ext) == ".js" && (raw_type == "text/plain" || raw_type == "text/plain; charset=utf-8")) continue;
        if (!hostWins && t.lower.contains(asciiLower(ext))) continue;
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
#ifdef _WIN32
    constexpr bool kHostWins = true;  // the registry is the host's word
#else
    // A mime.types file only fills in what the built-in rows leave open: the
    // page's own types must not change with the host's packages.
    constexpr bool kHostWins = false;
#endif
    static const ContentTypeTable table = BuildContentTypeTable(hostTypes(), kHostWins);
    return table.Lookup(ext);
}

}  // namespace vandrel::files
