// The program under faults, load, slow clients and bad input: every case gets
// its answer, files stay whole, and the server goes on serving.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/testing.hpp"
#include "support/harness.hpp"
#include "support/helpers.hpp"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string uploadRequest(int port, const std::string& name, const std::string& content) {
    const Form form("robustboundary7MA4YWxkTrZu0gW");
    std::string body = form.Upload(name, content);
    return "POST /api/uploadFile HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n" +
           form.Header() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void expectServing(Server& s) {
    auto r = s.Get("/api/getPageListFile?pageIndex=1&pageSize=1&key=");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(s.Alive());
}

// A count or a size in kB from /proc/<pid>/status ("Threads", "VmRSS").
long statusField(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
}

// Uploads that send their head and `sent` bytes of a 64 MiB body, then nothing.
std::vector<Connection> stalledUploads(Server& s, int count, std::size_t sent) {
    const std::string boundary = "stalledboundary5aXq";
    std::vector<Connection> out;
    for (int i = 0; i < count; ++i) {
        std::string part = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"stalled" +
                           std::to_string(i) + ".bin\"\r\n\r\n";
        out.emplace_back(s.Port());
        out.back().Send(
            "POST /api/uploadFile HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" + boundary +
            "\r\nContent-Length: " + std::to_string(64u << 20) + "\r\n\r\n" + part + std::string(sent, 'x'));
    }
    return out;
}

// A fresh listing and a fresh upload, each answered.
void expectFreshRequestsAnswered(Server& s, const std::string& name) {
    auto t0 = std::chrono::steady_clock::now();
    expectServing(s);
    auto up = s.Raw(uploadRequest(s.Port(), name, "fresh"));
    EXPECT_EQ(up.status, 200) << up.body;
    auto took = std::chrono::steady_clock::now() - t0;
    // Far above the half second the benchmark holds it to: a shared machine may be busy.
    EXPECT_LT(took, 10s);
}

TEST(StalledUploads, ACrowdHoldsNoThreadsAndLittleMemory) {
    constexpr int kCrowd = 1000;
    if (!vandrel::platform::testing::RoomForDescriptors(4 * kCrowd))
        GTEST_SKIP() << "fewer than " << 4 * kCrowd << " descriptors allowed";
    Server s;
    expectServing(s);
    const long threads = statusField(s.Pid(), "Threads"), rss = statusField(s.Pid(), "VmRSS");
    ASSERT_GT(threads, 0);
    auto stalled = stalledUploads(s, kCrowd, 1024);
    // Answered after the server has taken every stalled head.
    expectFreshRequestsAnswered(s, "fresh.txt");
    EXPECT_LE(statusField(s.Pid(), "Threads"), threads + 16);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory grows with every byte the program touches:
    // the bound is the program's own, measured without one.
    EXPECT_LE(statusField(s.Pid(), "VmRSS"), rss + 64 * 1024);
#endif
    stalled.clear();
    ASSERT_TRUE(s.WaitStdout("\"/api/uploadFile\"", 10s));
    WaitUntil([&] { return Entries(s.DataDir()).size() <= 1; }, 10s);
    EXPECT_EQ(Entries(s.DataDir()), (std::set<std::string>{"fresh.txt"}));
    expectServing(s);
}

