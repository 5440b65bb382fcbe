// The asset store against the set it was built from: every asset decodes to
// its file, every member has the fixed header, and the lookups fail with
// codes whose texts are the store's own.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "asset/asset.hpp"
#include "asset/bindata.hpp"
#include "asset/built_set.hpp"

namespace vandrel::asset {
namespace {

// A file that cannot be opened marks the test as failed and yields an empty string. EXPECT is used
// because ASSERT cannot return from a function with a value.
std::string readBuiltFile(std::string_view file) {
    const std::filesystem::path p = std::filesystem::path(built::kDistDir) / file;
    std::ifstream in(p, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << p;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes with the lowest first, so 1f 8b 08 00 gives 0x00088b1f. The caller must make
// sure that at + 4 lies within the text.
std::uint32_t le32(std::string_view s, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data() + at);
    // The top byte is widened before the shift, because an unsigned char promotes to int and a
    // value from 0x80 up would be shifted into the sign bit.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}

// Returns a copy, so the tests can cut and alter the member without touching the built set. The
// result is empty, with a failure recorded, when the page is not there.
std::string storedIndex() {
    for (const auto& a : built::kAssets)
        if (a.path == "dist/index.html") return std::string(*a.stored);
    ADD_FAILURE() << "dist/index.html is not in the built set";
    return {};
}

TEST(AssetStore, TableListsTheBuiltSetInOrder) {
    // Has to stop the test on a mismatch, since the loop below indexes both tables with one
    // counter.
    ASSERT_EQ(_bindata.size(), built::kAssetCount);
    for (std::size_t i = 0; i < _bindata.size(); ++i) EXPECT_EQ(_bindata[i].path, built::kAssets[i].path) << i;
    EXPECT_TRUE(std::is_sorted(_bindata.begin(), _bindata.end(),
                               [](const BindataEntry& a, const BindataEntry& b) { return a.path < b.path; }));
}

// Here a.file locates the source on disk below kDistDir and a.path is the name the store knows, so
// the test ties the two together for each entry.
TEST(AssetStore, EveryAssetDecodesToItsBuiltFile) {
    for (const auto& a : built::kAssets) {
        SCOPED_TRACE(a.path);
        const std::string want = readBuiltFile(a.file);
        EXPECT_EQ(want.size(), a.plain_size);
        const AssetResult got = Asset(a.path);
        ASSERT_TRUE(got.Ok()) << got.ec.message();
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the contents
        // of both files.
        EXPECT_TRUE(got.bytes == want) << "got " << got.bytes.size() << " bytes, want " << want.size();
    }
}

TEST(AssetStore, EveryMemberHasTheFixedHeaderAndATrueTrailer) {
    // The length is given because the header holds zero bytes; built from the literal alone, the
    // string would end after the first three.
    const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    for (const auto& a : built::kAssets) {
        SCOPED_TRACE(a.path);
        const std::string_view stored = *a.stored;
        // A gzip member has at least a 10-byte header and an 8-byte trailer. The check also keeps
        // the subtractions below from wrapping around.
        ASSERT_GE(stored.size(), 18u);
        EXPECT_EQ(stored.substr(0, 10), header);
        const std::string plain = readBuiltFile(a.file);
        const auto crc =
            crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size()));
        // The trailer is the CRC-32 of the plain data followed by its length, both in
        // little-endian order, so they start 8 and 4 bytes before the end.
        EXPECT_EQ(le32(stored, stored.size() - 8), crc);
        EXPECT_EQ(le32(stored, stored.size() - 4), plain.size());
    }
}

// The second comparison matters most: both spellings must reach the same asset, not merely some
// HTML page.
TEST(AssetStore, BackslashesCountAsSlashes) {
    const AssetResult doc = Asset("dist\\index.html");
    ASSERT_TRUE(doc.Ok()) << doc.ec.message();
    EXPECT_EQ(doc.bytes.rfind("<!DOCTYPE html", 0), 0u);
    EXPECT_EQ(doc.bytes, Asset("dist/index.html").bytes);
}

TEST(AssetStore, LookupsOfOtherNamesFail) {
    struct Case {
        const char* name;
        bool dir;  // AssetDir instead of Asset
        std::string_view input;
        std::string_view want;
    };
    // The wanted texts repeat the input exactly as passed, backslashes included, even where the
    // lookup treats them as slashes. The empty name therefore leaves two spaces in a row.
    const Case cases[] = {
        {"missing asset", false, "dist/missing", "Asset dist/missing not found"},
        {"name kept as passed", false, "dist\\missing", "Asset dist\\missing not found"},
        {"no leading slash allowed", false, "/dist/index.html", "Asset /dist/index.html not found"},
        {"directory is no asset", false, "dist", "Asset dist not found"},
        {"empty asset name", false, "", "Asset  not found"},
        {"tree has no dist node", true, "dist", "Asset dist not found"},
        {"leaf path splits at slash", true, "dist/index.html", "Asset dist/index.html not found"},
        {"backslash splits too", true, "dist\\index.html", "Asset dist\\index.html not found"},
        {"empty parts are looked up", true, "/", "Asset / not found"},
    };
    for (const Case& c : cases) {
        const std::error_code ec = c.dir ? AssetDir(c.input).ec : Asset(c.input).ec;
        EXPECT_EQ(ec, Errc::notFound) << c.name;
        // The error code carries no name, so the text is put together from the code and the input
        // given a second time.
        EXPECT_EQ(AssetErrorText(ec, c.input), c.want) << c.name;
    }
}

// The tree is flat: a child of the root carries a whole path such as dist/index.html as its name.
// That is why AssetDir finds no dist node and why a path split at its slash leads nowhere.
TEST(AssetStore, RootListsEveryAssetPath) {
    const DirResult root = AssetDir("");
    ASSERT_TRUE(root.Ok()) << root.ec.message();
    std::set<std::string> want;
    for (const auto& a : built::kAssets) want.emplace(a.path);
    EXPECT_EQ(std::set<std::string>(root.names.begin(), root.names.end()), want);
    // The set above would swallow a name listed twice; the count does not.
    EXPECT_EQ(root.names.size(), built::kAssetCount);
    for (const _bintree_child& c : _bintree.Children) {
        EXPECT_NE(c.node->Func, nullptr) << c.name;
        EXPECT_TRUE(c.node->Children.empty()) << c.name;
    }
}

TEST(BindataRead, DamagedMembersFailWithTheQuotedPath) {
    const std::string good = storedIndex();
    // The cases below index n - 8 and n - 1, which needs a member that was really found.
    ASSERT_FALSE(good.empty());
    struct Case {
        const char* name;
        std::string stored;
        Errc want;
    };
    // Copies the good member and changes one byte, so no case sees the damage done by another.
    auto with = [&](std::size_t at, char byte) {
        std::string s = good;
        s[at] = byte;
        return s;
    };
    const std::size_t n = good.size();
    // Offset 10 is the first byte after the header, where 0xff sets both block type bits, a type
    // deflate reserves. n - 8 is the lowest byte of the CRC and n - 1 the highest byte of the
    // length. Flipping a bit with ^ 1 makes sure the byte differs from the good one.
    const Case cases[] = {
        {"empty", "", Errc::truncated},
        {"bad magic", with(0, 0), Errc::corrupt},
        {"reserved block type", with(10, '\xff'), Errc::corrupt},
        {"cut short", good.substr(0, n / 2), Errc::truncated},
        {"no trailer", good.substr(0, n - 8), Errc::truncated},
        {"wrong CRC-32", with(n - 8, static_cast<char>(good[n - 8] ^ 1)), Errc::corrupt},
        {"wrong length", with(n - 1, static_cast<char>(good[n - 1] ^ 1)), Errc::corrupt},
        {"garbage after the member", good + "garbage!!!!", Errc::corrupt},
    };
    for (const Case& c : cases) {
        const AssetResult got = bindata_read(c.stored, "dist/index.html");
        EXPECT_EQ(got.ec, c.want) << c.name << ": got " << got.ec.message();
        // Holds even for the wrong CRC-32, where the data decodes in full before the trailer shows
        // the damage: a failed read hands out no partial bytes.
        EXPECT_TRUE(got.bytes.empty()) << c.name;
    }
    // A damaged member reads as a failure, not as a missing file.
    EXPECT_NE(bindata_read(with(0, 0), "x").ec, std::errc::no_such_file_or_directory);
    EXPECT_EQ(AssetErrorText(Errc::corrupt, "dist/index.html"), "Read \"dist/index.html\": invalid compressed data");
}

// Gzip allows members to follow one another, so a second good member is more data, while other
// bytes in that place are corrupt as the test above shows.
TEST(BindataRead, ConcatenatedMembersDecodeInOrder) {
    const std::string one = storedIndex();
    const AssetResult got = bindata_read(one + one, "dist/index.html");
    ASSERT_TRUE(got.Ok()) << got.ec.message();
    const std::string doc = Asset("dist/index.html").bytes;
    EXPECT_EQ(got.bytes, doc + doc);
}

TEST(BindataRead, ErrorQuotesThePathLikeAGoString) {
    struct Case {
        const char* name;
        std::string path;
        std::string want;
    };
    // The strings with control characters are given with their length, since the one that starts
    // with a zero byte would otherwise be empty. In the C1 row the bytes c2 85 decode to U+0085
    // and are shown as a code point, while bytes that are not valid UTF-8 are shown one by one.
    const Case cases[] = {
        {"plain", "dist/a.js", R"("dist/a.js")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"named controls", std::string("\a\b\f\n\r\t\v", 7), R"("\a\b\f\n\r\t\v")"},
        {"other controls", std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
        {"printable UTF-8 kept", "d\xc3\xbc.css", "\"d\xc3\xbc.css\""},
        {"C1 control", "a\xc2\x85", R"("a\u0085")"},
        {"not UTF-8", "a\xff\xc3", R"("a\xff\xc3")"},
        {"overlong form", "\xc0\xaf", R"("\xc0\xaf")"},
    };
    for (const Case& c : cases) {
        // Empty input fails as truncated whatever the path is, so the end of the message stays
        // fixed and the quoting alone varies.
        const std::string got = AssetErrorText(bindata_read("", c.path).ec, c.path);
        EXPECT_EQ(got, "Read " + c.want + ": unexpected end of data") << c.name;
    }
}

}  // namespace
}  // namespace vandrel::asset
