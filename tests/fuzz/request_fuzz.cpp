// Request targets from the wire: splitting and percent-decoding, then every
// text form the engine writes from them (log quoting, redirect targets, JSON).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/escape.hpp"
#include "common/text.hpp"
#include "http/json.hpp"
#include "http/log_format.hpp"
#include "http/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto target = vandrel::http::SplitRequestTarget(in);
    if (target) {
        std::string escaped = vandrel::common::EscapePath(target->path);
        // Escaping must round-trip through decoding.
        auto again = vandrel::http::SplitRequestTarget(escaped.empty() || escaped[0] != '/' ? "/" + escaped : escaped);
        if (!again || (escaped[0] == '/' && again->path != target->path)) __builtin_trap();
        std::string quoted = vandrel::common::Quote(target->path);
        if (quoted.find('\n') != std::string::npos) __builtin_trap();  // a log line must never split
        (void)vandrel::http::CleanKeepTrailingSlash(escaped);
        (void)vandrel::common::HtmlEscape(escaped);
    }
    std::string json = vandrel::http::json::Encode(vandrel::http::json::Value(std::string(in)));
    if (json.find('\n') != std::string::npos || json.find('<') != std::string::npos) __builtin_trap();
    return 0;
}
