// Text helpers shared by every subsystem that writes outside input into a
// message: UTF-8 decoding and the double-quoted form with escapes.
#pragma once

#include <string>
#include <string_view>

namespace vandrel::common {

// Decodes one UTF-8 sequence at the start of `s` into `r`. Returns its
// length, or 0 when the first byte does not begin a valid, shortest-form
// sequence (surrogates and values above U+10FFFF are invalid).
std::size_t DecodeUtf8(std::string_view s, char32_t& r);

// `text` in double quotes: a backslash before " and \; \a \b \f \n \r \t \v;
// other ASCII controls and bytes that are not UTF-8 as \x and two hex
// digits; other unprintable characters as \u or \U escapes; printable
// characters, non-ASCII ones included, as themselves. The result never holds
// a line break, so it can stand inside one line of a log or a message.
std::string Quote(std::string_view text);
// The same, appended to `out`.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace vandrel::common
