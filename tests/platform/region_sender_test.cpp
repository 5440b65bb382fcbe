// The host's file-region sender over a real loopback connection: the head
// and the region arrive whole and in order, a file that ends early is told
// apart from a connection the client broke. And what an event loop may read
// or send without waiting for the device: what the host has in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/uio.h>

#include <cerrno>
#endif

#include <boost/asio.hpp>

#include "platform/file_io.hpp"
#include "platform/handles.hpp"
#include "platform/region_sender.hpp"
#include "platform/testing.hpp"
#include "support/temp_tree.hpp"

namespace vandrel::platform {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Hosts that send regions by a call of their own; the others leave every
// region to the engine's copy.
#if defined(_WIN32)
constexpr bool kHostSends = true;
constexpr bool kTellsMemory = false;  // says nothing of what is in memory
#elif defined(__linux__) && !defined(VANDREL_PORTABLE_POSIX)
constexpr bool kHostSends = true;
constexpr bool kTellsMemory = true;
#else
constexpr bool kHostSends = false;
constexpr bool kTellsMemory = false;
#endif

struct Outcome {
    std::uint64_t sent = 0;
    SendSide failed = SendSide::file;
    std::error_code ec;
    std::string ahead;  // what was left of it
};

class RegionSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::NewTempDir("vandrel-sender-");
        content_.resize(3 << 20);
        // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte
        // 256 is 1, so a region read from a wrong offset of that size shows up in the comparison.
        for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 7 + i / 251);
        std::ofstream(dir_ / "f", std::ios::binary)
            .write(content_.data(), static_cast<std::streamsize>(content_.size()));
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Sends `ahead` and the region on a fresh connection; the client reads
    // everything until the sender's end closes, unless `clientLeaves`. With
    // `holdOpen` the sender's end stays open until the client has every byte
    // (5 s at most), `arrivedOpen` tells whether they came before it closed
    // and `unsent` (Linux) how many bytes the host still held back right
    // after the send, -1 where it cannot tell (qemu-user).
    Outcome send(std::string ahead, std::uint64_t offset, std::uint64_t count, std::string& received,
                 bool clientLeaves = false, bool holdOpen = false, bool* arrivedOpen = nullptr, int* unsent = nullptr) {
        net::io_context io;
        tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
        tcp::socket client(io);
        client.connect(acceptor.local_endpoint());
        tcp::socket server = acceptor.accept();
        if (clientLeaves) {
            client.set_option(net::socket_base::linger(true, 0));  // a reset, as a vanished phone leaves
            client.close();
        }
        std::error_code openError;
        FileHandle file = OpenForReading(test::Utf8(dir_ / "f"), openError);
        EXPECT_FALSE(openError) << openError.message();
        Outcome out;
        out.ahead = std::move(ahead);
        const std::size_t expected = out.ahead.size() + static_cast<std::size_t>(count);
        std::atomic<bool> closed{false}, whole{false};
        auto reader = std::async(std::launch::async, [&] {
            std::string got;
            if (clientLeaves) return got;
            boost::system::error_code rec;
            char buf[65536];
            for (;;) {
                std::size_t n = client.read_some(net::buffer(buf), rec);
                if (rec) break;
                got.append(buf, n);
                if (got.size() >= expected && !whole) {
                    if (arrivedOpen) *arrivedOpen = !closed;
                    whole = true;
                }
            }
            return got;
        });
        net::co_spawn(
            io,
            [&]() -> net::awaitable<void> {
                {
                    RegionSender sender(server);
                    out.sent = co_await sender.Send(out.ahead, file.Native(), offset, count, true, out.failed, out.ec);
#ifdef __linux__
                    if (unsent && ::ioctl(server.native_handle(), SIOCOUTQNSD, unsent) != 0) *unsent = -1;
#endif
                }
                net::steady_timer wait(io);
                for (int i = 0; holdOpen && !whole && i < 500; ++i) {
                    wait.expires_after(std::chrono::milliseconds(10));
                    co_await wait.async_wait(net::use_awaitable);
                }
                closed = true;
                server.close();
            },
            net::detached);
        io.run();
        received = reader.get();
        return out;
    }

    fs::path dir_;
    std::string content_;
};

TEST_F(RegionSenderTest, HeadThenRegion) {
    if (!kHostSends) GTEST_SKIP() << "this host sends no region itself: the engine copies them";
    const struct Case {
        const char* name;
        std::string ahead;
        std::uint64_t offset, count;
    } cases[] = {
        {"small region after a head", "HTTP/1.1 200 OK\r\n\r\n", 10, 70000},
        {"whole file, no head", "", 0, 3 << 20},
        {"region from the middle to the end", "x", 1 << 20, 2 << 20},
    };
    for (const auto& c : cases) {
        std::string received;
        Outcome o = send(c.ahead, c.offset, c.count, received);
        EXPECT_FALSE(o.ec) << c.name << ": " << o.ec.message();
        EXPECT_EQ(o.sent, c.count) << c.name;
        EXPECT_TRUE(o.ahead.empty()) << c.name;
        EXPECT_TRUE(received == c.ahead + content_.substr(c.offset, c.count)) << c.name << ": got " << received.size();
    }
}

