/*
 * Checks that a coroutine can hand a job to a worker pool and carry on with its result on its own
 * event loop. A job's value comes back from co_await, its exception is thrown there, and failing
 * to get a worker is told through the error code instead. The first three tests drive one
 * coroutine through a helper that blocks until the loop has no work left; the last runs many on
 * one loop.
 */
#include "http/offload.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace vandrel::http {
namespace {

// Runs `body` as a coroutine on a loop of its own thread and waits for it.
template <class Body>
void onLoop(Body body) {
    net::io_context ioc(1);
    std::exception_ptr failure;
    // The closure is a parameter of this function, so the captures the coroutine refers to outlive
    // the run below.
    net::co_spawn(ioc, body(), [&](std::exception_ptr e) { failure = e; });
    ioc.run();
    // Without this, an exception escaping the coroutine would be lost and the test could pass.
    if (failure) std::rethrow_exception(failure);
}

TEST(OnWorker, ResumesOnItsOwnLoopWithTheResult) {
    WorkerPool pool;
    onLoop([&]() -> net::awaitable<void> {
        const auto loop = std::this_thread::get_id();
        std::thread::id worker;
        std::error_code ec;
        std::string got = co_await OnWorker(
            pool,
            [&] {
                worker = std::this_thread::get_id();
                return std::string(100, 'x');
            },
            ec);
        EXPECT_FALSE(ec);
        EXPECT_EQ(got, std::string(100, 'x'));
        EXPECT_NE(worker, loop);
        EXPECT_EQ(std::this_thread::get_id(), loop);
        int ran = 0;
        // A job that returns nothing leaves only the error code to look at.
        co_await OnWorker(
            pool, [&] { ++ran; }, ec);
        EXPECT_FALSE(ec);
        EXPECT_EQ(ran, 1);
    });
}

TEST(OnWorker, RethrowsTheJobsExceptionInTheCoroutine) {
    WorkerPool pool;
    onLoop([&]() -> net::awaitable<void> {
        const auto loop = std::this_thread::get_id();
        std::error_code ec;
        // Round 0 throws from a job returning int, round 1 from one returning nothing.
        for (int round = 0; round < 2; ++round) {
            try {
                if (round == 0) {
                    (void)co_await OnWorker(
                        pool, []() -> int { throw std::runtime_error("disk"); }, ec);
                } else {
                    co_await OnWorker(
                        pool, [] { throw std::runtime_error("disk"); }, ec);
                }
                ADD_FAILURE() << "no exception, round " << round;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "disk");
                EXPECT_EQ(std::this_thread::get_id(), loop);
            }
            EXPECT_FALSE(ec);
        }
    });
}

TEST(OnWorker, WithoutAWorkerSetsTheErrorAndRunsNothing) {
    WorkerPool pool;
    // The gate is static, not tied to this pool, so it must be lifted again at the end for later
    // tests.
    WorkerPool::SetThreadGate([] { return false; });
    onLoop([&]() -> net::awaitable<void> {
        bool ran = false;
        std::error_code ec;
        int got = co_await OnWorker(
            pool,
            [&] {
                ran = true;
                return 7;
            },
            ec);
        EXPECT_TRUE(ec);
        // With no job run, the result is a plain zero rather than the job's 7.
        EXPECT_EQ(got, 0);
        EXPECT_FALSE(ran);
    });
    WorkerPool::SetThreadGate(nullptr);
}

// Many coroutines of one loop await jobs at once; each gets its own answer.
TEST(OnWorker, ManyAwaitersEachGetTheirOwnResult) {
    WorkerPool pool;
    net::io_context ioc(1);
    constexpr int kJobs = 200;
    int right = 0;
    for (int i = 0; i < kJobs; ++i) {
        // i is captured by value because the loop has moved on before run starts the coroutines.
        net::co_spawn(
            ioc,
            [&, i]() -> net::awaitable<void> {
                std::error_code ec;
                int got = co_await OnWorker(
                    pool, [i] { return i * 3; }, ec);
                // A plain int is enough, since every coroutine resumes on the one thread in run;
                // job 7 counts only if it gets 21.
                if (!ec && got == i * 3) ++right;
            },
            net::detached);
    }
    ioc.run();
    EXPECT_EQ(right, kJobs);
}

}  // namespace
}  // namespace vandrel::http
