// Media types, dispositions and their parameters, and the form's boundary.
#include <algorithm>
#include <cstdint>

#include "common/ascii.hpp"
#include "multipart/multipart.hpp"

namespace vandrel::multipart {
namespace {

using common::EqualsIgnoreCase;
using common::HexValue;
using common::IsSpaceOrTab;
using common::IsTokenChar;
using common::Lowered;

// RFC 2045 section 5.1.
bool isTspecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }

// Unquoted parameter values: tokens, plus raw non-ASCII bytes, which some
// clients put into an unquoted filename.
bool isValueChar(char c) { return IsTokenChar(c) || static_cast<unsigned char>(c) >= 0x80; }

void skipWhite(std::string_view& s) {
    while (!s.empty() && IsSpaceOrTab(s.front())) s.remove_prefix(1);
}

// Splits the longest run that pred accepts off the front of s. The result views the same text as
// s, and is empty when the first character already fails, which ParseMediaType takes as a missing
// token.
std::string_view takeWhile(std::string_view& s, bool (*pred)(char)) {
    std::size_t n = 0;
    while (n < s.size() && pred(s[n])) ++n;
    std::string_view out = s.substr(0, n);
    s.remove_prefix(n);
    return out;
}

// A quoted-string whose opening quote has been seen. A backslash escapes only
// a special character: some clients send Windows paths with bare backslashes
// ("C:\dir\a.txt"), and an escape before a letter is never sent on purpose.
bool takeQuoted(std::string_view& s, std::string& out) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            // Skips the closing quote too, so parsing resumes at whatever follows the value.
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == '\r' || c == '\n') return false;
        // So \" yields a bare quote without ending the value, while in \d the backslash falls
        // through and is kept.
        if (c == '\\' && i + 1 < s.size() && isTspecial(s[i + 1])) {
            out.push_back(s[++i]);
            continue;
        }
        out.push_back(c);
    }
    return false;
}

