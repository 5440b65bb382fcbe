// The embedded page through the real program: the document at "/", the four
// asset mounts, and what they answer for names that are not assets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "asset/built_set.hpp"
#include "support/harness.hpp"
#include "support/helpers.hpp"

namespace vandrel::test {
namespace {

using namespace std::chrono_literals;

// Reads the expected bytes from the build's directory on disk, so a response is checked against
// the files themselves and not against the embedded copy.
std::string builtFile(std::string_view file) {
    return ReadFile(std::string(asset::built::kDistDir) + "/" + std::string(file));
}

// Matches on the end of the name, so "a.js.map" is not taken for a script and falls through to
// plain text.
std::string expectedType(std::string_view path) {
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

// One server process serves the whole suite, which saves a start for each test. Tests must
// therefore leave it running and must not rely on state from one another.
class AssetHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new Server(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static Server* server;
};
Server* AssetHttp::server = nullptr;

TEST_F(AssetHttp, DocumentAtRoot) {
    for (const char* target : {"/", "/?x=1"}) {
        auto r = server->Get(target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
        EXPECT_TRUE(r.chunked) << "the document is flushed, so HTTP/1.1 gets it chunked";
        EXPECT_EQ(r.body, builtFile("index.html"));
    }
    // HTTP/1.0 has no chunks: the connection ends the document.
    auto c = server->Connect();
    c.Send("GET / HTTP/1.0\r\n\r\n");
    auto r10 = c.ReadResponse();
    // Without a length or chunks, the client can find the end of the body only by the connection
    // closing.
    EXPECT_FALSE(r10.Header("Content-Length"));
    EXPECT_EQ(r10.body, builtFile("index.html"));
    // The root does not answer HEAD, unlike the asset mounts, which the next test checks.
    EXPECT_EQ(server->Request("HEAD", "/").status, 404);
}

// The file names are relative to the build directory, so putting a slash in front gives the URL:
// "static/js/a.js" is served at "/static/js/a.js".
TEST_F(AssetHttp, EveryAssetFromItsMount) {
    std::optional<std::string> lastModified;
    for (const auto& a : asset::built::kAssets) {
        // The document has no URL under its own name. It is served at "/", and "/index.html"
        // answers 404.
        if (a.file == "index.html") continue;
        SCOPED_TRACE(std::string(a.file));
        std::string url = "/" + std::string(a.file);
        // The request offers gzip on purpose, to show that the answer stays uncompressed even when
        // the client would accept it.
        auto r = server->Get(url, {"Accept-Encoding: gzip"});
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.body, builtFile(a.file)) << "the plain bytes, never the stored gzip member";
        EXPECT_FALSE(r.Header("Content-Encoding"));
        EXPECT_EQ(r.Header("Content-Length").value_or(""), std::to_string(a.plain_size));
        EXPECT_EQ(r.Header("Content-Type").value_or(""), expectedType(a.file));
        auto lm = r.Header("Last-Modified");
        ASSERT_TRUE(lm);
        if (lastModified) {
            EXPECT_EQ(*lm, *lastModified) << "one timestamp for every asset";
        }
        lastModified = lm;

        // HEAD must announce the same length, type and date as GET, so a client can rely on it
        // without fetching the body.
        auto h = server->Request("HEAD", url);
        EXPECT_EQ(h.status, 200);
        EXPECT_EQ(h.Header("Content-Length"), r.Header("Content-Length"));
        EXPECT_EQ(h.Header("Content-Type"), r.Header("Content-Type"));
        EXPECT_EQ(h.Header("Last-Modified"), r.Header("Last-Modified"));
    }
}

TEST_F(AssetHttp, ConditionsAndRanges) {
    // The result is dereferenced without a check, so the build must contain at least one script.
    const auto& js = *std::find_if(std::begin(asset::built::kAssets), std::end(asset::built::kAssets),
                                   [](const auto& a) { return a.file.ends_with(".js"); });
    std::string url = "/" + std::string(js.file);
    auto r = server->Get(url);
    auto lm = r.Header("Last-Modified").value_or("");
    // Sending the server's own date back means that nothing changed since, so the answer is 304.
    EXPECT_EQ(server->Get(url, {"If-Modified-Since: " + lm}).status, 304);
    // Both ends of a byte range are inclusive, so 0-99 is 100 bytes.
    auto part = server->Get(url, {"Range: bytes=0-99"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, builtFile(js.file).substr(0, 100));
}

// Two kinds of 404 are told apart. A miss below a mount has an empty body and no Content-Type,
// while a path outside the mounts gets the text "404 page not found". A mount without its final
// slash is redirected to the form with one.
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
        auto r = server->Get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
        if (c.status == 404 && std::string_view(c.body).empty()) {
            EXPECT_FALSE(r.Header("Content-Type")) << c.target;
        }
    }
    // The mount names match case-sensitively.
    const auto& js = *std::find_if(std::begin(asset::built::kAssets), std::end(asset::built::kAssets),
                                   [](const auto& a) { return a.file.starts_with("static/js/"); });
    // substr(10) removes "static/js/", which is 10 characters long. The path falls outside the
    // mounts, so it gets the 404 with text.
    auto upper = server->Get("/static/JS/" + std::string(js.file.substr(10)));
    EXPECT_EQ(upper.status, 404);
    EXPECT_EQ(upper.body, "404 page not found");
    EXPECT_TRUE(server->Alive());
}

TEST(AssetRestart, NewTimestampAfterRestart) {
    const auto& css = *std::find_if(std::begin(asset::built::kAssets), std::end(asset::built::kAssets),
                                    [](const auto& a) { return a.file.ends_with(".css"); });
    std::string url = "/" + std::string(css.file);
    std::string lm;
    std::chrono::sys_seconds started;
    {
        Server first;
        lm = first.Get(url).Header("Last-Modified").value_or("");
        // The first start fell in this second or an earlier one.
        started = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    }
    // Timestamps are whole seconds: the next start must fall in a later one.
    ASSERT_TRUE(WaitUntil([&] { return std::chrono::system_clock::now() >= started + 1s; }, 5s));
    Server second;
    EXPECT_EQ(second.Get(url, {"If-Modified-Since: " + lm}).status, 200);
}

// The program is one file: a copy of it, away from the build, serves the page.
TEST(AssetSingleFile, CopiedBinaryServesThePage) {
    Server s({.copyBinary = true});
    auto r = s.Get("/");
    EXPECT_EQ(r.body, builtFile("index.html"));
    // A stylesheet is fetched besides the document, so the copy is shown to carry the mounted
    // assets as well.
    const auto& css = *std::find_if(std::begin(asset::built::kAssets), std::end(asset::built::kAssets),
                                    [](const auto& a) { return a.file.ends_with(".css"); });
    EXPECT_EQ(s.Get("/" + std::string(css.file)).body, builtFile(css.file));
}

}  // namespace
}  // namespace vandrel::test
