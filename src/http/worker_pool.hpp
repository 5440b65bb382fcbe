// Threads for work that blocks: handlers that read a whole directory or wait
// for the disk, and the disk side of request bodies read on the event loops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace vandrel::http {

// Grows with demand so a slow disk never holds up another request, up to a
// bound, and idle threads end. Past the bound a job waits for a free thread:
// each thread costs a stack's worth of address space, and a host with little
// of it (a 32-bit one) would run out of memory long before it ran out of
// work. No job of the program waits on a client (bodies are read on the
// event loops), so waiting for a thread means waiting for the disk. The state is shared with the threads, so a thread
// still blocked in a handler when the engine goes away touches nothing that is gone.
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

    // Starts `fn` at once on an idle thread or a new one. When no thread can
    // be started (the host is out of threads or memory) `fn` is dropped and
    // the error returned: the request that needed it is refused, the server
    // goes on.
    std::error_code Submit(std::function<void()> fn) {
        std::lock_guard lock(state_->mu);
        state_->queue.push_back(std::move(fn));
        // Each idle thread takes one queued job; one woken but not yet running
        // still counts its job in the queue, so it is never counted twice.
        if (static_cast<std::size_t>(state_->idle) >= state_->queue.size() || state_->threads >= kMaxThreads) {
            state_->cv.notify_one();
            return {};
        }
        std::error_code ec = startThread();
        if (ec) {
            state_->queue.pop_back();
        } else {
            ++state_->threads;
        }
        return ec;
    }

    // For tests: while set and returning false, starting a thread fails as it
    // does on a host out of threads.
    static void SetThreadGate(bool (*gate)()) { threadGate().store(gate); }

private:
    // An idle thread waits this long for work before it ends: long enough to
    // serve a burst of uploads without starting a thread for each.
    static constexpr std::chrono::seconds kIdleLifetime{30};
    static constexpr int kMaxThreads = 64;

    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::function<void()>> queue;
        int idle = 0;
        int threads = 0;
        bool stopping = false;
    };

    static std::atomic<bool (*)()>& threadGate() {
        static std::atomic<bool (*)()> gate{nullptr};
        return gate;
    }

    std::error_code startThread() {
        auto gate = threadGate().load();
        if (gate && !gate()) return std::make_error_code(std::errc::resource_unavailable_try_again);
        try {
            std::thread([s = state_] { loop(*s); }).detach();
        } catch (const std::system_error& e) {
            return e.code();
        } catch (const std::bad_alloc&) {
            return std::make_error_code(std::errc::not_enough_memory);
        }
        return {};
    }

    static void loop(State& s) {
        std::unique_lock lock(s.mu);
        for (;;) {
            ++s.idle;
            bool got = s.cv.wait_for(lock, kIdleLifetime, [&] { return s.stopping || !s.queue.empty(); });
            --s.idle;
            if (!got || s.queue.empty()) {
                --s.threads;
                return;
            }
            auto fn = std::move(s.queue.front());
            s.queue.pop_front();
            lock.unlock();
            // A job that throws (out of memory) ends itself, not the program.
            try {
                fn();
            } catch (...) {}
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace vandrel::http
