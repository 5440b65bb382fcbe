/*
 * Finds embedded assets by path and unpacks them into fresh strings. Asset searches the sorted
 * table and runs the matching entry's reader, which hands its stored gzip bytes to bindata_read,
 * while AssetDir walks the tree instead. Both turn backslashes into slashes before they compare. A
 * failure travels as an error code inside the result, and AssetErrorText words it.
 */
#include "asset/asset.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "asset/bindata.hpp"
#include "common/text.hpp"

namespace vandrel::asset {

namespace {

std::string withSlashes(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

AssetResult failed(std::error_code ec) { return AssetResult{{}, ec}; }

}  // namespace

std::string AssetErrorText(const std::error_code& ec, std::string_view name) {
    if (ec == Errc::notFound) return "Asset " + std::string(name) + " not found";
    return "Read " + common::Quote(name) + ": " + ec.message();
}

AssetResult bindata_read(std::string_view stored, std::string_view /*asset_path*/) {
    // zlib counts input in a uInt, so a longer size would be cut when it is stored in avail_in.
    if (stored.size() > std::numeric_limits<uInt>::max())
        return failed(std::make_error_code(std::errc::file_too_large));

    z_stream zs{};
    // 16 + window bits: a gzip wrapper, header and trailer checked by zlib.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return failed(std::make_error_code(std::errc::not_enough_memory));
    // Frees zlib's state on every return below, so it may be declared only after inflateInit2 has
    // succeeded.
    struct Closer {
        z_stream* zs;
        ~Closer() { inflateEnd(zs); }
    } closer{&zs};

    // The trailer's ISIZE is the plain length of a single member: a good
    // first size for the buffer, capped in case the member is damaged.
    std::size_t hint = 4096;
    // A member has at least a 10-byte header and an 8-byte trailer. Its last four bytes are
    // little-endian: 00 10 00 00 gives 4096. An ISIZE of 0 becomes 1, since doubling an empty
    // buffer would never make room.
    if (stored.size() >= 18) {
        const auto* t = reinterpret_cast<const unsigned char*>(stored.data() + stored.size() - 4);
        const std::uint32_t isize = t[0] | (t[1] << 8) | (t[2] << 16) | (std::uint32_t{t[3]} << 24);
        hint = std::clamp<std::size_t>(isize, 1, std::size_t{16} << 20);
    }

    std::string out(hint, '\0');
    std::size_t used = 0;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    zs.avail_in = static_cast<uInt>(stored.size());
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, std::numeric_limits<uInt>::max()));
        const uInt room = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        used += room - zs.avail_out;
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) break;
            // RFC 1952 allows a series of members; what follows must be one.
            if (inflateReset(&zs) != Z_OK) return failed(Errc::corrupt);
            continue;
        }
        if (rc == Z_OK) continue;
        // With no input left and room to spare, only missing data can have stopped zlib; an empty
        // input ends here too.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && zs.avail_out > 0) return failed(Errc::truncated);
        if (rc == Z_BUF_ERROR) continue;  // out of room: grow and go on
        if (rc == Z_MEM_ERROR) return failed(std::make_error_code(std::errc::not_enough_memory));
        return failed(Errc::corrupt);
    }
    out.resize(used);
    return AssetResult{std::move(out), {}};
}

AssetResult Asset(std::string_view name) {
    const std::string path = withSlashes(name);
    // The search relies on the table being sorted bytewise by path. It yields the first entry not
    // below path, so equality still has to be checked.
    const auto it = std::lower_bound(_bindata.begin(), _bindata.end(), path,
                                     [](const BindataEntry& e, const std::string& p) { return e.path < p; });
    if (it != _bindata.end() && it->path == path) return it->read();
    return failed(Errc::notFound);
}

DirResult AssetDir(std::string_view name) {
    const _bintree_t* node = &_bintree;
    if (!name.empty()) {
        const std::string path = withSlashes(name);
        std::string_view rest = path;
        // Each turn follows one component; without a slash, npos makes part the whole rest. Since
        // the root's children carry full paths, "dist/a.js" looks for "dist" and fails.
        for (;;) {
            const std::size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            const auto child = std::find_if(node->Children.begin(), node->Children.end(),
                                            [&](const _bintree_child& c) { return c.name == part; });
            if (child == node->Children.end()) return DirResult{{}, Errc::notFound};
            node = child->node;
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
    }
    // A node with a reader is an asset, not a directory.
    if (node->Func != nullptr) return DirResult{{}, Errc::notFound};
    DirResult result;
    for (const _bintree_child& c : node->Children) result.names.emplace_back(c.name);
    return result;
}

}  // namespace vandrel::asset
