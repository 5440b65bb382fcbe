// Reading a request head on an event loop: bytes that have arrived are taken
// before the loop's other queued handlers run, and a head still on its way is
// waited for.
#include "http/head_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vandrel::http {
namespace {

using tcp = net::ip::tcp;

TEST(ReadHead, TakesWhatHasArrivedBeforeTheLoopsOtherHandlers) {
    net::io_context ioc(1);
    tcp::acceptor acceptor(ioc, {net::ip::address_v4::loopback(), 0});
    tcp::socket client(ioc);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    const std::string first = "GET /first HTTP/1.1\r\nHost: x\r\n\r\n";
    net::write(client, net::buffer(first));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.available() < first.size() && std::chrono::steady_clock::now() < deadline) {}

    bool otherRan = false;
    bool done = false;
    net::co_spawn(
        ioc,
        [&]() -> net::awaitable<void> {
            net::post(ioc, [&] { otherRan = true; });
            beast::flat_buffer buffer;
            boost::system::error_code ec;
            Parser head;
            co_await ReadHead(server, buffer, head, 8192, ec);
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(head.target, "/first");
            EXPECT_FALSE(otherRan) << "the head that had arrived waited for the loop's other handlers";

            // Half of the next head now, the rest from a later handler.
            net::write(client, net::buffer(std::string("GET /second HT")));
            net::post(ioc, [&] { net::write(client, net::buffer(std::string("TP/1.1\r\nHost: x\r\n\r\n"))); });
            Parser next;
            co_await ReadHead(server, buffer, next, 8192, ec);
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(next.target, "/second");
            done = true;
        },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    ioc.run();
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace vandrel::http
