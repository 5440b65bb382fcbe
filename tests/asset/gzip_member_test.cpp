// The generator's gzip writer against the store's reader, on inputs the
// page's small fixture does not have: nothing, one byte, data that does not
// compress, and more than fits a first guess of the buffer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "asset/asset.hpp"
#include "gzip_member.hpp"
#include "support/helpers.hpp"

namespace vandrel::asset {
namespace {

TEST(GzipMember, RoundTripsThroughTheStoreReader) {
    struct Case {
        const char* name;
        std::string plain;
    };
    std::string text;
    for (int i = 0; text.size() < (5u << 20); ++i) text += "line " + std::to_string(i % 977) + " of a source map\n";
    const Case cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"incompressible", test::RandomBytes(300 * 1024, 1952)},
        {"five MiB of text", text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto member = tools::GzipMember(c.plain);
        ASSERT_TRUE(member.has_value());
        EXPECT_EQ(member->substr(0, 10), std::string(reinterpret_cast<const char*>(tools::kGzipHeader), 10));
        const AssetResult got = bindata_read(*member, "x");
        ASSERT_TRUE(got.Ok()) << got.ec.message();
        EXPECT_TRUE(got.bytes == c.plain) << "got " << got.bytes.size() << " bytes, want " << c.plain.size();
    }
}

// A second opinion on the format: zlib's own gzip reader, which checks the
// header fields and the trailer the same way any gzip tool does.
TEST(GzipMember, ZlibsGzipReaderAcceptsIt) {
    const std::string plain = test::RandomBytes(4096, 1952) + std::string(4096, 'a');
    const auto member = tools::GzipMember(plain);
    ASSERT_TRUE(member.has_value());
    std::string out(plain.size() + 16, '\0');
    z_stream zs{};
    ASSERT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
    gz_header head{};
    ASSERT_EQ(inflateGetHeader(&zs, &head), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member->data()));
    zs.avail_in = static_cast<uInt>(member->size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(zs.avail_in, 0u);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    EXPECT_TRUE(out == plain);
    EXPECT_EQ(head.time, 0u);
    EXPECT_EQ(head.xflags, 0);
    EXPECT_EQ(head.os, 255);
    EXPECT_EQ(head.done, 1);
}

}  // namespace
}  // namespace vandrel::asset
