// The download mount through the real program on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/file_io.hpp"
#include "platform/paths.hpp"
#include "support/harness.hpp"

namespace vandrel::test {
namespace {

// Runs requests against one live server and checks status, headers and body as a client receives
// them. The server is created once for the suite and shared through a static pointer, while SetUp
// wipes and refills its data directory before a test starts. Tests may therefore add or delete
// files freely, and the server has to notice such changes without a restart. Requests go through
// get(), or straight to the server when a test needs another method or a hand-written request.
class Download : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new Server(); }
    static void TearDownTestSuite() {
        delete server;
        // Cleared after the delete so that the static pointer does not dangle.
        server = nullptr;
    }
    void SetUp() override {
        const std::string data = server->DataDir();
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data + "/sub");
        // Each byte is the digit of its own offset, so a range body shows directly which positions
        // were sent: bytes 7-9 read "789".
        WriteFile(data + "/a b.txt", "0123456789");
        WriteFile(data + "/empty.txt", "");
        WriteFile(data + "/sub/in.txt", "in");
    }
    Response get(const std::string& path, const std::vector<std::string>& headers = {}) {
        return server->Get(path, headers);
    }
    // With no argument this is the data directory itself; otherwise rel must begin with a slash,
    // because the two strings are simply joined.
    std::string data(const std::string& rel = {}) { return server->DataDir() + rel; }

    static Server* server;
};
Server* Download::server = nullptr;

TEST_F(Download, ListingOfTheDataDirectory) {
    WriteFile(data("/.hidden"), "");
    WriteFile(data("/Zebra"), "");
    WriteFile(data("/x:y"), "");
    WriteFile(data("/<&>.txt"), "");
    auto r = get("/data/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
    EXPECT_TRUE(r.Header("Last-Modified"));
    // Rows follow byte order: "." (2E), "<" (3C), "Z" (5A), then the lower-case names. "x:y" is
    // linked as "./x:y" because a relative link starting "x:" would be read as a URL scheme.
    EXPECT_EQ(r.body,
              "<pre>\n"
              "<a href=\".hidden\">.hidden</a>\n"
              "<a href=\"%3C&%3E.txt\">&lt;&amp;&gt;.txt</a>\n"
              "<a href=\"Zebra\">Zebra</a>\n"
              "<a href=\"a%20b.txt\">a b.txt</a>\n"
              "<a href=\"empty.txt\">empty.txt</a>\n"
              "<a href=\"sub/\">sub/</a>\n"
              "<a href=\"./x:y\">x:y</a>\n"
              "</pre>\n");
    auto again = get("/data/", {"If-Modified-Since: " + r.Header("Last-Modified").value_or("")});
    EXPECT_EQ(again.status, 304);
}

TEST_F(Download, FileGetAndHead) {
    auto r = get("/data/a%20b.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "0123456789");
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("Content-Length").value_or(""), "10");
    EXPECT_EQ(r.Header("Accept-Ranges").value_or(""), "bytes");
    // An assertion rather than an expectation, since the optional is dereferenced below.
    ASSERT_TRUE(r.Header("Last-Modified"));

    auto h = server->Request("HEAD", "/data/a%20b.txt");
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body, "");
    for (const char* name : {"Content-Type", "Content-Length", "Last-Modified", "Accept-Ranges"})
        EXPECT_EQ(h.Header(name), r.Header(name)) << name;

    // If-Modified-Since with the value just received, then one second earlier.
    auto lm = *r.Header("Last-Modified");
    auto nm = get("/data/a%20b.txt", {"If-Modified-Since: " + lm});
    EXPECT_EQ(nm.status, 304);
    EXPECT_FALSE(nm.Header("Content-Type"));
    EXPECT_FALSE(nm.Header("Content-Length"));
    EXPECT_EQ(nm.body, "");
    vandrel::platform::FileFacts facts;
    ASSERT_FALSE(vandrel::platform::ExaminePath(data("/a b.txt"), facts));
    char earlier[64];
    // HTTP dates count whole seconds, so one second less is the nearest date that makes the file
    // count as modified.
    std::time_t t = static_cast<std::time_t>(facts.mtimeSec - 1);
    std::strftime(earlier, sizeof earlier, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&t));
    EXPECT_EQ(get("/data/a%20b.txt", {std::string("If-Modified-Since: ") + earlier}).status, 200);
}

