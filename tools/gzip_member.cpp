#include "gzip_member.hpp"

#include <zlib.h>

#include <cstdint>
#include <limits>

namespace vandrel::tools {

namespace {

void putLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::optional<std::string> GzipMember(std::string_view data, int level) {
    // One deflate call takes a uInt of input; page files are a few MiB at most.
    if (data.size() > std::numeric_limits<uInt>::max()) return std::nullopt;

    z_stream zs{};
    // Negative window bits: raw deflate, so the header and trailer are ours.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;

    std::string out(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader);
    const std::size_t headerSize = out.size();
    out.resize(headerSize + deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + headerSize);
    zs.avail_out = static_cast<uInt>(out.size() - headerSize);
    // With an output buffer of deflateBound bytes one Z_FINISH call completes.
    const int rc = deflate(&zs, Z_FINISH);
    const std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(headerSize + produced);

    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    putLe32(out, static_cast<std::uint32_t>(crc));
    putLe32(out, static_cast<std::uint32_t>(data.size()));  // ISIZE: length modulo 2^32
    return out;
}

}  // namespace vandrel::tools
