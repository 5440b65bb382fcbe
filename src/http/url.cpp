/*
 * Splits a request target into a decoded path and an untouched query, and prepares paths for being
 * written out again. The query is cut off before decoding, so an escaped "?" stays in the path:
 * "/a%3Fb?c=%20" gives "/a?b" and "c=%20".
 */
#include "http/url.hpp"

#include <boost/url/pct_string_view.hpp>

#include "common/ascii.hpp"
#include "common/path.hpp"

namespace vandrel::http {
namespace {

// Strict: a "%" must be followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view s) {
    // Most paths escape nothing, and then there is nothing to check either.
    if (s.find('%') == std::string_view::npos) return std::string(s);
    auto pct = boost::urls::make_pct_string_view(s);
    if (!pct) return std::nullopt;
    return pct->decode();
}

}  // namespace

std::optional<SplitTarget> SplitRequestTarget(std::string_view target) {
    if (target == "*") return SplitTarget{"*", ""};
    if (common::StartsWithIgnoreCase(target, "http://") || common::StartsWithIgnoreCase(target, "https://")) {
        auto rest = target.substr(target.find("//") + 2);
        auto slash = rest.find_first_of("/?");
        if (slash == std::string_view::npos) {
            target = "/";
        } else if (rest[slash] == '?') {
            return SplitRequestTarget("/" + std::string(rest.substr(slash)));
        } else {
            target = rest.substr(slash);
        }
    }
    // Also refuses a bare "host:443", which has no leading "/".
    if (target.empty() || target[0] != '/') return std::nullopt;
    SplitTarget out;
    auto q = target.find('?');
    std::string_view rawPath = target.substr(0, q);
    if (q != std::string_view::npos) out.rawQuery = std::string(target.substr(q + 1));
    auto decoded = percentDecode(rawPath);
    if (!decoded) return std::nullopt;
    out.path = std::move(*decoded);
    return out;
}

std::string HexEscapeNonAscii(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Unsigned, since a signed char from 0x80 up would be negative and miss the test below. A "%"
    // passes unchanged, so earlier escapes are not escaped twice.
    for (unsigned char c : s) {
        if (c >= 0x80) {
            out += '%';
            out += common::HexDigit(c >> 4);
            out += common::HexDigit(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string CleanKeepTrailingSlash(std::string_view p) {
    std::string out = common::CleanSlash(p);
    // Testing the end of `out` keeps a cleaned "/" from becoming "//".
    if (!p.empty() && p.back() == '/' && (out.empty() || out.back() != '/')) out += '/';
    return out;
}

}  // namespace vandrel::http
