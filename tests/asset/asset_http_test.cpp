// The embedded page through the real program: the document at "/", the four
// asset mounts, and what they answer for names that are not assets.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <thread>

#include "asset/built_set.hpp"
#include "support/harness.hpp"

namespace vandrel::test {
namespace {

using namespace std::chrono_literals;

std::string built_file(std::string_view file) {
    return read_file(std::string(asset::built::kDistDir) + "/" + std::string(file));
}

std::string expected_type(std::string_view path) {
    auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".woff")) return "font/woff";
    if (ends(".ttf")) return "font/ttf";
    return "text/plain; charset=utf-8";  // source maps, by sniffing
}

class AssetHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new Server(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static Server* server_;
};
Server* AssetHttp::server_ = nullptr;

TEST_F(AssetHttp, DocumentAtRoot) {
    for (const char* target : {"/", "/?x=1"}) {
        auto r = server_->get(target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.header("Content-Type").value_or(""), "text/html; charset=utf-8");
        EXPECT_TRUE(r.chunked) << "the document is flushed, so HTTP/1.1 gets it chunked";
        EXPECT_EQ(r.body, built_file("index.html"));
    }
    // HTTP/1.0 has no chunks: the connection ends the document.
    auto c = server_->connect();
    c.send("GET / HTTP/1.0\r\n\r\n");
    auto r10 = c.read_response();
    EXPECT_FALSE(r10.header("Content-Length"));
    EXPECT_EQ(r10.body, built_file("index.html"));
    EXPECT_EQ(server_->request("HEAD", "/").status, 404);
}

TEST_F(AssetHttp, EveryAssetFromItsMount) {
    std::optional<std::string> last_modified;
    for (const auto& a : asset::built::kAssets) {
        if (a.file == "index.html") continue;
        SCOPED_TRACE(std::string(a.file));
        std::string url = "/" + std::string(a.file);
        auto r = server_->get(url, {"Accept-Encoding: gzip"});
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.body, built_file(a.file)) << "the plain bytes, never the stored gzip member";
        EXPECT_FALSE(r.header("Content-Encoding"));
        EXPECT_EQ(r.header("Content-Length").value_or(""), std::to_string(a.plain_size));
        EXPECT_EQ(r.header("Content-Type").value_or(""), expected_type(a.file));
        auto lm = r.header("Last-Modified");
        ASSERT_TRUE(lm);
        if (last_modified) {
            EXPECT_EQ(*lm, *last_modified) << "one timestamp for every asset";
        }
        last_modified = lm;

        auto h = server_->request("HEAD", url);
        EXPECT_EQ(h.status, 200);
        EXPECT_EQ(h.header("Content-Length"), r.header("Content-Length"));
        EXPECT_EQ(h.header("Content-Type"), r.header("Content-Type"));
        EXPECT_EQ(h.header("Last-Modified"), r.header("Last-Modified"));
    }
}

TEST_F(AssetHttp, ConditionsAndRanges) {
    const auto& js = *std::find_if(std::begin(asset::built::kAssets), std::end(asset::built::kAssets),
                                   [](const auto& a) { return a.file.ends_with(".js"); });
    std::string url = "/" + std::string(js.file);
    auto r = server_->get(url);
    auto lm = r.header("Last-Modified").value_or("");
    EXPECT_EQ(server_->get(url, {"If-Modified-Since: " + lm}).status, 304);
    auto part = server_->get(url, {"Range: bytes=0-99"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, built_file(js.file).substr(0, 100));
}

TEST_F(AssetHttp, NamesThatAreNotAssets) {
    struct Case {
        const char* target;
        int status;
        const char* body;
    } cases[] = {
        {"/static/css/", 404, ""},
        {"/static/css/index.html", 404, ""},
        {"/static/js/missing.js", 404, ""},
        {"/static/css", 301, "<a href=\"/static/css/\">Moved Permanently</a>.\n\n"},
        {"/dist/index.html", 404, "404 page not found"},
        {"/static/index.html", 404, "404 page not found"},
        {"/index.html", 404, "404 page not found"},
    };
    for (const auto& c : cases) {
        auto r = server_->get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
        if (c.status == 404 && std::string_view(c.body).empty()) {
            EXPECT_FALSE(r.header("Content-Type")) << c.target;
        }
    }
    // The mount names match case-sensitively.
    const auto& js = *std::find_if(std::begin(asset::built::kAssets), std::end(asset::built::kAssets),
                                   [](const auto& a) { return a.file.starts_with("static/js/"); });
    auto upper = server_->get("/static/JS/" + std::string(js.file.substr(10)));
    EXPECT_EQ(upper.status, 404);
    EXPECT_EQ(upper.body, "404 page not found");
    EXPECT_TRUE(server_->alive());
}

TEST(AssetRestart, NewTimestampAfterRestart) {
    const auto& css = *std::find_if(std::begin(asset::built::kAssets), std::end(asset::built::kAssets),
                                    [](const auto& a) { return a.file.ends_with(".css"); });
    std::string url = "/" + std::string(css.file);
    std::string lm;
    {
        Server first;
        lm = first.get(url).header("Last-Modified").value_or("");
    }
    // Timestamps are whole seconds: the next start must fall in a later one.
    std::this_thread::sleep_for(1100ms);
    Server second;
    EXPECT_EQ(second.get(url, {"If-Modified-Since: " + lm}).status, 200);
}

// The program is one file: a copy of it, away from the build, serves the page.
TEST(AssetSingleFile, CopiedBinaryServesThePage) {
    Server s({.copy_binary = true});
    auto r = s.get("/");
    EXPECT_EQ(r.body, built_file("index.html"));
    const auto& css = *std::find_if(std::begin(asset::built::kAssets), std::end(asset::built::kAssets),
                                    [](const auto& a) { return a.file.ends_with(".css"); });
    EXPECT_EQ(s.get("/" + std::string(css.file)).body, built_file(css.file));
}

}  // namespace
}  // namespace vandrel::test
