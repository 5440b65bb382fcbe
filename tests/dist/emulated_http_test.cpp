// A Linux program built for another CPU, over HTTP on loopback, started under
// a user-mode emulator. VANDREL_EMULATED_PROGRAM names the program and
// VANDREL_EMULATOR the command it is started through, words split at spaces
// (for example "qemu-aarch64-static -L /usr/aarch64-linux-gnu"); without the
// program every case is skipped. Pointed at this build's own program with no
// emulator, it checks the suite itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.hpp"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Appears in both the Content-Type header and the body, which have to agree for the form to be
// split.
const char kBoundary[] = "emulatedboundary5Rk";
const std::string kPhoto = "\xE7\x85\xA7\xE7\x89\x87-\xE4\xBA\x8C.bin";  // 照片-二.bin
// The bytes of kPhoto with those outside ASCII percent-encoded; the two constants must change
// together.
const std::string kPhotoUrl = "%E7%85%A7%E7%89%87-%E4%BA%8C.bin";

// An unset variable and an empty one read the same, so an empty program name skips the tests too.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The sequence of mt19937 is fixed for a given seed, so the content is the same on every run and
// host.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// Builds a form with one file part. The line break before the closing boundary belongs to the
// boundary and not to the content, so empty content makes an empty file. The name goes in
// unescaped and must hold no quote.
std::string formFor(const std::string& name, const std::string& content) {
    return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}
std::string formType() { return std::string("Content-Type: multipart/form-data; boundary=") + kBoundary; }

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    // With the error code, a directory that cannot be opened reads as empty instead of throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
}

// Cleaning up after a cut request may finish after the connection is gone.
bool settlesTo(const std::string& dir, const std::set<std::string>& want, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Looks at the directory before the clock, so the state is checked at least once however short
    // the timeout is.
    while (entries(dir) != want) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class Emulated : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so options() is not reached without a
        // program.
        if (env("VANDREL_EMULATED_PROGRAM").empty()) GTEST_SKIP() << "VANDREL_EMULATED_PROGRAM not set";
    }

    static ServerOptions options() {
        ServerOptions o;
        // Made absolute here, so a relative setting is resolved against the directory of the test
        // run.
        o.binary = fs::absolute(env("VANDREL_EMULATED_PROGRAM")).string();
        o.copyBinary = true;
        // Splits at whitespace, so one argument cannot contain a space. An unset variable gives no
        // words and leaves the wrapper without additions.
        std::istringstream words(env("VANDREL_EMULATOR"));
        for (std::string w; words >> w;) o.wrapper.push_back(w);
        // An emulated start on a busy machine is slow.
        o.readyTimeout = 60s;
        return o;
    }

    static Response upload(Server& s, const std::string& name, const std::string& content) {
        return s.Request("POST", "/api/uploadFile", {formType()}, formFor(name, content));
    }
};

TEST_F(Emulated, StartsLaunchesTheBrowserAndServesThePage) {
    Server s(options());
    // The line is matched letter for letter as the program prints it, with the port this server
    // got.
    EXPECT_TRUE(s.WaitStdout("exec commad :[xdg-open http://localhost:" + std::to_string(s.Port()) + "]\n", 20s))
        << s.StdoutText();
    auto page = s.Get("/");
    EXPECT_EQ(page.status, 200);
    // Tests for a prefix, so a charset may follow the media type.
    EXPECT_EQ(page.Header("Content-Type").value_or("").rfind("text/html", 0), 0u);
    EXPECT_NE(page.body.find("<"), std::string::npos);
    auto urls = s.Get("/api/getLocalUrls");
    EXPECT_EQ(urls.status, 200);
    EXPECT_NE(urls.body.find(std::to_string(s.Port())), std::string::npos) << urls.body;
    EXPECT_TRUE(fs::is_directory(s.DataDir()));
}