// The last region of an answer is not held back for more that never comes:
// the client has it while the connection stays open.
TEST_F(RegionSenderTest, LastRegionArrivesWithoutWaitingForTheClose) {
    if (!kHostSends) GTEST_SKIP() << "this host sends no region itself: the engine copies them";
    const struct Case {
        const char* name;
        std::string ahead;
        std::uint64_t count;
    } cases[] = {
        {"a small file after its head", "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n", 4096},
        {"a region larger than the socket takes at once", "head", 3 << 20},
    };
    for (const auto& c : cases) {
        std::string received;
        bool arrivedOpen = false;
        int unsent = 0;
        Outcome o = send(c.ahead, 0, c.count, received, false, true, &arrivedOpen, &unsent);
        EXPECT_FALSE(o.ec) << c.name << ": " << o.ec.message();
        EXPECT_TRUE(arrivedOpen) << c.name;
        EXPECT_TRUE(received == c.ahead + content_.substr(0, c.count)) << c.name << ": got " << received.size();
        // A cork, or a last segment marked as followed by more, would keep a
        // small answer back (up to 200 ms) for bytes that never come.
        if (c.count < 65536 && unsent >= 0) {
            EXPECT_EQ(unsent, 0) << c.name;
        }
    }
}

TEST_F(RegionSenderTest, FileEndingEarlyIsTheFilesSide) {
    if (!kHostSends) GTEST_SKIP() << "this host sends no region itself: the engine copies them";
    std::string received;
    const std::uint64_t offset = content_.size() - 1000;
    Outcome o = send("head", offset, 5000, received);
    EXPECT_FALSE(o.ec) << o.ec.message();
    EXPECT_EQ(o.sent, 1000u);
    EXPECT_EQ(o.failed, SendSide::file);
    EXPECT_TRUE(received == "head" + content_.substr(offset)) << received.size();
}

TEST_F(RegionSenderTest, ClientGoneIsTheSocketsSideAndBroken) {
    if (!kHostSends) GTEST_SKIP() << "this host sends no region itself: the engine copies them";
    std::string received;
    Outcome o = send("head", 0, content_.size(), received, true);
    EXPECT_TRUE(o.ec);
    EXPECT_EQ(o.failed, SendSide::socket);
    EXPECT_TRUE(IsBrokenConnection(o.ec)) << o.ec.category().name() << " " << o.ec.value() << " " << o.ec.message();
    EXPECT_LT(o.sent, content_.size());
}

TEST_F(RegionSenderTest, HostWithoutItsOwnCallRefusesAndSendsNothing) {
    if (kHostSends) GTEST_SKIP() << "this host sends regions itself";
    std::string received;
    Outcome o = send("head", 0, 1000, received);
    EXPECT_FALSE(o.ec) << o.ec.message();
    EXPECT_EQ(o.sent, 0u);
    EXPECT_EQ(o.failed, SendSide::refused);
    EXPECT_EQ(o.ahead, "head");  // still the caller's to send
}

