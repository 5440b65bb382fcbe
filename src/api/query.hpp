// Decoding of a URL query string in the usual form encoding, and the strict
// decimal numbers that the API accepts as parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vandrel::api {

class Query {
public:
    // "&" separates pairs, the first "=" splits name from value, "+" is a
    // space and %XX escapes are decoded. A pair holding a raw ";" or a
    // malformed escape is dropped, as if it had not been sent.
    static Query Parse(std::string_view raw);

    // The first value given for `name`; present also when empty or sent
    // without "=". nullopt when the name does not occur.
    std::optional<std::string_view> Get(std::string_view name) const&;
    // The answer points into the Query: not on a temporary.
    std::optional<std::string_view> get(std::string_view name) const&& = delete;

    const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// Decodes one query component; false on a malformed percent escape.
bool UnescapeQueryComponent(std::string_view in, std::string& out);

// An optional "+" or "-" and one or more ASCII digits, nothing else, within
// the signed 64-bit range (leading zeros allowed).
std::optional<std::int64_t> ParseDecimal(std::string_view text);

}  // namespace vandrel::api
