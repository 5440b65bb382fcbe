/*
 * Runs a function on a pthread with a chosen stack size, and answers a few process-wide questions
 * of processors and allocator arenas. Start keeps the function and the thread id in a
 * heap-allocated Impl and hands its address to the new thread, so the Thread object can move while
 * the function runs. Join waits for the function and then frees the Impl; destruction and move
 * assignment go through it and so block until the function returns.
 */
#include "platform/thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "platform/posix/host.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vandrel::platform {

struct Thread::Impl {
    pthread_t id{};
    std::function<void()> fn;
};

namespace {

void* threadMain(void* arg) {
    auto* impl = static_cast<Thread::Impl*>(arg);
    impl->fn();
    return nullptr;
}

}  // namespace

Thread::Thread() = default;
Thread::Thread(Thread&& other) noexcept = default;
Thread::~Thread() { Join(); }

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        Join();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

Thread Thread::Start(std::size_t stackSize, std::function<void()> fn, std::error_code& ec) {
    ec.clear();
    Thread t;
    t.impl_ = std::make_unique<Impl>();
    t.impl_->fn = std::move(fn);
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr)) {
        ec.assign(err, std::generic_category());
        return {};
    }
    stackSize = std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN);
    // Some hosts (macOS) take the size in whole pages only.
    if (const long page = sysconf(_SC_PAGESIZE); page > 0) {
        const auto p = static_cast<std::size_t>(page);
        // Rounds up to whole pages: with 4096-byte pages, 17000 becomes 5 pages, 20480 bytes.
        stackSize = (stackSize + p - 1) / p * p;
    }
    int err = pthread_attr_setstacksize(&attr, stackSize);
    if (!err) err = pthread_create(&t.impl_->id, &attr, threadMain, t.impl_.get());
    pthread_attr_destroy(&attr);
    if (err) {
        ec.assign(err, std::generic_category());
        return {};
    }
    return t;
}

void Thread::Join() {
    if (!impl_) return;
    pthread_join(impl_->id, nullptr);
    impl_.reset();
}

unsigned UsableProcessors() {
#if VANDREL_LINUX_CALLS
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts only the processors this thread may run on, which can be fewer than the machine has.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

void LimitAllocatorArenas(int n) {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    (void)mallopt(M_ARENA_MAX, n);
#else
    (void)n;
#endif
}

}  // namespace vandrel::platform
