// The query decoder and the decimal parser on arbitrary bytes: no crash, and
// a decoded pair never holds what a decoder must have consumed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    auto q = vandrel::api::Query::Parse(raw);
    std::size_t pairs = 0;
    for (const auto& [name, value] : q.Pairs()) {
        // Decoding never lengthens; the pair's source was at most the whole query.
        if (name.size() + value.size() > raw.size()) std::abort();
        if (q.Get(name).has_value() == false) std::abort();
        ++pairs;
    }
    if (pairs > raw.size()) std::abort();

    if (auto n = vandrel::api::ParseDecimal(raw)) {
        // Round trip: the value prints back to the digits given, less sign and zeros.
        std::string_view digits = raw;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
        while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
        std::string printed = std::to_string(*n);
        if (!printed.empty() && printed[0] == '-') printed.erase(0, 1);
        if (printed != digits) std::abort();
    }
    return 0;
}
