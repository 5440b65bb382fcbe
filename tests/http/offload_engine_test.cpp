// What a handler hands on to a worker: the rest of the answer is described
// there, the middleware runs once, what escapes the rest reaches the
// middleware's failure hooks, and a request that cannot get a worker is
// answered 503 while serving goes on. A body stream that may wait for a
// device is read on a worker, one in memory on the event loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/http.hpp"
#include "http/worker_pool.hpp"
#include "support/harness.hpp"

namespace vandrel::http {
namespace {

using test::Connection;

// While alive, no worker thread can start, as on a host out of threads.
struct NoNewThreads {
    NoNewThreads() {
        WorkerPool::SetThreadGate([] { return false; });
    }
    ~NoNewThreads() { WorkerPool::SetThreadGate(nullptr); }
};

// Gives `bytes` and records the thread each read ran on.
class RecordingStream final : public ByteStream {
public:
    RecordingStream(std::string bytes, bool inMemory, std::atomic<std::thread::id>& readOn)
        : bytes_(std::move(bytes)), inMemory_(inMemory), readOn_(readOn) {}
    std::size_t Read(char* buf, std::size_t n, std::error_code& ec) override {
        ec.clear();
        readOn_ = std::this_thread::get_id();
        n = std::min(n, bytes_.size() - at_);
        std::memcpy(buf, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    bool InMemory() const override { return inMemory_; }

private:
    std::string bytes_;
    std::size_t at_ = 0;
    bool inMemory_;
    std::atomic<std::thread::id>& readOn_;
};

class OffloadEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.Use([this](Context& c, const Handler& next) {
            ++middlewareRuns_;
            c.OnFinish([this](Context&) { ++finished_; });
            c.OnFailure([this](Context& f, std::exception_ptr) {
                ++failures_;
                f.SetStatus(500);
            });
            next(c);
        });
        engine_.Handle("GET", "/rest", [this](Context& c) {
            loopThread_ = std::this_thread::get_id();
            c.SetHeader("X-Loop", "yes");
            c.ContinueOnWorker([this](Context& w) {
                workerThread_ = std::this_thread::get_id();
                w.Write("from the worker");
            });
        });
        engine_.Handle("GET", "/rest-fails", [](Context& c) {
            c.SetHeader("X-Loop", "yes");
            c.ContinueOnWorker([](Context&) { throw std::runtime_error("the disk went away"); });
        });
        engine_.Handle("GET", "/stream", [this](Context& c) {
            loopThread_ = std::this_thread::get_id();
            const bool inMemory = c.RawQuery() == "memory";
            c.SetHeader("Content-Length", "300000");
            c.WritePiece(
                StreamPiece{std::make_shared<RecordingStream>(std::string(300000, 's'), inMemory, readOn_), 300000});
        });
        port_ = engine_.StartBackground();
    }
    void TearDown() override { engine_.Stop(); }

    test::Response get(const std::string& target) {
        Connection c(port_);
        c.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        return c.ReadResponse();
    }

    Engine engine_;
    int port_ = 0;
    std::atomic<int> middlewareRuns_{0}, finished_{0}, failures_{0};
    // Written on the engine's threads, read by the test.
    std::atomic<std::thread::id> loopThread_, workerThread_, readOn_;
};

TEST_F(OffloadEngineTest, TheRestIsAnsweredOnAWorkerWithTheMiddlewareOnce) {
    auto r = get("/rest");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "from the worker");
    EXPECT_EQ(r.Header("X-Loop").value_or(""), "yes") << "what the loop described stays";
    EXPECT_NE(workerThread_.load(), loopThread_.load());
    EXPECT_EQ(middlewareRuns_.load(), 1);
    EXPECT_EQ(finished_.load(), 1);
}

TEST_F(OffloadEngineTest, WithoutAWorkerTheAnswerIs503AndServingGoesOn) {
    {
        NoNewThreads gate;
        auto r = get("/rest");
        EXPECT_EQ(r.status, 503);
        EXPECT_FALSE(r.Header("X-Loop")) << "the loop's half answer is replaced";
        EXPECT_EQ(finished_.load(), 1) << "logged once";
    }
    EXPECT_EQ(get("/rest").status, 200);
}

TEST_F(OffloadEngineTest, WhatEscapesTheRestReachesTheFailureHooks) {
    auto r = get("/rest-fails");
    EXPECT_EQ(r.status, 500);
    EXPECT_FALSE(r.Header("X-Loop")) << "the answer described so far is forgotten";
    EXPECT_EQ(failures_.load(), 1);
    EXPECT_EQ(finished_.load(), 1);
    EXPECT_EQ(get("/rest").status, 200);
}

TEST_F(OffloadEngineTest, AStreamIsReadOnTheLoopOnlyWhenInMemory) {
    const struct Case {
        const char* query;
        bool onLoop;
    } cases[] = {{"memory", true}, {"device", false}};
    for (const auto& c : cases) {
        auto r = get(std::string("/stream?") + c.query);
        EXPECT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(r.body, std::string(300000, 's')) << c.query;
        EXPECT_EQ(readOn_.load() == loopThread_.load(), c.onLoop) << c.query;
    }
}

}  // namespace
}  // namespace vandrel::http