TEST_F(Download, NotFoundIsEmpty) {
    // %5C decodes to a backslash and %00 to a zero byte; the last path treats a plain file as a
    // directory. Through the mount even a name with a colon is an empty 404, where the responder
    // alone answers 500 with a text.
    for (const char* path :
         {"/data/missing.txt", "/data/..%5Cx", "/data/CON", "/data/a%00b", "/data/x:y", "/data/a%20b.txt/more"}) {
        auto r = get(path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, "") << path;
        EXPECT_FALSE(r.Header("Content-Type")) << path;
    }
    // Takes the mount's root away under the running server, which must answer 404 and stay up. The
    // next SetUp creates the directory again.
    std::filesystem::remove_all(data());
    auto r = get("/data/");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    EXPECT_TRUE(server->Alive());
}

TEST_F(Download, DotDotStaysInside) {
    WriteFile(data("/x"), "inside");
    WriteFile(server->ProgramDir() + "/x", "outside");
    // The request is written out by hand so that the dots go out exactly as shown. The two files
    // named x differ in content, so the body tells which one was reached.
    auto r = server->Raw("GET /data/../x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "inside");
    EXPECT_EQ(get("/data/%2e%2e/%2e%2e/x").body, "inside");
}

TEST_F(Download, RedirectsAndIndex) {
    auto dir = get("/data/sub");
    EXPECT_EQ(dir.status, 301);
    EXPECT_EQ(dir.Header("Location").value_or(""), "sub/");
    auto file = get("/data/a%20b.txt/?k=v");
    EXPECT_EQ(file.status, 301);
    // Resolved against "/data/a%20b.txt/", the "../" drops the trailing slash and leads back to
    // "/data/a%20b.txt", with the query kept.
    EXPECT_EQ(file.Header("Location").value_or(""), "../a%20b.txt?k=v");

    WriteFile(data("/index.html"), "<!doctype html><p>home</p>");
    auto home = get("/data/");
    EXPECT_EQ(home.status, 200);
    EXPECT_EQ(home.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
    EXPECT_EQ(home.body, "<!doctype html><p>home</p>");
    auto idx = get("/data/index.html");
    EXPECT_EQ(idx.status, 301);
    EXPECT_EQ(idx.Header("Location").value_or(""), "./");
    EXPECT_EQ(idx.body, "");
}

TEST_F(Download, Ranges) {
    auto one = get("/data/a%20b.txt", {"Range: bytes=0-0"});
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.Header("Content-Range").value_or(""), "bytes 0-0/10");
    EXPECT_EQ(one.body, "0");

    auto past = get("/data/a%20b.txt", {"Range: bytes=20-"});
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.Header("Content-Range").value_or(""), "bytes */10");
    EXPECT_EQ(past.body, "invalid range: failed to overlap\n");

    // No range can overlap zero bytes, yet the answer is a plain 200 and not the 416 seen above.
    auto empty = get("/data/empty.txt", {"Range: bytes=0-10"});
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");

    // "-3" asks for the last three of ten bytes, which is 7-9.
    auto multi = get("/data/a%20b.txt", {"Range: bytes=1-2,-3"});
    EXPECT_EQ(multi.status, 206);
    std::smatch m;
    // Kept in a named string because the match results point into it.
    std::string ct = multi.Header("Content-Type").value_or("");
    ASSERT_TRUE(std::regex_match(ct, m, std::regex("multipart/byteranges; boundary=(\\w+)"))) << ct;
    std::string b = m[1];
    EXPECT_EQ(multi.body,
              "--" + b + "\r\nContent-Range: bytes 1-2/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n12\r\n--" +
                  b + "\r\nContent-Range: bytes 7-9/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n789\r\n--" +
                  b + "--\r\n");
    EXPECT_EQ(multi.Header("Content-Length").value_or(""), std::to_string(multi.body.size()));
}

TEST_F(Download, LargeFileArrivesWhole) {
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // Makes neighbouring bytes differ: offsets 0, 1 and 2 hold 00, DD and BB.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    WriteFile(data("/big.bin"), big);
    auto r = get("/data/big.bin");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Length").value_or(""), std::to_string(big.size()));
    // Compared as a bool so that a failure prints a size and not three megabytes of data.
    EXPECT_TRUE(r.body == big) << "body differs, " << r.body.size() << " bytes";
    // Sixteen bytes across the 1 MiB mark at 1048576: six before it and ten from it on.
    auto mid = get("/data/big.bin", {"Range: bytes=1048570-1048585"});
    EXPECT_EQ(mid.status, 206);
    EXPECT_EQ(mid.body, big.substr(1048570, 16));
}

}  // namespace
}  // namespace vandrel::test