// A host with little address space (a 32-bit one, say) runs out of threads
// and memory: the requests that need them are refused, the server serves on.
TEST(StalledUploads, CappedAddressSpaceLeavesTheServerServing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit the cap";
#endif
    constexpr int kCrowd = 400;
    if (!vandrel::platform::testing::RoomForDescriptors(4 * kCrowd + 100))
        GTEST_SKIP() << "too few descriptors allowed";
    if (std::system("prlimit --as=1258291200 true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit here";
    Server s({.wrapper = {"prlimit", "--as=1258291200", "--"}});
    // Past the first piece, so every upload has a staged file and has had a worker.
    auto stalled = stalledUploads(s, kCrowd, 100 * 1024);
    expectFreshRequestsAnswered(s, "fresh.txt");
    stalled.clear();
    expectFreshRequestsAnswered(s, "again.txt");
    EXPECT_TRUE(s.Alive());
    EXPECT_EQ(s.StderrText().find("terminate"), std::string::npos) << s.StderrText();
}

TEST(Faults, ClientsThatGoAwayMidUploadAndMidDownload) {
    Server s;
    WriteFile(s.DataDir() + "/keep.bin", "old content");
    // Mid-upload: half of a body that would replace keep.bin.
    {
        std::string req = uploadRequest(s.Port(), "keep.bin", RandomBytes(1 << 20, 1));
        Connection c(s.Port());
        c.Send(std::string_view(req).substr(0, req.size() / 2));
    }
    // Mid-download: a large file, read a little, then gone.
    WriteFile(s.DataDir() + "/big.bin", RandomBytes(32 << 20, 2));
    {
        Connection c(s.Port());
        c.Send("GET /data/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_GT(c.ReadSome(), 0u);
    }
    ASSERT_TRUE(s.WaitStdout("\"/data/big.bin\"", 10s));
    ASSERT_TRUE(s.WaitStdout("\"/api/uploadFile\"", 10s));
    EXPECT_EQ(ReadFile(s.DataDir() + "/keep.bin"), "old content");
    EXPECT_EQ(Entries(s.DataDir()), (std::set<std::string>{"big.bin", "keep.bin"}));
    expectServing(s);
}

// A client may cut a download at any point (a download manager does it with
// every extra connection): the transfer stops, and that is no failure, so
// nothing is reported and the log lines carry no error.
TEST(Faults, CutDownloadsAreNoFailure) {
    Server s;
    WriteFile(s.DataDir() + "/big.bin", RandomBytes(32 << 20, 3));
    {
        Connection c(s.Port());
        c.SetReceiveBuffer(4096);
        c.Send("GET /data/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_GT(c.ReadSome(), 0u);
        c.ResetOnClose();
    }
    ASSERT_TRUE(s.WaitStdout("\"/data/big.bin\"", 10s));

    // An asset of the page, asked for again and again on one connection so
    // that the answers outgrow what the connection holds, whatever the
    // asset's size; the client leaves in the middle of one of them.
    Response page = s.Get("/");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page.body, m, std::regex(R"(/static/[a-z]+/[A-Za-z0-9._-]+)"))) << page.body;
    const std::string asset = m.str();
    Response one = s.Get(asset);
    ASSERT_EQ(one.status, 200);
    const std::size_t repeats = (24u << 20) / std::max<std::size_t>(one.body.size(), 1) + 1;
    {
        std::string requests;
        for (std::size_t i = 0; i < repeats; ++i) requests += "GET " + asset + " HTTP/1.1\r\nHost: x\r\n\r\n";
        Connection c(s.Port());
        c.SetReceiveBuffer(4096);
        c.Send(requests);
        ASSERT_GT(c.ReadSome(), 0u);
        c.ResetOnClose();
    }
    // The cut answer's line comes as the reset arrives; a later request's
    // line comes after it.
    ASSERT_EQ(s.Get("/data/?after-the-cuts").status, 200);
    ASSERT_TRUE(s.WaitStdout("\"/data/?after-the-cuts\"", 10s));
    const std::string out = s.StdoutText();
    EXPECT_NE(out.find("GET      \"" + asset + "\"\n"), std::string::npos) << out.substr(0, 2000);
    const std::size_t error = out.find("Error #");
    EXPECT_EQ(error, std::string::npos) << out.substr(error < 300 ? 0 : error - 300, 400);
    EXPECT_EQ(s.StderrText(), "");
    expectServing(s);
}

TEST(Faults, DataDirectoryRemovedWhileServing) {
    Server s;
    fs::remove_all(s.DataDir());
    auto up = s.Raw(uploadRequest(s.Port(), "a.txt", "x"));
    EXPECT_EQ(up.status, 500);
    EXPECT_FALSE(fs::exists(s.DataDir())) << "an upload must not make the data directory";
    auto list = s.Get("/api/getPageListFile?pageIndex=1&pageSize=10&key=");
    EXPECT_EQ(list.status, 500);
    EXPECT_NE(list.body.find("get files "), std::string::npos) << list.body;
    EXPECT_EQ(s.Get("/data/a.txt").status, 404);
    fs::create_directory(s.DataDir());
    EXPECT_EQ(s.Raw(uploadRequest(s.Port(), "a.txt", "x")).status, 200);
    EXPECT_EQ(ReadFile(s.DataDir() + "/a.txt"), "x");
}

TEST(Faults, ReadOnlyDataDirectory) {
    Server s;
    WriteFile(s.DataDir() + "/a.txt", "old");
    // Root ignores permission bits, so the immutable attribute stands in where the file system has it.
    bool immutable = false;
    if (vandrel::platform::testing::IsSuperUser()) {
        immutable = std::system(("chattr +i '" + s.DataDir() + "' 2>/dev/null").c_str()) == 0;
        if (!immutable) GTEST_SKIP() << "running as root on a file system without the immutable attribute";
    } else {
        fs::permissions(s.DataDir(), fs::perms(0555));
    }
    auto up = s.Raw(uploadRequest(s.Port(), "a.txt", "new"));
    auto del = s.Request("DELETE", "/api/deleteFile?fileName=a.txt");
    if (immutable) (void)std::system(("chattr -i '" + s.DataDir() + "'").c_str());
    fs::permissions(s.DataDir(), fs::perms(0755));
    EXPECT_EQ(up.status, 500) << up.body;
    EXPECT_EQ(del.status, 500) << del.body;
    EXPECT_EQ(ReadFile(s.DataDir() + "/a.txt"), "old");
    EXPECT_EQ(Entries(s.DataDir()), std::set<std::string>{"a.txt"});
    expectServing(s);
}

// A small file system of its own, in a private mount namespace, so a full
// disk can be made without touching the host's.
TEST(Faults, FullDiskDuringUploadThatReplacesAFile) {
    if (!vandrel::platform::testing::IsSuperUser() || std::system("unshare --mount true 2>/dev/null") != 0)
        GTEST_SKIP() << "no private mount namespaces here";
    ServerOptions opts;
    opts.wrapper = {"unshare",
                    "--mount",
                    "--propagation",
                    "private",
                    "--",
                    "sh",
                    "-c",
                    "d=$(dirname \"$0\")/data && mkdir -p \"$d\" && mount -t tmpfs -o size=2m tmpfs \"$d\" && "
                    "printf 'old content' > \"$d/keep.bin\" && exec \"$0\" \"$@\""};
    Server s(opts);
    // The tmpfs is visible only inside the server's namespace: look through its root.
    std::string data = "/proc/" + std::to_string(s.Pid()) + "/root" + s.DataDir();
    ASSERT_EQ(ReadFile(data + "/keep.bin"), "old content");
    auto r = s.Raw(uploadRequest(s.Port(), "keep.bin", RandomBytes(3 << 20, 3)));
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(ReadFile(data + "/keep.bin"), "old content");
    EXPECT_EQ(Entries(data), std::set<std::string>{"keep.bin"});
    // The space is free again: a small upload goes through.
    EXPECT_EQ(s.Raw(uploadRequest(s.Port(), "small.txt", "fits")).status, 200);
    expectServing(s);
}

TEST(Load, ConcurrentUploadsListingsAndDownloads) {
    Server s;
    constexpr int kDistinct = 200, kSame = 200;
    constexpr std::size_t kSize = 48 * 1024;
    WriteFile(s.DataDir() + "/static.bin", RandomBytes(1 << 20, 9));
    std::vector<std::string> sameContents;
    for (int i = 0; i < kSame; ++i) sameContents.push_back(RandomBytes(kSize, 5000 + i));

    std::atomic<int> ok{0}, bad{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kDistinct + kSame; ++i) {
        threads.emplace_back([&, i] {
            try {
                std::string name = i < kDistinct ? "f" + std::to_string(i) + ".bin" : "same.bin";
                std::string content = i < kDistinct ? RandomBytes(kSize, i) : sameContents[i - kDistinct];
                auto r = s.Raw(uploadRequest(s.Port(), name, content));
                (r.status == 200 ? ok : bad)++;
            } catch (const std::exception&) {
                bad++;
            }
        });
    }
    // Readers beside the writers.
    std::atomic<int> reads{0}, readFailures{0};
    std::vector<std::thread> readers;
    for (int k = 0; k < 4; ++k) {
        readers.emplace_back([&, k] {
            while (!done) {
                try {
                    auto r =
                        k % 2 ? s.Get("/api/getPageListFile?pageIndex=1&pageSize=20&key=f") : s.Get("/data/static.bin");
                    (r.status == 200 ? reads : readFailures)++;
                } catch (const std::exception&) {
                    readFailures++;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    done = true;
    for (auto& t : readers) t.join();

    EXPECT_EQ(ok, kDistinct + kSame);
    EXPECT_EQ(bad, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(readFailures, 0);
    for (int i = 0; i < kDistinct; ++i) {
        EXPECT_EQ(ReadFile(s.DataDir() + "/f" + std::to_string(i) + ".bin"), RandomBytes(kSize, i)) << "file " << i;
    }
    std::string last = ReadFile(s.DataDir() + "/same.bin");
    bool whole = std::find(sameContents.begin(), sameContents.end(), last) != sameContents.end();
    EXPECT_TRUE(whole) << "the same-name file must be one of the uploads, never a mix (" << last.size() << " bytes)";
    EXPECT_EQ(Entries(s.DataDir()).size(), static_cast<std::size_t>(kDistinct + 2)) << "no temporary files remain";
}

TEST(SlowClients, TricklingHeadsDoNotHoldUpOthers) {
    Server s;
    constexpr int kSlow = 1000;
    std::vector<Connection> trickling;
    trickling.reserve(kSlow);
    for (int i = 0; i < kSlow; ++i) trickling.emplace_back(s.Port());
    const std::string head = "GET /api/getLocalUrls HTTP/1.1\r\nHost: x\r\n\r\n";
    std::chrono::nanoseconds worst{0};
    // One byte on every slow connection, then a normal request, a few rounds.
    for (std::size_t round = 0; round + 4 < head.size(); ++round) {
        for (auto& c : trickling) c.Send(head.substr(round, 1));
        if (round % 8 != 0) continue;
        auto t0 = std::chrono::steady_clock::now();
        auto r = s.Get("/");
        worst = std::max<std::chrono::nanoseconds>(worst, std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(r.status, 200);
    }
    // Reported, not asserted: times on a shared machine are noise; the benchmark judges them.
    std::printf("slowest GET / beside %d trickling clients: %.1f ms\n", kSlow, worst.count() / 1e6);
    expectServing(s);
}

// Phones that stall mid-upload (gone out of Wi-Fi range) while another's
// upload completes at the same moment: the complete one is answered at once,
// never after one of the stalled ones ends.
TEST(SlowClients, StalledUploadsDoNotHoldUpAnother) {
    constexpr int kRounds = 30, kStalled = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A fresh server each round, with a handler thread left idle by a
        // listing, as on a server in use.
        Server s;
        expectServing(s);
        std::vector<std::string> requests;
        for (int i = 0; i < kStalled; ++i) {
            std::string req = uploadRequest(s.Port(), "stalled" + std::to_string(i) + ".bin", RandomBytes(64 << 10, i));
            requests.push_back(req.substr(0, req.size() / 2));
        }
        requests.push_back(uploadRequest(s.Port(), "complete.txt", std::string(100, 'c')));
        // Connected first, so that the requests follow each other closely.
        std::vector<Connection> conns;
        for (std::size_t i = 0; i < requests.size(); ++i) conns.emplace_back(s.Port());
        for (std::size_t i = 0; i < requests.size(); ++i) conns[i].Send(requests[i]);

        Connection& complete = conns.back();
        ASSERT_GT(complete.ReadSome(5s), 0u) << "the complete upload waited for a stalled one";
        EXPECT_EQ(complete.ReadResponse().status, 200);
        EXPECT_EQ(ReadFile(s.DataDir() + "/complete.txt"), std::string(100, 'c'));
    }
}

TEST(BadInput, MalformedRequestsAreAnsweredAndServingGoesOn) {
    Server s;
    const std::string big(2 << 20, 'a');
    struct Case {
        const char* name;
        std::string bytes;
        int status;  // 0: any answer, or a closed connection
    } cases[] = {
        {"bad request line", "GARBAGE\r\n\r\n", 400},
        {"missing version", "GET /\r\n\r\n", 400},
        {"huge head", "GET / HTTP/1.1\r\nHost: x\r\nX: " + big + "\r\n\r\n", 431},
        {"huge request line", "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
        {"bad chunk size",
         "POST /api/uploadFile HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Type: multipart/form-data; "
         "boundary=b\r\n\r\nzz\r\n",
         0},
        {"garbage multipart",
         "POST /api/uploadFile HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
         "boundary=zz\r\nContent-Length: 18\r\nConnection: close\r\n\r\n\x01\x02garbage\xff\xfe--zz--x",
         500},
        {"NUL in path", "GET /data/a%00b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"invalid UTF-8 in path", "GET /data/%ff%fe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"bad escape in path", "GET /data/%g1 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"NUL in query",
         "GET /api/getPageListFile?pageIndex=1&pageSize=1&key=%00 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         200},
        {"invalid UTF-8 in query",
         "GET /api/getPageListFile?pageIndex=1&pageSize=1&key=%ff HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         200},
        {"bad delete name", "DELETE /api/deleteFile?fileName=%00 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn(s.Port());
        try {
            conn.Send(c.bytes);
        } catch (const std::exception&) {
            // The server may answer and close before reading everything.
        }
        if (c.status == 0) {
            std::string got = conn.ReadAll(5s);
            EXPECT_TRUE(got.empty() || got.starts_with("HTTP/1.1 ")) << got.substr(0, 80);
        } else {
            auto r = conn.ReadResponse();
            EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
        }
        expectServing(s);
    }
    EXPECT_TRUE(Entries(s.DataDir()).empty()) << "no bad request leaves a file behind";
}

// Where a request's body ends, by the rules of RFC 9112 section 6. An upload
// whose length cannot be known (400) or whose transfer coding the server does
// not implement (501) is refused and its connection closed: the bytes after
// its head, here a whole second request, are never read as a request.
TEST(BadInput, RequestsWithoutAClearBodyLengthAreRefusedAndClosed) {
    Server s;
    const Form framing("framingboundary");
    const std::string form = framing.Upload("framed.txt", "framed content");
    const std::string chunkedForm = [&] {
        std::ostringstream hex;
        hex << std::hex << form.size();
        return hex.str() + "\r\n" + form + "\r\n0\r\n\r\n";
    }();
    const std::string length = "Content-Length: " + std::to_string(form.size());
    const std::string next = "GET /api/getLocalUrls HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* name;
        std::string fields;  // framing fields, each ending in CRLF
        std::string body;
        int status;  // 200: read as sent, and the request after it answered too
        const char* version = "HTTP/1.1";
    } cases[] = {
        {"chunked", "Transfer-Encoding: chunked\r\n", chunkedForm, 200},
        {"coding name in capitals", "Transfer-Encoding: CHUNKED\r\n", chunkedForm, 200},
        {"field name in lower case", "transfer-encoding: Chunked\r\n", chunkedForm, 200},
        {"empty list elements", "Transfer-Encoding: , chunked ,\r\n", chunkedForm, 200},
        {"content length", length + "\r\n", form, 200},
        {"the same content length twice", length + "\r\n" + length + "\r\n", form, 200},
        {"last coding not chunked", "Transfer-Encoding: gzip\r\n", chunkedForm, 400},
        {"chunked, then another coding", "Transfer-Encoding: chunked, gzip\r\n", chunkedForm, 400},
        {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", chunkedForm, 400},
        {"chunked twice, in two fields", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunkedForm,
         400},
        {"no coding", "Transfer-Encoding: \r\n", chunkedForm, 400},
        {"unknown coding under chunked", "Transfer-Encoding: gzip, chunked\r\n", chunkedForm, 501},
        {"unknown coding in a field of its own", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
         chunkedForm, 501},
        {"unknown coding in capitals", "Transfer-Encoding: GZIP, Chunked\r\n", chunkedForm, 501},
        {"content length, then chunked", length + "\r\nTransfer-Encoding: chunked\r\n", chunkedForm, 400},
        {"chunked, then content length", "Transfer-Encoding: chunked\r\n" + length + "\r\n", chunkedForm, 400},
        {"unknown coding with content length", "Transfer-Encoding: gzip\r\n" + length + "\r\n", form, 400},
        {"HTTP/1.0 with chunked", "Transfer-Encoding: chunked\r\n", chunkedForm, 400, "HTTP/1.0"},
        {"HTTP/1.0 with chunked and content length", length + "\r\nTransfer-Encoding: chunked\r\n", form, 400,
         "HTTP/1.0"},
        {"negative content length", "Content-Length: -5\r\n", form, 400},
        {"content length with a plus sign", "Content-Length: +5\r\n", form, 400},
        {"two content lengths", "Content-Length: 5\r\nContent-Length: 6\r\n", form, 400},
        {"two content lengths in one field", "Content-Length: 5, 6\r\n", form, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(s.DataDir() + "/framed.txt");
        Connection conn(s.Port());
        try {
            conn.Send(std::string("POST /api/uploadFile ") + c.version + "\r\nHost: x\r\n" + framing.Header() + "\r\n" +
                      c.fields + "\r\n" + c.body + next);
        } catch (const std::exception&) {
            // The server may refuse and close before reading everything.
        }
        auto r = conn.ReadResponse();
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 200) {
            EXPECT_EQ(ReadFile(s.DataDir() + "/framed.txt"), "framed content");
            EXPECT_EQ(conn.ReadResponse().status, 200);
            continue;
        }
        EXPECT_EQ(r.body, std::to_string(c.status) + " " + r.reason);
        EXPECT_EQ(r.Header("Connection").value_or(""), "close");
        EXPECT_TRUE(conn.ClosedByPeer());
        EXPECT_EQ(conn.ReadAll(1ms), "") << "what followed the refused head was answered";
        EXPECT_FALSE(fs::exists(s.DataDir() + "/framed.txt"));
    }
    expectServing(s);
}

}  // namespace
}  // namespace vandrel::test