// Appends to out, so that continuation sections can be decoded one after another into one string.
// After a bad escape out holds a partial result, which the callers drop.
bool percentDecode(std::string_view in, std::string& out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        // Both hex digits must be there: for "%4" i is 0 and the size 2, so the escape is refused
        // before in[2] is read.
        if (i + 2 >= in.size()) return false;
        int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// Decoded bytes in `charset` to UTF-8; false for a charset we do not know.
bool toUtf8(std::string_view charset, std::string& bytes) {
    // ASCII is a subset of UTF-8, so in both cases the bytes stay as they are.
    if (EqualsIgnoreCase(charset, "utf-8") || EqualsIgnoreCase(charset, "us-ascii")) return true;
    if (EqualsIgnoreCase(charset, "iso-8859-1")) {
        std::string out;
        for (char c : bytes) {
            auto u = static_cast<unsigned char>(c);
            if (u < 0x80) {
                out.push_back(c);
            } else {
                // Latin-1 codes equal the Unicode code points, and those from 0x80 up take two
                // bytes: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
                out.push_back(static_cast<char>(0xC0 | (u >> 6)));
                out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
            }
        }
        bytes = std::move(out);
        return true;
    }
    return false;
}

// charset'language'value-chars (RFC 5987 section 3.2): the charset and the
// still-encoded rest.
bool splitExtValue(std::string_view v, std::string_view& charset, std::string_view& rest) {
    // UTF-8'en'a%20b gives the charset UTF-8 and the rest a%20b. The language is dropped but may
    // be empty; both quotes are required, and further ones stay in the rest.
    std::size_t q1 = v.find('\'');
    if (q1 == std::string_view::npos) return false;
    std::size_t q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return false;
    charset = v.substr(0, q1);
    rest = v.substr(q2 + 1);
    return !charset.empty();
}

// Parses "N" or "N*" after "name*"; N without leading zeros (RFC 2231 section 3).
bool sectionNumber(std::string_view s, unsigned& n, bool& encoded) {
    encoded = !s.empty() && s.back() == '*';
    if (encoded) s.remove_suffix(1);
    // Four digits keep n at 9999 or less, so the sum below cannot overflow. Refusing "01" keeps it
    // from landing on the same section as "1".
    if (s.empty() || s.size() > 4 || (s.size() > 1 && s[0] == '0')) return false;
    n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// Applies RFC 2231: "name*" (an extended value) wins over "name*0", "name*1"...
// (continuations), which win over a plain "name".
std::map<std::string, std::string> resolveExtended(const std::map<std::string, std::string>& raw) {
    std::map<std::string, std::string> out;
    // Keyed by section number, so the order in which the header lists the sections does not
    // matter.
    std::map<std::string, std::map<unsigned, std::pair<bool, std::string>>> sections;
    std::map<std::string, std::string> extended;

    for (const auto& [key, value] : raw) {
        std::size_t star = key.find('*');
        if (star == std::string::npos) {
            out.emplace(key, value);
            continue;
        }
        std::string base = key.substr(0, star);
        std::string_view suffix = std::string_view(key).substr(star + 1);
        if (suffix.empty()) {
            std::string_view charset, rest;
            std::string decoded;
            // A value that cannot be decoded is left out, so a continuation or plain value of the
            // same name still counts.
            if (splitExtValue(value, charset, rest) && percentDecode(rest, decoded) && toUtf8(charset, decoded))
                extended[base] = std::move(decoded);
            continue;
        }
        unsigned n = 0;
        bool encoded = false;
        if (sectionNumber(suffix, n, encoded)) sections[base][n] = {encoded, value};
    }

    for (const auto& [base, parts] : sections) {
        std::string joined, charset;
        bool ok = true;
        for (unsigned n = 0;; ++n) {
            auto it = parts.find(n);
            // The first missing number ends the value: of sections 0, 1 and 3, the last is
            // ignored.
            if (it == parts.end()) break;
            auto [encoded, value] = it->second;
            std::string_view v = value;
            if (encoded) {
                // Only section 0 carries the charset and language; later encoded sections hold
                // nothing but percent-encoded text.
                if (n == 0) {
                    std::string_view cs, rest;
                    if (!splitExtValue(v, cs, rest)) {
                        ok = false;
                        break;
                    }
                    charset = std::string(cs);
                    v = rest;
                }
                if (!percentDecode(v, joined)) {
                    ok = false;
                    break;
                }
            } else {
                joined.append(v);
            }
        }
        // Without a section 0 the loop stops at once with ok still true, and the empty string
        // would replace a plain value.
        if (!ok || parts.find(0) == parts.end()) continue;
        // The charset applies to the joined text, unencoded sections included. It is empty when
        // section 0 was not encoded, and the bytes then go through unconverted.
        if (!charset.empty() && !toUtf8(charset, joined)) continue;
        out[base] = std::move(joined);
    }

    // Runs last, so these overwrite what the two weaker forms left in out.
    for (auto& [base, value] : extended) out[base] = std::move(value);
    return out;
}

// RFC 2046 section 5.1.1: 1 to 70 bchars, not ending in a space.
bool validBoundary(std::string_view b) {
    // The accepted characters include no CR, which Parser relies on when a partial match fails and
    // it hands the held-back bytes on as content.
    if (b.empty() || b.size() > 70 || b.back() == ' ') return false;
    for (char c : b) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && std::string_view("'()+_,-./:=? ").find(c) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

const std::string* MediaType::Param(std::string_view name) const {
    // Keys are stored in lower case, so the name is lowered to match. The returned pointer refers
    // into params and must not outlive this MediaType.
    auto it = params.find(Lowered(name));
    return it == params.end() ? nullptr : &it->second;
}

// Eats s from the left: the type, an optional subtype, then the parameters, which resolveExtended
// folds together at the end. A syntax error anywhere gives up the whole value, not just the
// parameter it occurs in.
std::optional<MediaType> ParseMediaType(std::string_view s) {
    MediaType mt;
    skipWhite(s);
    std::string_view type = takeWhile(s, IsTokenChar);
    if (type.empty()) return std::nullopt;
    mt.type = Lowered(type);
    // The subtype is optional because dispositions such as form-data are parsed here as well.
    if (!s.empty() && s.front() == '/') {
        s.remove_prefix(1);
        std::string_view sub = takeWhile(s, IsTokenChar);
        if (sub.empty()) return std::nullopt;
        mt.type += '/';
        mt.type += Lowered(sub);
    }

    // Keys keep their "*" suffix at this stage, so filename and filename* are separate entries and
    // do not count as duplicates.
    std::map<std::string, std::string> raw;
    for (;;) {
        skipWhite(s);
        if (s.empty()) break;
        if (s.front() != ';') return std::nullopt;
        s.remove_prefix(1);
        skipWhite(s);
        if (s.empty() || s.front() == ';') continue;  // stray separators are harmless
        std::string_view name = takeWhile(s, IsTokenChar);
        if (name.empty()) return std::nullopt;
        skipWhite(s);
        if (s.empty() || s.front() != '=') return std::nullopt;
        s.remove_prefix(1);
        skipWhite(s);
        std::string value;
        if (!s.empty() && s.front() == '"') {
            s.remove_prefix(1);
            if (!takeQuoted(s, value)) return std::nullopt;
        } else {
            std::string_view v = takeWhile(s, isValueChar);
            // An unquoted value needs at least one character, while a quoted one may be empty.
            if (v.empty()) return std::nullopt;
            value = std::string(v);
        }
        // Two values for one name leave no safe choice between them.
        if (!raw.emplace(Lowered(name), std::move(value)).second) return std::nullopt;
    }
    mt.params = resolveExtended(raw);
    return mt;
}

// Writes boundary only on success; on an error the caller's string is left untouched.
std::error_code BoundaryFromContentType(std::optional<std::string_view> contentType, std::string& boundary) {
    if (!contentType) return Errc::notMultipart;
    auto mt = ParseMediaType(*contentType);
    if (!mt || mt->type != "multipart/form-data") return Errc::notMultipart;
    const std::string* b = mt->Param("boundary");
    // A quoted empty boundary counts as missing, not as invalid.
    if (!b || b->empty()) return Errc::noBoundary;
    if (!validBoundary(*b)) return Errc::invalidBoundary;
    boundary = *b;
    return {};
}

}  // namespace vandrel::multipart
