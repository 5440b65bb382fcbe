// Threads for handlers that block (reading a request body, large directories).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vandrel::http {

// Grows with demand so a slow client never holds up another; idle threads
// end. The state is shared with the threads, so a thread still blocked in a
// handler when the engine goes away touches nothing that is gone.
class WorkerPool {
public:
    WorkerPool() : state_(std::make_shared<State>()) {}
    ~WorkerPool() {
        std::lock_guard lock(state_->mu);
        state_->stopping = true;
        state_->cv.notify_all();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts `fn` at once on a thread of its own. An idle thread that was
    // woken for an earlier job has not taken it yet and still counts as idle:
    // it is promised to the jobs queued before, so only idle threads beyond
    // the queue take a new job, and otherwise a thread is started for it.
    void Submit(std::function<void()> fn) {
        std::lock_guard lock(state_->mu);
        state_->queue.push_back(std::move(fn));
        if (state_->queue.size() <= state_->idle) {
            state_->cv.notify_one();
            return;
        }
        std::thread([s = state_] { loop(*s); }).detach();
    }

private:
    // An idle thread waits this long for work before it ends: long enough to
    // serve a burst of uploads without starting a thread for each.
    static constexpr std::chrono::seconds idleLifetime{30};

    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::function<void()>> queue;
        // Threads waiting for work, and those woken but not yet holding the lock.
        std::size_t idle = 0;
        bool stopping = false;
    };

    static void loop(State& s) {
        std::unique_lock lock(s.mu);
        for (;;) {
            ++s.idle;
            bool got = s.cv.wait_for(lock, idleLifetime, [&] { return s.stopping || !s.queue.empty(); });
            --s.idle;
            if (!got || s.queue.empty()) return;
            auto fn = std::move(s.queue.front());
            s.queue.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace vandrel::http
