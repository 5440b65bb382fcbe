/*
 * Reduces names sent by clients to one element and judges the result. Reduction alone is not
 * enough: both handlers pass its result through IsEntryName before using it.
 */
#include "api/names.hpp"

namespace vandrel::api {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string UploadName(std::string_view name) {
    if (name.size() >= 2 && isLetter(name[0]) && name[1] == ':') name.remove_prefix(2);
    bool hadSeparator = false;
    while (!name.empty() && isSeparator(name.back())) {
        name.remove_suffix(1);
        hadSeparator = true;
    }
    if (name.empty()) return hadSeparator ? "/" : ".";
    std::size_t last = name.find_last_of("/\\");
    if (last != std::string_view::npos) name.remove_prefix(last + 1);
    return std::string(name);
}

std::string DeleteName(std::string_view value) {
    // Unlike UploadName, trailing separators are not stripped first: "a/" becomes empty, which
    // IsEntryName refuses.
    std::size_t last = value.find_last_of("/\\");
    if (last != std::string_view::npos) value.remove_prefix(last + 1);
    return std::string(value);
}

bool IsEntryName(std::string_view name) {
    // The explicit length 3 keeps the NUL in the set; a plain C string would end before it.
    constexpr std::string_view kForbidden("/\\\0", 3);
    return !name.empty() && name != "." && name != ".." && name.find_first_of(kForbidden) == std::string_view::npos;
}

}  // namespace vandrel::api
