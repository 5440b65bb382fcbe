// Content sniffing after the WHATWG MIME Sniffing Standard, on at most the
// first 512 bytes of a body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vandrel::sniff {

// Sniffing reads no more than this many first bytes.
inline constexpr std::size_t kSniffLength = 512;

// The media type that the first bytes of a body show. Content matching no
// signature is "text/plain; charset=utf-8" when it holds no binary control
// bytes and "application/octet-stream" otherwise.
std::string DetectContentType(std::string_view data);

}  // namespace vandrel::sniff
