// ASCII helpers for protocol text (header fields, parameters, numbers): they
// never depend on the C locale, unlike <cctype>.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace vandrel::common {

constexpr char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string Lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ToLower(c);
    return out;
}

// Equal when each ASCII letter is taken without its case; other bytes exactly.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ToLower(x) == ToLower(y); });
}

constexpr bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// The value of a hexadecimal digit, or -1.
constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hexadecimal digit of the low four bits of `v`, lower case unless `upper`.
constexpr char HexDigit(unsigned v, bool upper = false) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    char d = kDigits[v & 0xF];
    return upper && d >= 'a' ? static_cast<char>(d - 'a' + 'A') : d;
}

// Optional white space of HTTP and MIME headers: spaces and tabs.
constexpr bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view TrimSpaceTab(std::string_view s) {
    while (!s.empty() && IsSpaceOrTab(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpaceOrTab(s.back())) s.remove_suffix(1);
    return s;
}

// A tchar of RFC 9110, section 5.6.2: visible ASCII but the delimiters.
constexpr bool IsTokenChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

}  // namespace vandrel::common
