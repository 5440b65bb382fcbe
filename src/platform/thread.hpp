// Threads with a stack of a chosen size, and what bounds the program's
// footprint by the processors it may use.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>

namespace vandrel::platform {

// A running thread, joined when destroyed. std::thread cannot choose its
// stack's size, and every thread of the program would otherwise reserve the
// host's default (8 MiB on Linux) however little it uses.
class Thread {
public:
    Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    // Starts `fn` on a new thread with a stack of at least `stackSize`
    // bytes. On failure (the host is out of threads or memory) the thread is
    // not started and `ec` is set.
    static Thread Start(std::size_t stackSize, std::function<void()> fn, std::error_code& ec);

    bool Joinable() const { return impl_ != nullptr; }
    // Waits for the thread to end; nothing to do when none runs.
    void Join();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The processors this process may run on (its affinity), at least 1.
unsigned UsableProcessors();

// Bounds the C library allocator's arenas to `n`, where the allocator makes
// one per thread that meets contention (glibc); elsewhere nothing.
void LimitAllocatorArenas(int n);

}  // namespace vandrel::platform
