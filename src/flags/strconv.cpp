// Number reading and quoting for the parser's values and messages.
#include "flags/flags.hpp"

#include <limits>

#include "common/ascii.hpp"

namespace vandrel::flags {

namespace {

// Underscores may stand only between digits, or between a base prefix and a
// digit; never first, last or doubled.
bool underscoresOk(std::string_view s) {
    char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    std::size_t i = 0;
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (common::ToLower(s[1]) == 'b' || common::ToLower(s[1]) == 'o' || common::ToLower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = common::ToLower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && common::ToLower(c) >= 'a' && common::ToLower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

}  // namespace

std::int64_t ParseInt64(std::string_view text, std::error_code& ec) {
    ec.clear();
    auto refuse = [&ec](Errc why) {
        ec = why;
        return std::int64_t{0};
    };
    std::string_view s = text;
    if (s.empty()) return refuse(Errc::syntax);
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return refuse(Errc::syntax);

    unsigned base = 10;
    if (s[0] == '0') {
        if (s.size() >= 3 && common::ToLower(s[1]) == 'b') {
            base = 2, s.remove_prefix(2);
        } else if (s.size() >= 3 && common::ToLower(s[1]) == 'o') {
            base = 8, s.remove_prefix(2);
        } else if (s.size() >= 3 && common::ToLower(s[1]) == 'x') {
            base = 16, s.remove_prefix(2);
        } else {
            base = 8, s.remove_prefix(1);  // "0" alone is zero
        }
    }

    // The whole text is checked before the size, so a malformed number is a
    // parse error even when its digits would overflow.
    std::uint64_t n = 0;
    bool overflow = false, underscores = false;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : s) {
        unsigned d = 0;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (common::ToLower(c) >= 'a' && common::ToLower(c) <= 'z') {
            d = static_cast<unsigned>(common::ToLower(c) - 'a') + 10;
        } else {
            return refuse(Errc::syntax);
        }
        if (d >= base) return refuse(Errc::syntax);
        if (overflow) continue;
        if (n > (kMax - d) / base) {
            overflow = true;
            continue;
        }
        n = n * base + d;
    }
    if (underscores && !underscoresOk(text)) return refuse(Errc::syntax);

    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    if (overflow || (!negative && n >= kLimit) || (negative && n > kLimit)) return refuse(Errc::range);
    return negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
}

}  // namespace vandrel::flags