// Reads and residency of a file that was just written, so its pages are in
// memory, and of the same file once the host has dropped them.
class InMemoryTest : public RegionSenderTest {
protected:
    void SetUp() override {
        RegionSenderTest::SetUp();
        std::error_code ec;
        file_ = OpenForReading(test::Utf8(dir_ / "f"), ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    void TearDown() override {
        file_ = FileHandle();  // Windows removes no open file
        RegionSenderTest::TearDown();
    }

    // Whether the host dropped the file's pages from memory (not on a file
    // system that lives in memory).
    bool dropPages() {
#if defined(POSIX_FADV_DONTNEED)
        ::fdatasync(file_.Native());
        ::posix_fadvise(file_.Native(), 0, 0, POSIX_FADV_DONTNEED);
        return !RegionInMemory(file_.Native(), 0, content_.size());
#else
        return false;
#endif
    }

    // Whether the host refuses reads from memory alone outright, as qemu-user
    // 7 does (no RWF_NOWAIT), rather than answering them.
    bool refusesReadsFromMemoryAlone() {
#if defined(__linux__) && !defined(VANDREL_PORTABLE_POSIX)
        char byte = 0;
        iovec iov{&byte, 1};
        return ::preadv2(file_.Native(), &iov, 1, 0, RWF_NOWAIT) < 0 && errno == EOPNOTSUPP;
#else
        return false;
#endif
    }

    bool sendsWithoutWaiting(std::uint64_t offset, std::uint64_t count) {
        net::io_context io;
        tcp::socket sock(io);
        RegionSender sender(sock);
        return sender.SendsWithoutWaiting(file_.Native(), offset, count);
    }

    FileHandle file_;
};

TEST_F(InMemoryTest, ReadsWhatIsInMemoryAndNothingElse) {
    std::string buf(100000, '\0');
    std::error_code ec;
    std::size_t got = ReadAtIfCached(file_.Native(), buf.data(), buf.size(), 12345, ec);
    if (!kTellsMemory || refusesReadsFromMemoryAlone()) {
        // Every read a miss: the caller reads on a worker.
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(ec, std::errc::operation_would_block);
        if (kTellsMemory) GTEST_SKIP() << "this host refuses reads from memory alone: each one is a miss";
        return;
    }
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(got, buf.size());
    EXPECT_TRUE(buf == content_.substr(12345, buf.size()));
    // Near the end it reads what there is; at the end nothing, as for a miss:
    // only a read that may wait tells the end apart.
    got = ReadAtIfCached(file_.Native(), buf.data(), buf.size(), content_.size() - 10, ec);
    EXPECT_EQ(got, 10u);
    EXPECT_FALSE(ec);
    got = ReadAtIfCached(file_.Native(), buf.data(), buf.size(), content_.size(), ec);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(ec, std::errc::operation_would_block);

    if (!dropPages()) GTEST_SKIP() << "the host keeps this file system's pages in memory";
    got = ReadAtIfCached(file_.Native(), buf.data(), buf.size(), 1 << 20, ec);
    EXPECT_LT(got, buf.size()) << "pages the host dropped were read without waiting";
    // A read that may wait brings them back.
    EXPECT_EQ(ReadAt(file_.Native(), buf.data(), buf.size(), 1 << 20, ec), buf.size());
    EXPECT_EQ(ReadAtIfCached(file_.Native(), buf.data(), buf.size(), 1 << 20, ec), buf.size());
    EXPECT_TRUE(buf == content_.substr(1 << 20, buf.size()));
}

TEST_F(InMemoryTest, TellsWhetherARegionIsInMemory) {
    const std::uint64_t size = content_.size();
    EXPECT_TRUE(RegionInMemory(file_.Native(), 5, 0)) << "an empty region waits for nothing";
    EXPECT_EQ(RegionInMemory(file_.Native(), 0, size), kTellsMemory);
    EXPECT_EQ(RegionInMemory(file_.Native(), 4097, 70000), kTellsMemory) << "a region off the page boundaries";
    EXPECT_FALSE(RegionInMemory(file_.Native(), size - 10, 1 << 20)) << "pages past the end are in no memory";
    // Windows sends through its completion port, never waiting on the loop.
    EXPECT_EQ(sendsWithoutWaiting(0, size), kHostSends);

    if (!kTellsMemory || !dropPages()) GTEST_SKIP() << "no pages to drop on this host or file system";
    EXPECT_FALSE(RegionInMemory(file_.Native(), 0, size));
    EXPECT_FALSE(sendsWithoutWaiting(0, size)) << "sending would read the pages in on the event loop";
    std::string buf(1 << 20, '\0');
    std::error_code ec;
    ASSERT_EQ(ReadAt(file_.Native(), buf.data(), buf.size(), 0, ec), buf.size());
    EXPECT_TRUE(RegionInMemory(file_.Native(), 0, buf.size()));
    EXPECT_TRUE(sendsWithoutWaiting(0, buf.size()));
}

TEST_F(InMemoryTest, OpensFromTheCachesOnlyOnTheRootsLocalFileSystem) {
    std::error_code ec;
    FileHandle root = OpenCachedRoot(test::Utf8(dir_), ec);
    if (!kTellsMemory) {
        EXPECT_FALSE(root.IsOpen()) << "this host cannot open from its caches alone";
        EXPECT_FALSE(OpenIfCached(root.Native(), "f", ec).IsOpen());
        EXPECT_EQ(ec, std::errc::operation_would_block);
        return;
    }
    if (!root.IsOpen()) GTEST_SKIP() << "the temporary folder is not on local storage here: " << ec.message();
    FileHandle f = OpenIfCached(root.Native(), "f", ec);  // just written and examined: cached
    ASSERT_TRUE(f.IsOpen()) << ec.message();
    FileFacts facts;
    ASSERT_FALSE(ExamineFile(f.Native(), facts));
    EXPECT_EQ(facts.size, content_.size());
    EXPECT_TRUE(OpenIfCached(root.Native(), ".", ec).IsOpen()) << "the root itself";
    // Failures are not told here: the open on a worker tells them.
    EXPECT_FALSE(OpenIfCached(root.Native(), "no-such-file", ec).IsOpen());
    EXPECT_EQ(ec, std::errc::operation_would_block);
#ifdef __linux__
    // A file system mounted below the root may be anything (a USB disk, a
    // network share): never opened here.
    fs::create_directory(dir_ / "mnt");
    if (!testing::IsSuperUser() || ::mount("tmpfs", (dir_ / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting below the root needs root";
    std::ofstream(dir_ / "mnt" / "g") << "g";
    EXPECT_TRUE(fs::exists(dir_ / "mnt" / "g"));
    EXPECT_FALSE(OpenIfCached(root.Native(), "mnt/g", ec).IsOpen()) << "opened across a mount";
    EXPECT_EQ(ec, std::errc::operation_would_block);
    ::umount2((dir_ / "mnt").c_str(), MNT_DETACH);
#endif
}

}  // namespace
}  // namespace vandrel::platform
