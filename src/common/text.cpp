#include "common/text.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "common/ascii.hpp"

namespace vandrel::common {
namespace {

// Non-printable code points beyond the controls: spacing and format
// characters (Unicode categories Z and Cf, the plain blank excepted).
constexpr std::array<std::pair<char32_t, char32_t>, 24> kUnprintable{{
    {0xA0, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
    {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
}};

bool printable(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r < 0x7F;
    if (r <= 0x9F) return false;                                               // C1 controls
    if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return false;            // private use
    // The mask finds the last two code points of every plane: 0x1FFFE & 0xFFFE and 0x1FFFF &
    // 0xFFFE both give 0xFFFE.
    if ((r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE) return false;  // noncharacters
    if (r >= 0x40000 && r <= 0xDFFFF) return false;                            // unassigned planes
    for (auto [lo, hi] : kUnprintable)
        if (r >= lo && r <= hi) return false;
    return true;
}

}  // namespace

// `s` must not be empty, since its first byte is read unchecked. On a return of 0, `r` may hold a
// half-built value. Example: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC, and the length is
// 3.
std::size_t DecodeUtf8(std::string_view s, char32_t& r) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // The bound is tested first, so a sequence cut off by the end of the text fails instead of
    // reading past it.
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80) {
        r = c;
        return 1;
    }
    std::size_t n = 0;
    char32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, r = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, r = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, r = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        if (!cont(i)) return 0;
        r = (r << 6) | (b(i) & 0x3F);
    }
    // `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    return n;
}

namespace {

void appendHex(std::string& out, std::uint32_t v, int digits) {
    // Highest digit first: four digits use shifts 12, 8, 4 and 0.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HexDigit(v >> shift);
}

}  // namespace

std::string Quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendQuoted(out, text);
    return out;
}

void AppendQuoted(std::string& out, std::string_view text) {
    // Printable ASCII other than " and \ stands for itself: taken in runs,
    // as a log line's path is mostly that.
    auto plain = [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; };
    out += '"';
    while (!text.empty()) {
        std::size_t run = 0;
        while (run < text.size() && plain(text[run])) ++run;
        if (run > 0) {
            out.append(text.substr(0, run));
            text.remove_prefix(run);
            continue;
        }
        char32_t r = 0;
        std::size_t width = DecodeUtf8(text, r);
        if (width == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[0]), 2);
            text.remove_prefix(1);
            continue;
        }
        if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else if (printable(r)) {
            out.append(text.substr(0, width));
        } else {
            switch (r) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (r < 0x20 || r == 0x7F) {
                        out += "\\x";
                        appendHex(out, r, 2);
                    } else if (r < 0x10000) {
                        out += "\\u";
                        appendHex(out, r, 4);
                    } else {
                        out += "\\U";
                        appendHex(out, r, 8);
                    }
            }
        }
        text.remove_prefix(width);
    }
    out += '"';
}

}  // namespace vandrel::common
