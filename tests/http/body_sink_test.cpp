// Bodies handed to a sink: read by the engine on its event loop, written by
// the sink on workers, whatever their framing; a client that stalls needs no
// thread, and a request that cannot get one is refused while serving goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/http.hpp"
#include "http/worker_pool.hpp"
#include "support/harness.hpp"
#include "support/helpers.hpp"

namespace vandrel::http {
namespace {

using test::Connection;
using test::WaitUntil;
using namespace std::chrono_literals;

// While alive, no worker thread can start, as on a host out of threads.
struct NoNewThreads {
    NoNewThreads() {
        WorkerPool::SetThreadGate([] { return false; });
    }
    ~NoNewThreads() { WorkerPool::SetThreadGate(nullptr); }
};

std::atomic<int> sinksAlive{0};

// Keeps the body and answers with its size, its hash and the error it ended with.
class KeepingSink final : public BodySink {
public:
    KeepingSink() { ++sinksAlive; }
    ~KeepingSink() override { --sinksAlive; }
    std::error_code Consume(std::string_view bytes) override {
        body_.append(bytes);
        ++pieces_;
        return body_.size() > kLimit ? std::make_error_code(std::errc::file_too_large) : std::error_code{};
    }
    void Finish(Context& c, std::error_code ec) override {
        c.Write(std::to_string(body_.size()) + " " + std::to_string(std::hash<std::string>{}(body_)) + " " +
                (ec ? ec.message() : "ok"));
    }
    static constexpr std::size_t kLimit = 8u << 20;

private:
    std::string body_;
    int pieces_ = 0;
};

std::string expected(const std::string& body) {
    return std::to_string(body.size()) + " " + std::to_string(std::hash<std::string>{}(body)) + " ok";
}

std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return s;
}

class BodySinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.Handle("GET", "/", [](Context& c) { c.Write("root"); });
        engine_.Handle("POST", "/sink", [](Context& c) { c.TakeBody(std::make_unique<KeepingSink>()); });
        engine_.Handle("POST", "/refusing", [](Context& c) {
            c.TakeBody(std::make_unique<KeepingSink>());
            c.SetStatus(403);
            c.Write("refused");
        });
        engine_.Handle("POST", "/own-answer", [](Context& c) { c.TakeBody(std::make_unique<KeepingSink>()); },
                       {.unavailable = [](Context& c) {
                           c.SetStatus(503);
                           c.Write("{\"msg\":\"busy\"}");
                       }});
        engine_.Handle("GET", "/blocking", [](Context& c) { c.Write("blocked"); }, {.mayBlock = true});
        port_ = engine_.StartBackground();
    }
    void TearDown() override { engine_.Stop(); }

    std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
        Connection c(port_);
        c.Send("POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
               extra + "\r\n");
        c.Send(body);
        return c.ReadResponse().body;
    }

    Engine engine_;
    int port_ = 0;
};

TEST_F(BodySinkTest, EveryFramingArrivesWhole) {
    const std::string small = "hello world", large = patterned(3u << 20);
    EXPECT_EQ(post("/sink", small), expected(small));
    EXPECT_EQ(post("/sink", large), expected(large));
    EXPECT_EQ(post("/sink", ""), expected(""));

    // Chunked, in pieces that straddle the engine's reads.
    Connection c(port_);
    c.Send("POST /sink HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::size_t at = 0;
    for (std::size_t step : {1u, 4095u, 70000u, 1u << 20, 2u << 20}) {
        std::size_t n = std::min(step, large.size() - at);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        c.Send(std::string(size) + large.substr(at, n) + "\r\n");
        at += n;
    }
    c.Send("0\r\n\r\n");
    EXPECT_EQ(c.ReadResponse().body, expected(large.substr(0, at)));

    // "Expect: 100-continue": the interim answer comes before any body byte is sent.
    Connection d(port_);
    d.Send("POST /sink HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(d.ReadAll(2000ms), "HTTP/1.1 100 Continue\r\n\r\n");
    d.Send(large.substr(0, 100000));
    EXPECT_EQ(d.ReadResponse().body, expected(large.substr(0, 100000)));

    // The connection serves on after a body taken by a sink.
    Connection e(port_);
    e.Send("POST /sink HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcGET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(e.ReadResponse().body, expected("abc"));
    EXPECT_EQ(e.ReadResponse().body, "root");
}

TEST_F(BodySinkTest, SinkErrorsAndDepartedClientsEndTheBody) {
    // The sink refuses more than it can hold: reading stops and it answers.
    const std::string tooLarge = patterned(KeepingSink::kLimit + (2u << 20));
    Connection c(port_);
    c.Send("POST /sink HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(tooLarge.size()) + "\r\n\r\n");
    c.Send(tooLarge.substr(0, KeepingSink::kLimit + (1u << 20)));
    std::string answer = c.ReadResponse().body;
    EXPECT_NE(answer.find(std::make_error_code(std::errc::file_too_large).message()), std::string::npos) << answer;

    // Clients gone after part of the body, before and after a piece reached the sink.
    for (std::size_t sent : {100u, 200000u}) {
        Connection gone(port_);
        gone.Send("POST /sink HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + patterned(sent));
    }
    // A handler that answers at once never has its sink fed.
    EXPECT_EQ(post("/refusing", "abc"), "refused");
    WaitUntil([&] { return sinksAlive.load() == 0; }, 10s);
    EXPECT_EQ(sinksAlive.load(), 0) << "every sink is let go once its request ended";
    EXPECT_EQ(post("/sink", "after"), expected("after"));
}

TEST_F(BodySinkTest, StalledBodiesNeedNoThread) {
    NoNewThreads gate;
    std::vector<Connection> stalled;
    for (int i = 0; i < 50; ++i) {
        stalled.emplace_back(port_);
        stalled.back().Send("POST /sink HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + patterned(1024));
    }
    Connection c(port_);
    c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.ReadResponse().body, "root");
    stalled.clear();
    WaitUntil([&] { return sinksAlive.load() == 0; }, 10s);
    EXPECT_EQ(sinksAlive.load(), 0);
}

TEST_F(BodySinkTest, OutOfThreadsIsA503AndServingGoesOn) {
    // Within the first piece, so the whole body is read before a worker is asked for.
    const std::string body = patterned(10000);
    {
        NoNewThreads gate;
        const struct Case {
            const char* path;
            const char* method;
            std::string answer;
        } cases[] = {
            {"/sink", "POST", "503 Service Unavailable"},
            {"/own-answer", "POST", "{\"msg\":\"busy\"}"},
            {"/blocking", "GET", "503 Service Unavailable"},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.path);
            Connection c(port_);
            c.Send(std::string(k.method) + " " + k.path +
                   " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
            auto r = c.ReadResponse();
            EXPECT_EQ(r.status, 503);
            EXPECT_EQ(r.body, k.answer);
        }
        Connection c(port_);
        c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(c.ReadResponse().body, "root");
    }
    EXPECT_EQ(post("/sink", body), expected(body));
    Connection c(port_);
    c.Send("GET /blocking HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.ReadResponse().body, "blocked");
}

TEST(WorkerPoolStart, AThreadThatCannotStartIsAnErrorNotAnExit) {
    WorkerPool pool;
    std::atomic<bool> ran{false};
    {
        NoNewThreads gate;
        EXPECT_EQ(pool.Submit([&] { ran = true; }), std::errc::resource_unavailable_try_again);
    }
    EXPECT_FALSE(ran.load());
    std::atomic<bool> done{false};
    EXPECT_FALSE(pool.Submit([&] { done = true; }));
    WaitUntil([&] { return done.load(); }, 10s);
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace vandrel::http
