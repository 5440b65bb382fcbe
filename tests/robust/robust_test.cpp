// The program under faults, load, slow clients and bad input: every case gets
// its answer, files stay whole, and the server goes on serving.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "support/harness.hpp"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string multipart_body(const std::string& boundary, const std::string& name, const std::string& content) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

std::string upload_request(int port, const std::string& name, const std::string& content) {
    const std::string boundary = "robustboundary7MA4YWxkTrZu0gW";
    std::string body = multipart_body(boundary, name, content);
    return "POST /api/uploadFile HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// Every entry of the data directory, hidden ones included.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
}

void expect_serving(Server& s) {
    auto r = s.get("/api/getPageListFile?pageIndex=1&pageSize=1&key=");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(s.alive());
}

TEST(Faults, ClientsThatGoAwayMidUploadAndMidDownload) {
    Server s;
    write_file(s.data_dir() + "/keep.bin", "old content");
    // Mid-upload: half of a body that would replace keep.bin.
    {
        std::string req = upload_request(s.port(), "keep.bin", random_bytes(1 << 20, 1));
        Connection c(s.port());
        c.send(std::string_view(req).substr(0, req.size() / 2));
    }
    // Mid-download: a large file, read a little, then gone.
    write_file(s.data_dir() + "/big.bin", random_bytes(32 << 20, 2));
    {
        Connection c(s.port());
        c.send("GET /data/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        char buf[1024];
        ASSERT_GT(::recv(c.fd(), buf, sizeof buf, 0), 0);
    }
    ASSERT_TRUE(s.wait_stdout("\"/data/big.bin\"", 10s));
    ASSERT_TRUE(s.wait_stdout("\"/api/uploadFile\"", 10s));
    EXPECT_EQ(read_file(s.data_dir() + "/keep.bin"), "old content");
    EXPECT_EQ(entries(s.data_dir()), (std::set<std::string>{"big.bin", "keep.bin"}));
    expect_serving(s);
}

TEST(Faults, DataDirectoryRemovedWhileServing) {
    Server s;
    fs::remove_all(s.data_dir());
    auto up = s.raw(upload_request(s.port(), "a.txt", "x"));
    EXPECT_EQ(up.status, 500);
    EXPECT_FALSE(fs::exists(s.data_dir())) << "an upload must not make the data directory";
    auto list = s.get("/api/getPageListFile?pageIndex=1&pageSize=10&key=");
    EXPECT_EQ(list.status, 500);
    EXPECT_NE(list.body.find("get files "), std::string::npos) << list.body;
    EXPECT_EQ(s.get("/data/a.txt").status, 404);
    fs::create_directory(s.data_dir());
    EXPECT_EQ(s.raw(upload_request(s.port(), "a.txt", "x")).status, 200);
    EXPECT_EQ(read_file(s.data_dir() + "/a.txt"), "x");
}

TEST(Faults, ReadOnlyDataDirectory) {
    Server s;
    write_file(s.data_dir() + "/a.txt", "old");
    // Root ignores permission bits, so the immutable attribute stands in where the file system has it.
    bool immutable = false;
    if (geteuid() == 0) {
        immutable = std::system(("chattr +i '" + s.data_dir() + "' 2>/dev/null").c_str()) == 0;
        if (!immutable) GTEST_SKIP() << "running as root on a file system without the immutable attribute";
    } else {
        ::chmod(s.data_dir().c_str(), 0555);
    }
    auto up = s.raw(upload_request(s.port(), "a.txt", "new"));
    auto del = s.request("DELETE", "/api/deleteFile?fileName=a.txt");
    if (immutable) (void)std::system(("chattr -i '" + s.data_dir() + "'").c_str());
    ::chmod(s.data_dir().c_str(), 0755);
    EXPECT_EQ(up.status, 500) << up.body;
    EXPECT_EQ(del.status, 500) << del.body;
    EXPECT_EQ(read_file(s.data_dir() + "/a.txt"), "old");
    EXPECT_EQ(entries(s.data_dir()), std::set<std::string>{"a.txt"});
    expect_serving(s);
}

// A small file system of its own, in a private mount namespace, so a full
// disk can be made without touching the host's.
TEST(Faults, FullDiskDuringUploadThatReplacesAFile) {
    if (geteuid() != 0 || std::system("unshare --mount true 2>/dev/null") != 0) GTEST_SKIP() << "no private mount namespaces here";
    ServerOptions opts;
    opts.wrapper = {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                    "d=$(dirname \"$0\")/data && mkdir -p \"$d\" && mount -t tmpfs -o size=2m tmpfs \"$d\" && "
                    "printf 'old content' > \"$d/keep.bin\" && exec \"$0\" \"$@\""};
    Server s(opts);
    // The tmpfs is visible only inside the server's namespace: look through its root.
    std::string data = "/proc/" + std::to_string(s.pid()) + "/root" + s.data_dir();
    ASSERT_EQ(read_file(data + "/keep.bin"), "old content");
    auto r = s.raw(upload_request(s.port(), "keep.bin", random_bytes(3 << 20, 3)));
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(read_file(data + "/keep.bin"), "old content");
    EXPECT_EQ(entries(data), std::set<std::string>{"keep.bin"});
    // The space is free again: a small upload goes through.
    EXPECT_EQ(s.raw(upload_request(s.port(), "small.txt", "fits")).status, 200);
    expect_serving(s);
}

TEST(Load, ConcurrentUploadsListingsAndDownloads) {
    Server s;
    constexpr int distinct = 200, same = 200;
    constexpr std::size_t size = 48 * 1024;
    write_file(s.data_dir() + "/static.bin", random_bytes(1 << 20, 9));
    std::vector<std::string> same_contents;
    for (int i = 0; i < same; ++i) same_contents.push_back(random_bytes(size, 5000 + i));

    std::atomic<int> ok{0}, bad{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < distinct + same; ++i) {
        threads.emplace_back([&, i] {
            try {
                std::string name = i < distinct ? "f" + std::to_string(i) + ".bin" : "same.bin";
                std::string content = i < distinct ? random_bytes(size, i) : same_contents[i - distinct];
                auto r = s.raw(upload_request(s.port(), name, content));
                (r.status == 200 ? ok : bad)++;
            } catch (const std::exception&) {
                bad++;
            }
        });
    }
    // Readers beside the writers.
    std::atomic<int> reads{0}, read_failures{0};
    std::vector<std::thread> readers;
    for (int k = 0; k < 4; ++k) {
        readers.emplace_back([&, k] {
            while (!done) {
                try {
                    auto r = k % 2 ? s.get("/api/getPageListFile?pageIndex=1&pageSize=20&key=f") : s.get("/data/static.bin");
                    (r.status == 200 ? reads : read_failures)++;
                } catch (const std::exception&) {
                    read_failures++;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    done = true;
    for (auto& t : readers) t.join();

    EXPECT_EQ(ok, distinct + same);
    EXPECT_EQ(bad, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(read_failures, 0);
    for (int i = 0; i < distinct; ++i) {
        EXPECT_EQ(read_file(s.data_dir() + "/f" + std::to_string(i) + ".bin"), random_bytes(size, i)) << "file " << i;
    }
    std::string last = read_file(s.data_dir() + "/same.bin");
    bool whole = std::find(same_contents.begin(), same_contents.end(), last) != same_contents.end();
    EXPECT_TRUE(whole) << "the same-name file must be one of the uploads, never a mix (" << last.size() << " bytes)";
    EXPECT_EQ(entries(s.data_dir()).size(), static_cast<std::size_t>(distinct + 2)) << "no temporary files remain";
}

TEST(SlowClients, TricklingHeadsDoNotHoldUpOthers) {
    Server s;
    constexpr int slow = 1000;
    std::vector<Connection> trickling;
    trickling.reserve(slow);
    for (int i = 0; i < slow; ++i) trickling.emplace_back(s.port());
    const std::string head = "GET /api/getLocalUrls HTTP/1.1\r\nHost: x\r\n\r\n";
    std::chrono::nanoseconds worst{0};
    // One byte on every slow connection, then a normal request, a few rounds.
    for (std::size_t round = 0; round + 4 < head.size(); ++round) {
        for (auto& c : trickling) c.send(head.substr(round, 1));
        if (round % 8 != 0) continue;
        auto t0 = std::chrono::steady_clock::now();
        auto r = s.get("/");
        worst = std::max<std::chrono::nanoseconds>(worst, std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(r.status, 200);
    }
    // Reported, not asserted: times on a shared machine are noise; the benchmark judges them.
    std::printf("slowest GET / beside %d trickling clients: %.1f ms\n", slow, worst.count() / 1e6);
    expect_serving(s);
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
        {"bad chunk size", "POST /api/uploadFile HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Type: multipart/form-data; boundary=b\r\n\r\nzz\r\n", 0},
        {"wrong content length", "POST /api/uploadFile HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 400},
        {"two content lengths", "POST /api/uploadFile HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400},
        {"garbage multipart", "POST /api/uploadFile HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=zz\r\nContent-Length: 18\r\nConnection: close\r\n\r\n\x01\x02garbage\xff\xfe--zz--x", 500},
        {"NUL in path", "GET /data/a%00b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"invalid UTF-8 in path", "GET /data/%ff%fe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"bad escape in path", "GET /data/%g1 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"NUL in query", "GET /api/getPageListFile?pageIndex=1&pageSize=1&key=%00 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
        {"invalid UTF-8 in query", "GET /api/getPageListFile?pageIndex=1&pageSize=1&key=%ff HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
        {"bad delete name", "DELETE /api/deleteFile?fileName=%00 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn(s.port());
        try {
            conn.send(c.bytes);
        } catch (const std::exception&) {
            // The server may answer and close before reading everything.
        }
        if (c.status == 0) {
            std::string got = conn.read_all(5s);
            EXPECT_TRUE(got.empty() || got.starts_with("HTTP/1.1 ")) << got.substr(0, 80);
        } else {
            auto r = conn.read_response();
            EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
        }
        expect_serving(s);
    }
    EXPECT_TRUE(entries(s.data_dir()).empty()) << "no bad request leaves a file behind";
}

}  // namespace
}  // namespace vandrel::test
