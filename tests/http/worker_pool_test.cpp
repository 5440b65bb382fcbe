#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/report.hpp"
#include "http/worker_pool.hpp"

namespace vandrel::http {
namespace {

using namespace std::chrono_literals;

// Jobs that each wait until all of them have started: they all get there
// only when every one runs on a thread of its own. A job gives up after a
// while, so a pool that queues one behind another fails the test instead of
// hanging it.
class Meeting {
public:
    explicit Meeting(int n) : left_(n) {}
    void Arrive() {
        std::unique_lock lock(mu_);
        if (--left_ == 0) cv_.notify_all();
        cv_.wait_for(lock, 5s, [&] { return left_ == 0; });
        ++gone_;
        cv_.notify_all();
    }
    bool AllArrived(std::chrono::seconds within) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, within, [&] { return left_ == 0; });
    }
    void WaitGone(int n) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return gone_ == n; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int left_;
    int gone_ = 0;
};

// A job held until others have started must never keep them waiting. The
// pool is warm (threads idle from earlier work), and the jobs come faster
// than a woken thread takes its own: the timing in which an idle thread was
// once promised to two jobs at once.
TEST(WorkerPool, EveryJobStartsWhileEarlierOnesBlock) {
    constexpr int kWarm = 2, kJobs = kWarm + 3;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WorkerPool pool;
        auto warmUp = std::make_shared<Meeting>(kWarm);
        for (int i = 0; i < kWarm; ++i) pool.Submit([warmUp] { warmUp->Arrive(); });
        ASSERT_TRUE(warmUp->AllArrived(5s));
        warmUp->WaitGone(kWarm);
        // Lets the warm threads get back into their idle wait; the outcome
        // must not depend on it.
        std::this_thread::sleep_for(1ms);

        auto meeting = std::make_shared<Meeting>(kJobs);
        for (int i = 0; i < kJobs; ++i) pool.Submit([meeting] { meeting->Arrive(); });
        ASSERT_TRUE(meeting->AllArrived(5s)) << "a job waited for another to end";
        meeting->WaitGone(kJobs);
    }
}

// Stop waits for every job, the running and the queued, before it returns:
// what they refer to may be destroyed right after.
TEST(WorkerPool, StopRunsEveryJobToItsEndFirst) {
    constexpr int kJobs = 20;
    auto state = std::make_unique<std::vector<int>>(kJobs, 0);
    {
        WorkerPool pool(2);  // most jobs wait in the queue
        auto release = std::make_shared<Meeting>(1);
        for (int i = 0; i < kJobs; ++i) {
            ASSERT_FALSE(pool.Submit([i, v = state.get(), release] {
                if (i == 0) release->AllArrived(5s);
                std::this_thread::sleep_for(1ms);
                (*v)[i] = 1;
            }));
        }
        std::thread stopper([&] { pool.Stop(); });
        release->Arrive();
        stopper.join();
        for (int i = 0; i < kJobs; ++i) EXPECT_EQ((*state)[i], 1) << "job " << i << " had not ended";
        EXPECT_TRUE(pool.Submit([] {})) << "a stopped pool takes no more jobs";
    }
}

// Only the job that throws ends; its thread serves the next one.
TEST(WorkerPool, AJobThatThrowsEndsItselfOnly) {
    WorkerPool pool(1);
    std::atomic<bool> after{false};
    EXPECT_FALSE(pool.Submit([] { throw std::runtime_error("out of order"); }));
    EXPECT_FALSE(pool.Submit([&] { after = true; }));
    pool.Stop();
    EXPECT_TRUE(after.load());
}

TEST(WorkerPool, EscapedFailuresAreReportedWithTheirText) {
    const std::string line = EscapedReport("Worker", std::make_exception_ptr(std::runtime_error("the disk went away")));
    EXPECT_TRUE(line.ends_with(" [Worker] the disk went away\n")) << line;
    EXPECT_NE(EscapedReport("Loop", std::make_exception_ptr(42)).find("[Loop] unknown exception"), std::string::npos);
}

}  // namespace
}  // namespace vandrel::http
