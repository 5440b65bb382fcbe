// Content sniffing: first bytes to media type.
#include <gtest/gtest.h>

#include <string>

#include "sniff/sniff.hpp"

namespace vandrel::sniff {
namespace {

using namespace std::string_literals;

// An ISO BMFF "ftyp" box of `size` bytes with the given brands.
std::string ftyp(std::uint32_t size, const std::string& major, const std::string& compat) {
    // The fields are a length, "ftyp", the major brand, four zero bytes for the minor version and
    // the compatible brands. With size 24 and two four-letter brands they take 20 bytes, so four
    // zero bytes of padding follow.
    std::string box;
    // The length goes out most significant byte first, as the box format requires: 24 becomes 0,
    // 0, 0, 24.
    box += static_cast<char>(size >> 24);
    box += static_cast<char>(size >> 16);
    box += static_cast<char>(size >> 8);
    box += static_cast<char>(size);
    // The s suffix keeps the four zero bytes; a plain literal would end at the first one and put
    // the compatible brands at the wrong offset.
    box += "ftyp" + major + "\0\0\0\0"s + compat;
    // Taking the larger of the two sizes means the box is only ever padded, never cut, when `size`
    // is smaller than the fields.
    box.resize(std::max<std::size_t>(box.size(), size), '\0');
    return box;
}

// Rows come in contrasting pairs where a rule has an edge: leading white space is allowed before
// an HTML tag but not before "%PDF-", and "<html" counts only when a terminator follows it.
TEST(Sniff, Table) {
    // The data is a std::string so that it can hold NUL bytes: "abc\0def"s has seven bytes, while
    // without the suffix it would stop after three. A hex escape also swallows any hex digits
    // after it, which is why "\x10" and "AIFF" are separate literals.
    struct Case {
        const char* name;
        std::string data;
        const char* want;
    } cases[] = {
        {"empty", "", "text/plain; charset=utf-8"},
        {"plain text", "hello, world\n", "text/plain; charset=utf-8"},
        {"UTF-8 text", "\xE4\xBD\xA0\xE5\xA5\xBD\n", "text/plain; charset=utf-8"},
        {"escape byte is text", "\x1B[0m colour", "text/plain; charset=utf-8"},
        {"binary", "\x01\x02\x03\x04", "application/octet-stream"},
        {"NUL after text", "abc\0def"s, "application/octet-stream"},
        {"HTML doctype", "<!DOCTYPE html>\n<html>", "text/html; charset=utf-8"},
        {"HTML after white space, any case", " \n\t<HtMl>", "text/html; charset=utf-8"},
        {"HTML comment", "<!-- x -->", "text/html; charset=utf-8"},
        {"HTML tag needs a terminator", "<htmlx>", "text/plain; charset=utf-8"},
        {"HTML tag cut at the end", "<html", "text/plain; charset=utf-8"},
        {"paragraph", "<p>hi</p>", "text/html; charset=utf-8"},
        {"XML", "<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"PDF", "%PDF-1.7\n%\xE2\xE3", "application/pdf"},
        {"PDF after white space is not PDF", " %PDF-1.7", "text/plain; charset=utf-8"},
        {"PostScript", "%!PS-Adobe-3.0", "application/postscript"},
        {"UTF-16BE BOM", "\xFE\xFF\0h"s, "text/plain; charset=utf-16be"},
        {"UTF-16LE BOM", "\xFF\xFEh\0"s, "text/plain; charset=utf-16le"},
        {"UTF-8 BOM", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
        {"ICO", "\0\0\1\0\1\0"s, "image/x-icon"},
        {"BMP", "BM\x36\0\0\0"s, "image/bmp"},
        {"GIF87a", "GIF87a\1\0", "image/gif"},
        {"GIF89a", "GIF89a\1\0", "image/gif"},
        {"WebP", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
        {"PNG", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
        {"JPEG", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
        {"WAVE", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
        {"AVI",
         "RIFF\x24\0\0\0"
         "AVI LIST"s,
         "video/avi"},
        {"AIFF",
         "FORM\0\0\0\x10"
         "AIFFCOMM"s,
         "audio/aiff"},
        {"MP3 with ID3", "ID3\3\0\0\0\0\0\0"s, "audio/mpeg"},
        {"Ogg", "OggS\0\2\0\0"s, "application/ogg"},
        {"MIDI", "MThd\0\0\0\6\0\1"s, "audio/midi"},
        {"MP4 major brand", ftyp(24, "mp42", "isom"), "video/mp4"},
        {"MP4 compatible brand", ftyp(24, "isom", "mp41"), "video/mp4"},
        {"ftyp without mp4 brand", ftyp(24, "qt  ", "qt  "), "application/octet-stream"},
        {"ftyp box larger than the data", ftyp(24, "mp42", "isom").substr(0, 20), "application/octet-stream"},
        {"WebM", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
        {"Matroska is not WebM", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s, "application/octet-stream"},
        {"TrueType", "\0\1\0\0\0\x0E\0\x80"s, "font/ttf"},
        {"OpenType", "OTTO\0\x0B\0\x80"s, "font/otf"},
        {"font collection", "ttcf\0\1\0\0"s, "font/collection"},
        {"WOFF", "wOFF\0\1\0\0"s, "font/woff"},
        {"WOFF2", "wOF2\0\1\0\0"s, "font/woff2"},
        {"gzip", "\x1F\x8B\x08\0\0\0\0\0"s, "application/x-gzip"},
        {"ZIP", "PK\3\4\x14\0"s, "application/zip"},
        {"RAR 4", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
        {"RAR 5", "Rar!\x1A\x07\1\0"s, "application/x-rar-compressed"},
    };
    // The row name is printed on a mismatch, and EXPECT lets the remaining rows run.
    for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << c.name;
}

// The same control byte is placed on either side of the limit, so an off-by-one in either
// direction fails one of the two checks.
TEST(Sniff, LooksAtTheFirst512BytesOnly) {
    std::string text(512, 'a');
    // Here the control byte is at index 512, the first one outside the window, and the text before
    // it decides.
    EXPECT_EQ(DetectContentType(text + "\x01"), "text/plain; charset=utf-8");
    // With one letter fewer it is at index 511, the last byte examined, and makes the data binary.
    EXPECT_EQ(DetectContentType(text.substr(1) + "\x01"), "application/octet-stream");
}

}  // namespace
}  // namespace vandrel::sniff
