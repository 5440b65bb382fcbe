#include "asset/asset.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "asset/bindata.hpp"
#include "common/text.hpp"

namespace vandrel::asset {

namespace {

std::string quote(std::string_view s) { return common::Quote(s); }

std::string with_slashes(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::string not_found(std::string_view name) { return "Asset " + std::string(name) + " not found"; }

}  // namespace

AssetResult bindata_read(std::string_view stored, std::string_view asset_path) {
    const auto fail = [&](std::string_view why) {
        return AssetResult{{}, "Read " + quote(asset_path) + ": " + std::string(why)};
    };
    if (stored.size() > std::numeric_limits<uInt>::max()) return fail("stored member too large");

    z_stream zs{};
    // 16 + window bits: a gzip wrapper, header and trailer checked by zlib.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return fail(zs.msg ? zs.msg : "cannot start the decompressor");
    struct Closer {
        z_stream* zs;
        ~Closer() { inflateEnd(zs); }
    } closer{&zs};

    // The trailer's ISIZE is the plain length of a single member: a good
    // first size for the buffer, capped in case the member is damaged.
    std::size_t hint = 4096;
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
            if (inflateReset(&zs) != Z_OK) return fail("cannot restart the decompressor");
            continue;
        }
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && zs.avail_out > 0) return fail("unexpected end of data");
        if (rc == Z_BUF_ERROR) continue;  // out of room: grow and go on
        if (rc == Z_MEM_ERROR) return fail("out of memory");
        return fail(zs.msg ? zs.msg : "invalid compressed data");
    }
    out.resize(used);
    return AssetResult{std::move(out), {}};
}

AssetResult Asset(std::string_view name) {
    const std::string path = with_slashes(name);
    const auto it = std::lower_bound(_bindata.begin(), _bindata.end(), path,
                                     [](const BindataEntry& e, const std::string& p) { return e.path < p; });
    if (it != _bindata.end() && it->path == path) return it->read();
    return AssetResult{{}, not_found(name)};
}

DirResult AssetDir(std::string_view name) {
    const _bintree_t* node = &_bintree;
    if (!name.empty()) {
        const std::string path = with_slashes(name);
        std::string_view rest = path;
        for (;;) {
            const std::size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            const auto child = std::find_if(node->Children.begin(), node->Children.end(),
                                            [&](const _bintree_child& c) { return c.name == part; });
            if (child == node->Children.end()) return DirResult{{}, not_found(name)};
            node = child->node;
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
    }
    if (node->Func != nullptr) return DirResult{{}, not_found(name)};
    DirResult result;
    for (const _bintree_child& c : node->Children) result.names.emplace_back(c.name);
    return result;
}

}  // namespace vandrel::asset
