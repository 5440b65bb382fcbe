// serveIndex writes the document as it is stored and leaves the content type
// to the engine's sniffing.
#include <gtest/gtest.h>

#include <string>

#include "asset/asset.hpp"
#include "http/testing.hpp"
#include "routes/serve_index.hpp"

namespace vandrel::routes {
namespace {

TEST(ServeIndex, WritesTheDocumentUnsized) {
    auto x = http::testing::Exchange::Of("GET", "/", {}, "x=1");
    x.Ctx().SetStatus(404);  // whatever ran before, the document is a 200
    serveIndex(x.Ctx());
    const http::Answer& answer = x.Ctx().Answer();
    const std::string& doc = asset::Asset("dist/index.html").bytes;
    EXPECT_EQ(answer.Status(), 200);
    EXPECT_TRUE(answer.Unsized());
    EXPECT_TRUE(answer.Fields().empty()) << "no header of its own, Content-Type included";
    EXPECT_TRUE(x.Ctx().Errors().empty());
    ASSERT_EQ(doc.rfind("<!DOCTYPE html", 0), 0u);

    // On the wire: sniffed as HTML, chunked, the document whole.
    const auto sent = x.Sent();
    EXPECT_NE(sent.head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos) << sent.head;
    EXPECT_NE(sent.head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << sent.head;
    EXPECT_EQ(sent.head.find("Content-Length"), std::string::npos) << sent.head;
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", doc.size());
    EXPECT_EQ(sent.body, size + doc + "\r\n0\r\n\r\n");
}

// A status set after the body was written still counts: nothing has been
// sent while the chain runs.
TEST(ServeIndex, StatusSetAfterTheWriteStands) {
    auto x = http::testing::Exchange::Of("GET", "/");
    serveIndex(x.Ctx());
    x.Ctx().SetStatus(500);
    EXPECT_EQ(x.Sent().head.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
}

}  // namespace
}  // namespace vandrel::routes