TEST_F(Emulated, UploadsListDownloadsAndDeletes) {
    Server s(options());
    std::string binary;
    // The cast keeps the low eight bits, so the 1024 bytes run through every byte value four
    // times, with zero, CR and LF among them.
    for (int i = 0; i < 4 * 256; ++i) binary += static_cast<char>(i);
    binary += "\r\n--" + std::string(kBoundary) + "x\r\n\r\n";  // looks like a boundary, is not one
    const struct {
        std::string name, url, content;
    } files[] = {
        {kPhoto, kPhotoUrl, binary},
        {"big.bin", "big.bin", randomBytes(3 << 20, 7)},
        {"empty.txt", "empty.txt", ""},
    };
    // The uploads come first and the checks after, so all three files are in place for the
    // directory, listing and total below.
    for (const auto& f : files) {
        auto r = upload(s, f.name, f.content);
        EXPECT_EQ(r.status, 200) << f.url;
        EXPECT_EQ(r.body, R"({"msg":"upload success"})") << f.url;
    }
    // An exact match, so a temporary file left behind by an upload fails the test as well.
    EXPECT_EQ(entries(s.DataDir()), (std::set<std::string>{kPhoto, "big.bin", "empty.txt"}));
    for (const auto& f : files) {
        // Compared inside EXPECT_TRUE because a failed EXPECT_EQ would print megabytes of binary
        // data.
        EXPECT_TRUE(ReadFile(s.DataDir() + "/" + f.name) == f.content) << "on disk: " << f.url;
        auto r = s.Get("/data/" + f.url);
        EXPECT_EQ(r.status, 200) << f.url;
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(f.content.size())) << f.url;
        EXPECT_TRUE(r.body == f.content) << "downloaded: " << f.url;
    }

    auto all = s.Get("/api/getPageListFile?pageIndex=1&pageSize=10&key=");
    EXPECT_EQ(all.status, 200);
    EXPECT_NE(all.body.find("\"total\":3"), std::string::npos) << all.body;
    EXPECT_NE(all.body.find("{\"FileName\":\"" + kPhoto + "\",\"CreateTime\":"), std::string::npos) << all.body;
    auto tree = s.Get("/data/");
    EXPECT_EQ(tree.status, 200);
    // The link carries the percent-encoded name and the visible text the raw one.
    EXPECT_NE(tree.body.find("<a href=\"" + kPhotoUrl + "\">" + kPhoto + "</a>\n"), std::string::npos) << tree.body;

    auto del = s.Request("DELETE", "/api/deleteFile?fileName=" + kPhotoUrl);
    EXPECT_EQ(del.status, 200);
    EXPECT_EQ(del.body, R"({"msg":"delete success"})");
    // The file is already gone, so the second delete must report an error and not a second
    // success.
    EXPECT_EQ(s.Request("DELETE", "/api/deleteFile?fileName=" + kPhotoUrl).status, 500);
    EXPECT_EQ(entries(s.DataDir()), (std::set<std::string>{"big.bin", "empty.txt"}));
    EXPECT_EQ(s.Get("/data/" + kPhotoUrl).status, 404);
    EXPECT_NE(s.Get("/api/getPageListFile?pageIndex=1&pageSize=10&key=").body.find("\"total\":2"), std::string::npos);
}

// Breaks off an upload halfway, once over an existing file and once under a new name. Both rounds
// must end with keep.bin alone in the directory and its old content intact.
TEST_F(Emulated, CutUploadLeavesNoFileAndKeepsTheOldOne) {
    Server s(options());
    WriteFile(s.DataDir() + "/keep.bin", "old content");
    for (const std::string name : {"keep.bin", "new.bin"}) {
        std::string body = formFor(name, randomBytes(4 << 20, 3));
        // Written by hand because Content-Length has to promise the whole body while just half of
        // it is sent.
        std::string head = "POST /api/uploadFile HTTP/1.1\r\nHost: 127.0.0.1\r\n" + formType() +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        {
            Connection c = s.Connect();
            c.Send(head);
            c.Send(std::string_view(body).substr(0, body.size() / 2));
            std::this_thread::sleep_for(500ms);  // the server takes in what came, then the client goes
        }
        // Waits for the cleanup before the content is read, so the next check sees the final
        // state.
        EXPECT_TRUE(settlesTo(s.DataDir(), {"keep.bin"})) << name;
        EXPECT_EQ(ReadFile(s.DataDir() + "/keep.bin"), "old content") << name;
    }
    EXPECT_EQ(s.Get("/data/keep.bin").body, "old content");
    EXPECT_TRUE(s.Alive());
}

