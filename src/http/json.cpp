/*
 * Turns a Value tree into compact JSON text and writes it as a response body. Encode walks the
 * tree recursively and appends to one string owned by the caller, so nested arrays and objects are
 * written in place. Text values and object keys both pass through EncodeString, which also
 * replaces malformed UTF-8. Answer sets the status and header before it writes.
 */
#include "http/json.hpp"

#include <type_traits>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "http/http.hpp"

namespace vandrel::http::json {
namespace {

// Gives the byte length of the UTF-8 sequence at i, where the caller takes 0 as malformed; the
// decoded code point is dropped.
std::size_t utf8Sequence(std::string_view s, std::size_t i) {
    char32_t r;
    return common::DecodeUtf8(s.substr(i), r);
}

}  // namespace

void EncodeString(std::string_view s, std::string& out) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                // Escaped so the text is safe inside HTML.
                case '<':
                case '>':
                case '&':
                    out += "\\u00";
                    // For '<' (0x3C) the shift gives 3; the second call passes the whole byte, so
                    // it counts on HexDigit using the low four bits alone.
                    out += common::HexDigit(c >> 4);
                    out += common::HexDigit(c);
                    break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += common::HexDigit(c >> 4);
                        out += common::HexDigit(c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        std::size_t len = utf8Sequence(s, i);
        if (len == 0) {
            // One bad byte gives one replacement character, and moving on by a single byte keeps a
            // valid character that follows it.
            out += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 end lines in JavaScript.
        if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
            // The 0xFE mask lets both last bytes, 0xA8 and 0xA9, through the test, so they are
            // told apart here.
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out += '"';
}

void Encode(const Value& value, std::string& out) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                EncodeString(v, out);
            } else if constexpr (std::is_same_v<T, Array>) {
                out += '[';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out += ',';
                    Encode(v[i], out);
                }
                out += ']';
            } else {  // Object (sorted by key) and Record (declaration order)
                out += '{';
                bool first = true;
                // A Record may hold a key twice and then both pairs are written; an Object, being
                // a map, cannot.
                for (const auto& [key, val] : v) {
                    if (!first) out += ',';
                    first = false;
                    EncodeString(key, out);
                    out += ':';
                    Encode(val, out);
                }
                out += '}';
            }
        },
        value.v);
}

std::string Encode(const Value& value) {
    std::string out;
    Encode(value, out);
    return out;
}

Value Message(std::string text) { return Object{{"msg", Value(std::move(text))}}; }

void Answer(Context& ctx, int status, const Value& value) {
    ctx.SetStatus(status);
    if (!ctx.ResponseHeader("Content-Type")) ctx.SetHeader("Content-Type", "application/json; charset=utf-8");
    // HTTP allows no body with these statuses, so the value is not even encoded, though the status
    // and Content-Type are set by now.
    if (status < 200 || status == 204 || status == 304) return;
    ctx.Write(Encode(value));
}

}  // namespace vandrel::http::json
