#include "asset/asset.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "asset/bindata.hpp"

namespace vandrel::asset {

namespace {

void append_hex(std::string& out, const char* format, unsigned value) {
    char buf[12];
    std::snprintf(buf, sizeof buf, format, value);
    out += buf;
}

// Length of the well-formed UTF-8 sequence at the start of `s` (0 if none)
// and its code point.
std::size_t utf8_sequence(std::string_view s, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len;
    char32_t min;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2, cp = b0 & 0x1f, min = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3, cp = b0 & 0x0f, min = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

// The asset path as the error texts show it: in double quotes, with \" and \\,
// control characters as \n-style or \x escapes (C1 controls as \u), and bytes
// that are not UTF-8 as \x escapes.
std::string quote(std::string_view s) {
    std::string out = "\"";
    while (!s.empty()) {
        const auto c = static_cast<unsigned char>(s[0]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (c < 0x20 || c == 0x7f)
                        append_hex(out, "\\x%02x", c);
                    else
                        out += static_cast<char>(c);
            }
            s.remove_prefix(1);
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = utf8_sequence(s, cp);
        if (len == 0) {
            append_hex(out, "\\x%02x", c);
            s.remove_prefix(1);
        } else {
            if (cp <= 0x9f)
                append_hex(out, "\\u%04x", static_cast<unsigned>(cp));
            else
                out.append(s.substr(0, len));
            s.remove_prefix(len);
        }
    }
    return out + "\"";
}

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
