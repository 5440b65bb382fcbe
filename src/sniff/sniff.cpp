// The "rules for identifying an unknown MIME type" of the WHATWG MIME
// Sniffing Standard, with the scriptable types allowed (the server is the one
// deciding), extended by the standard's font patterns so that web fonts served
// without a registered extension still get their font types.
#include "sniff/sniff.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vandrel::sniff {
namespace {

bool isWs(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// A byte pattern with a mask; `skipWs` lets leading white space pass first.
struct MaskedSig {
    std::string_view pattern;
    std::string_view mask;
    bool skipWs;
    std::string_view type;
};

bool maskedMatch(std::string_view data, const MaskedSig& sig) {
    std::size_t i = 0;
    if (sig.skipWs)
        while (i < data.size() && isWs(static_cast<unsigned char>(data[i]))) ++i;
    if (data.size() - i < sig.pattern.size()) return false;
    for (std::size_t k = 0; k < sig.pattern.size(); ++k) {
        auto d = static_cast<unsigned char>(data[i + k]) & static_cast<unsigned char>(sig.mask[k]);
        if (d != static_cast<unsigned char>(sig.pattern[k])) return false;
    }
    return true;
}

// An HTML signature: white space first, the tag compared without letter case,
// then a tag-terminating byte (space or ">").
bool htmlMatch(std::string_view data, std::string_view tag) {
    std::size_t i = 0;
    while (i < data.size() && isWs(static_cast<unsigned char>(data[i]))) ++i;
    if (data.size() - i < tag.size() + 1) return false;
    for (std::size_t k = 0; k < tag.size(); ++k) {
        auto d = static_cast<unsigned char>(data[i + k]);
        auto t = static_cast<unsigned char>(tag[k]);
        if (t >= 'A' && t <= 'Z') d &= 0xDF;
        if (d != t) return false;
    }
    auto term = data[i + tag.size()];
    return term == ' ' || term == '>';
}

constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--",
};

using namespace std::string_view_literals;

// Masks are all 0xFF except over a size field or a free byte.
constexpr MaskedSig kTextSigs[] = {
    {"<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, true, "text/xml; charset=utf-8"sv},
    {"%PDF-"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/pdf"sv},
    {"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "application/postscript"sv},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"sv},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"sv},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"sv},
};

constexpr MaskedSig kImageSigs[] = {
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, false, "image/x-icon"sv},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, false, "image/x-icon"sv},
    {"BM"sv, "\xFF\xFF"sv, false, "image/bmp"sv},
    {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/gif"sv},
    {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/gif"sv},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "image/webp"sv},
    {"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/png"sv},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, false, "image/jpeg"sv},
};

constexpr MaskedSig kMediaSigs[] = {
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"sv},
    {"ID3"sv, "\xFF\xFF\xFF"sv, false, "audio/mpeg"sv},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/ogg"sv},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "audio/midi"sv},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"sv},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/wave"sv},
};

constexpr MaskedSig kFontSigs[] = {
    {"\x00\x01\x00\x00"sv, "\xFF\xFF\xFF\xFF"sv, false, "font/ttf"sv},
    {"OTTO"sv, "\xFF\xFF\xFF\xFF"sv, false, "font/otf"sv},
    {"ttcf"sv, "\xFF\xFF\xFF\xFF"sv, false, "font/collection"sv},
    {"wOFF"sv, "\xFF\xFF\xFF\xFF"sv, false, "font/woff"sv},
    {"wOF2"sv, "\xFF\xFF\xFF\xFF"sv, false, "font/woff2"sv},
};

constexpr MaskedSig kArchiveSigs[] = {
    {"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, false, "application/x-gzip"sv},
    {"PK\x03\x04"sv, "\xFF\xFF\xFF\xFF"sv, false, "application/zip"sv},
    {"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "application/x-rar-compressed"sv},
    {"Rar!\x1A\x07\x01\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "application/x-rar-compressed"sv},
};

template <std::size_t N>
const MaskedSig* firstMatch(std::string_view data, const MaskedSig (&sigs)[N]) {
    for (const auto& sig : sigs)
        if (maskedMatch(data, sig)) return &sig;
    return nullptr;
}

std::uint32_t be32(std::string_view d, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(d[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(d[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(d[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(d[at + 3]));
}

// "matches the signature for MP4": an "ftyp" box whose major brand or one of
// whose compatible brands begins with "mp4".
bool mp4Match(std::string_view d) {
    if (d.size() < 12) return false;
    std::uint32_t boxSize = be32(d, 0);
    if (d.size() < boxSize || boxSize % 4 != 0) return false;
    if (d.substr(4, 4) != "ftyp") return false;
    if (d.substr(8, 3) == "mp4") return true;
    for (std::size_t at = 16; at + 3 <= boxSize; at += 4)
        if (d.substr(at, 3) == "mp4") return true;
    return false;
}

// The size in bytes of an EBML variable-length integer starting at `at`.
std::size_t vintSize(std::string_view d, std::size_t at) {
    unsigned mask = 0x80;
    std::size_t size = 1;
    while (size < 8 && size < d.size()) {
        if ((static_cast<unsigned char>(d[at]) & mask) != 0) break;
        mask >>= 1;
        ++size;
    }
    return size;
}

// "matches the signature for WebM": an EBML header holding the DocType
// element (0x4282) with the value "webm" within its first 38 bytes.
bool webmMatch(std::string_view d) {
    if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
    std::size_t iter = 4;
    while (iter < d.size() && iter < 38) {
        if (iter + 1 < d.size() && d.substr(iter, 2) == "\x42\x82") {
            iter += 2;
            if (iter >= d.size()) return false;
            iter += vintSize(d, iter);
            if (iter + 4 > d.size()) return false;
            if (d.substr(iter, 4) == "webm") return true;
        }
        ++iter;
    }
    return false;
}

// Embedded OpenType: "LP" at offset 34 and a known version at offset 8.
bool eotMatch(std::string_view d) {
    if (d.size() < 36 || d.substr(34, 2) != "LP") return false;
    auto v = d.substr(8, 4);
    return v == "\x00\x00\x01\x00"sv || v == "\x00\x00\x02\x00"sv || v == "\x02\x00\x02\x00"sv;
}

bool isBinaryByte(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string DetectContentType(std::string_view data) {
    if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);

    for (auto tag : kHtmlTags)
        if (htmlMatch(data, tag)) return "text/html; charset=utf-8";
    if (auto* sig = firstMatch(data, kTextSigs)) return std::string(sig->type);
    if (auto* sig = firstMatch(data, kImageSigs)) return std::string(sig->type);
    if (auto* sig = firstMatch(data, kMediaSigs)) return std::string(sig->type);
    if (mp4Match(data)) return "video/mp4";
    if (webmMatch(data)) return "video/webm";
    if (auto* sig = firstMatch(data, kFontSigs)) return std::string(sig->type);
    if (eotMatch(data)) return "application/vnd.ms-fontobject";
    if (auto* sig = firstMatch(data, kArchiveSigs)) return std::string(sig->type);

    for (unsigned char c : data)
        if (isBinaryByte(c)) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace vandrel::sniff
