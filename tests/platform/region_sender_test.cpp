// The host's file-region sender over a real loopback connection: the head
// and the region arrive whole and in order, a file that ends early is told
// apart from a connection the client broke.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "platform/file_io.hpp"
#include "platform/handles.hpp"
#include "platform/region_sender.hpp"
#include "support/temp_tree.hpp"

namespace vandrel::platform {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;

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
        for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 7 + i / 251);
        std::ofstream(dir_ / "f", std::ios::binary)
            .write(content_.data(), static_cast<std::streamsize>(content_.size()));
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Sends `ahead` and the region on a fresh connection; the client reads
    // everything until the sender's end closes, unless `clientLeaves`.
    Outcome send(std::string ahead, std::uint64_t offset, std::uint64_t count, std::string& received,
                 bool clientLeaves = false) {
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
        auto reader = std::async(std::launch::async, [&] {
            std::string got;
            if (clientLeaves) return got;
            boost::system::error_code rec;
            char buf[65536];
            for (;;) {
                std::size_t n = client.read_some(net::buffer(buf), rec);
                if (rec) break;
                got.append(buf, n);
            }
            return got;
        });
        net::co_spawn(
            io,
            [&]() -> net::awaitable<void> {
                {
                    RegionSender sender(server);
                    out.sent = co_await sender.Send(out.ahead, file.Native(), offset, count, out.failed, out.ec);
                }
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

TEST_F(RegionSenderTest, FileEndingEarlyIsTheFilesSide) {
    std::string received;
    const std::uint64_t offset = content_.size() - 1000;
    Outcome o = send("head", offset, 5000, received);
    EXPECT_FALSE(o.ec) << o.ec.message();
    EXPECT_EQ(o.sent, 1000u);
    EXPECT_EQ(o.failed, SendSide::file);
    EXPECT_TRUE(received == "head" + content_.substr(offset)) << received.size();
}

TEST_F(RegionSenderTest, ClientGoneIsTheSocketsSideAndBroken) {
    std::string received;
    Outcome o = send("head", 0, content_.size(), received, true);
    EXPECT_TRUE(o.ec);
    EXPECT_EQ(o.failed, SendSide::socket);
    EXPECT_TRUE(IsBrokenConnection(o.ec)) << o.ec.category().name() << " " << o.ec.value() << " " << o.ec.message();
    EXPECT_LT(o.sent, content_.size());
}

}  // namespace
}  // namespace vandrel::platform
