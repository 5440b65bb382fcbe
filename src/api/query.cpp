/*
 * Turns a raw query string into decoded name and value pairs, and number texts into integers.
 * Parse cuts the string into pairs and decodes each half; Get then searches the stored pairs in
 * order. Handlers pass the values they need as numbers to ParseDecimal.
 */
#include "api/query.hpp"

#include <limits>

#include "common/ascii.hpp"

namespace vandrel::api {
bool UnescapeQueryComponent(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Both digits must exist: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, the
            // letter A.
            if (i + 2 >= in.size()) return false;
            int hi = common::HexValue(in[i + 1]);
            int lo = common::HexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

Query Query::Parse(std::string_view raw) {
    Query q;
    while (!raw.empty()) {
        std::string_view pair = raw;
        std::size_t amp = raw.find('&');
        if (amp == std::string_view::npos) {
            raw = {};
        } else {
            pair = raw.substr(0, amp);
            raw.remove_prefix(amp + 1);
        }
        // A ";" used to be a second separator; such pairs are ambiguous, so
        // they are dropped rather than guessed at.
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        std::string_view name = pair, value;
        if (std::size_t eq = pair.find('='); eq != std::string_view::npos) {
            name = pair.substr(0, eq);
            value = pair.substr(eq + 1);
        }
        std::string n, v;
        // Decoding comes after splitting, so an escaped "&" or "=" stays data: "a=1%262" gives the
        // value "1&2".
        if (!UnescapeQueryComponent(name, n) || !UnescapeQueryComponent(value, v)) continue;
        q.pairs_.emplace_back(std::move(n), std::move(v));
    }
    return q;
}

std::optional<std::string_view> Query::Get(std::string_view name) const& {
    for (const auto& [n, v] : pairs_)
        if (n == name) return std::string_view(v);
    return std::nullopt;
}

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate toward the negative side, whose range is one larger, so
    // that INT64_MIN parses without overflow.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t acc = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        // The test precedes the multiplication, as signed overflow is undefined. With acc at
        // -922337203685477580, digit 8 passes and lands exactly on kMin, while 9 raises the bound
        // to -922337203685477579 and is refused.
        if (acc < (kMin + d) / 10) return std::nullopt;
        acc = acc * 10 - d;
    }
    if (negative) return acc;
    // The magnitude of kMin has no positive counterpart, so 9223372036854775808 parses only with a
    // minus sign.
    if (acc == kMin) return std::nullopt;
    return -acc;
}

}  // namespace vandrel::api
