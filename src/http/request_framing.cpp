#include "http/request_framing.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace vandrel::http {
namespace {

constexpr std::string_view kOptionalSpace = " \t";

// The codings of every Transfer-Encoding field in order, empty list elements
// left out (RFC 9110 section 5.6.1); nothing without such a field.
std::optional<std::vector<std::string_view>> transferCodings(const Parser& parser) {
    std::optional<std::vector<std::string_view>> codings;
    for (const auto& [name, value] : parser.fields) {
        if (!EqualsIgnoreCase(name, "Transfer-Encoding")) continue;
        if (!codings) codings.emplace();
        std::string_view rest = value;
        while (!rest.empty()) {
            std::size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            std::size_t first = item.find_first_not_of(kOptionalSpace);
            if (first == std::string_view::npos) continue;
            codings->push_back(item.substr(first, item.find_last_not_of(kOptionalSpace) - first + 1));
        }
    }
    return codings;
}

}  // namespace

int RequestFramingRefusal(const Parser& parser) {
    const auto found = transferCodings(parser);
    if (!found) return 0;
    const std::vector<std::string_view>& codings = *found;
    // An HTTP/1.0 message with Transfer-Encoding has faulty framing, even
    // with a Content-Length (section 6.1).
    if (parser.version < 11) return 400;
    // Both fields at once: a request meant to be read two ways (section 6.3).
    if (parser.Find("Content-Length")) return 400;
    // Without chunked as the final coding the length cannot be known
    // (section 6.3), and chunked may be applied only once (section 7).
    if (codings.empty() || !EqualsIgnoreCase(codings.back(), "chunked")) return 400;
    for (std::size_t i = 0; i + 1 < codings.size(); ++i)
        if (EqualsIgnoreCase(codings[i], "chunked")) return 400;
    // Any coding under the chunked one would reach handlers still encoded.
    if (codings.size() > 1) return 501;
    // The parser must read the body the same way, or what it takes for the
    // end of the body is not the end.
    return parser.chunked() ? 0 : 400;
}

}  // namespace vandrel::http
