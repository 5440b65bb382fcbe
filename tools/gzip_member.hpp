// One gzip member (RFC 1952) with a fixed header, so that the stored bytes of
// an asset depend on its content alone: no name, no time, no host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vandrel::tools {

// The ten header bytes: ID1 ID2, CM=8 (deflate), FLG=0, MTIME=0, XFL=0, OS=255.
inline constexpr unsigned char kGzipHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};

// Compresses `data` into one member: header, raw deflate, CRC-32 and ISIZE
// (both little-endian). Empty when zlib fails.
std::optional<std::string> GzipMember(std::string_view data, int level = 9);

}  // namespace vandrel::tools
