#include "http/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <new>

#include "http/report.hpp"
#include "platform/thread.hpp"

namespace vandrel::http {
namespace {

// An idle thread waits this long for work before it ends: long enough to
// serve a burst of uploads without starting a thread for each.
constexpr std::chrono::seconds kIdleLifetime{30};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own bookkeeping needs room on every frame.
constexpr std::size_t kStackSize = 2u << 20;
#else
constexpr std::size_t kStackSize = 512u << 10;
#endif

std::atomic<bool (*)()>& threadGate() {
    static std::atomic<bool (*)()> gate{nullptr};
    return gate;
}

}  // namespace

struct WorkerPool::State {
    explicit State(int max) : maxThreads(max) {}

    const int maxThreads;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    // Every thread started and not yet joined; a thread that ends moves
    // itself to `ended`, joined by the next Submit or by Stop.
    std::list<platform::Thread> running, ended;
    int idle = 0;
    bool stopping = false;

    std::error_code StartThread();
    void Loop(std::list<platform::Thread>::iterator self);
    void JoinEnded(std::unique_lock<std::mutex>& lock);
};

std::error_code WorkerPool::State::StartThread() {
    auto gate = threadGate().load();
    if (gate && !gate()) return std::make_error_code(std::errc::resource_unavailable_try_again);
    try {
        auto self = running.emplace(running.end());
        std::error_code ec;
        // The thread waits for `mu`, held here, before it looks at `self`.
        *self = platform::Thread::Start(
            kStackSize, [this, self] { Loop(self); }, ec);
        if (ec) running.erase(self);
        return ec;
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

void WorkerPool::State::Loop(std::list<platform::Thread>::iterator self) {
    std::unique_lock lock(mu);
    for (;;) {
        ++idle;
        bool got = cv.wait_for(lock, kIdleLifetime, [&] { return stopping || !queue.empty(); });
        --idle;
        if (!got || queue.empty()) break;
        auto fn = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        try {
            fn();
        } catch (...) {
            ReportEscaped("Worker", std::current_exception());
        }
        fn = nullptr;  // what the job held goes before the next one starts
        lock.lock();
    }
    ended.splice(ended.end(), running, self);
    cv.notify_all();
}

void WorkerPool::State::JoinEnded(std::unique_lock<std::mutex>& lock) {
    if (ended.empty()) return;
    std::list<platform::Thread> done;
    done.swap(ended);
    lock.unlock();
    done.clear();  // joins each; they have left the lock already or are about to
    lock.lock();
}

WorkerPool::WorkerPool(int maxThreads) : state_(std::make_unique<State>(maxThreads)) {}

WorkerPool::~WorkerPool() { Stop(); }

std::error_code WorkerPool::Submit(std::function<void()> fn) {
    std::unique_lock lock(state_->mu);
    State& s = *state_;
    if (s.stopping) return std::make_error_code(std::errc::operation_canceled);
    s.JoinEnded(lock);
    s.queue.push_back(std::move(fn));
    // Each idle thread takes one queued job; one woken but not yet running
    // still counts its job in the queue, so it is never counted twice.
    const int threads = static_cast<int>(s.running.size());
    if (static_cast<std::size_t>(s.idle) >= s.queue.size() || threads >= s.maxThreads) {
        s.cv.notify_one();
        return {};
    }
    std::error_code ec = s.StartThread();
    // Without a new thread the job may still wait for a running one.
    if (ec && threads == 0) {
        s.queue.pop_back();
        return ec;
    }
    return {};
}

void WorkerPool::Stop() {
    std::unique_lock lock(state_->mu);
    State& s = *state_;
    s.stopping = true;
    s.cv.notify_all();
    // A thread that ends idle leaves the queue to the others: wait until
    // every queued job ran and every thread left.
    s.cv.wait(lock, [&] { return s.running.empty(); });
    s.JoinEnded(lock);
    // Jobs queued when no thread was left to run them run here.
    while (!s.queue.empty()) {
        auto fn = std::move(s.queue.front());
        s.queue.pop_front();
        lock.unlock();
        try {
            fn();
        } catch (...) {
            ReportEscaped("Worker", std::current_exception());
        }
        lock.lock();
    }
}

std::size_t WorkerPool::StackSize() { return kStackSize; }

void WorkerPool::SetThreadGate(bool (*gate)()) { threadGate().store(gate); }

}  // namespace vandrel::http