// Offsets past 4 GiB matter most to the 32-bit ARM program.
TEST_F(Emulated, RangesAndConditionalRequests) {
    Server s(options());
    const std::string data = s.DataDir();
    WriteFile(data + "/ten.txt", "0123456789");
    // Past 4 GiB without using the disk: only the two marks are written.
    const std::int64_t huge = (std::int64_t{5} << 30);
    {
        // The block closes the stream, so the mark is in the file before its size is changed
        // below.
        std::ofstream out(data + "/huge.bin", std::ios::binary);
        // Offset 4294967297; cut to 32 bits it would be 1, so a truncated seek in the server
        // returns other bytes than the mark.
        out.seekp((std::int64_t{1} << 32) + 1);
        out << "mark";
    }
    // Grows the file with zeros to four bytes short of 5 GiB. The append then brings it to exactly
    // 5368709120 bytes, with tail as its last four.
    fs::resize_file(data + "/huge.bin", static_cast<std::uintmax_t>(huge - 4));
    std::ofstream(data + "/huge.bin", std::ios::binary | std::ios::app) << "tail";
    ASSERT_EQ(fs::file_size(data + "/huge.bin"), static_cast<std::uintmax_t>(huge));

    const std::string size = std::to_string(huge);
    // Both ends of a range count, so 4294967297-4294967300 is four bytes. A suffix such as -3
    // takes the last three of ten, bytes 7 to 9, and a start of 20 lies past the end and gives 416
    // with the bare size.
    struct Case {
        std::string path, range;
        int status;
        std::string contentRange, body;
    } cases[] = {
        {"/data/ten.txt", "bytes=2-4", 206, "bytes 2-4/10", "234"},
        {"/data/ten.txt", "bytes=-3", 206, "bytes 7-9/10", "789"},
        {"/data/ten.txt", "bytes=20-", 416, "bytes */10", "invalid range: failed to overlap\n"},
        {"/data/huge.bin", "bytes=4294967297-4294967300", 206, "bytes 4294967297-4294967300/" + size, "mark"},
        {"/data/huge.bin", "bytes=-4", 206,
         "bytes " + std::to_string(huge - 4) + "-" + std::to_string(huge - 1) + "/" + size, "tail"},
    };
    for (const Case& c : cases) {
        auto r = s.Get(c.path, {"Range: " + c.range});
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.range;
        EXPECT_EQ(r.Header("Content-Range").value_or(""), c.contentRange) << c.path << " " << c.range;
        EXPECT_EQ(r.body, c.body) << c.path << " " << c.range;
    }
    // HEAD shows the full 64-bit length without sending 5 GiB.
    EXPECT_EQ(s.Request("HEAD", "/data/huge.bin").Header("Content-Length"), size);

    // The emulated program's clock and time conversions give the host's date.
    using namespace std::chrono;
    // A whole second, because HTTP dates carry no fraction and the checks below compare for
    // equality.
    const auto stamp = sys_days(2021y / March / 4) + 5h + 6min + 7s;
    fs::last_write_time(data + "/ten.txt", file_clock::from_sys(stamp));
    const std::string lastModified = "Thu, 04 Mar 2021 05:06:07 GMT";
    EXPECT_EQ(s.Get("/data/ten.txt").Header("Last-Modified"), lastModified);
    // A date equal to the file's counts as not modified, and the same date in If-Range keeps the
    // range valid, so the answer is 206 and not the whole file.
    EXPECT_EQ(s.Get("/data/ten.txt", {"If-Modified-Since: " + lastModified}).status, 304);
    EXPECT_EQ(s.Get("/data/ten.txt", {"Range: bytes=0-0", "If-Range: " + lastModified}).status, 206);
}

}  // namespace
}  // namespace vandrel::test
