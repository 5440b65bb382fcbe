// Threads for work that blocks: handlers that read a whole directory or wait
// for the disk, and the disk side of request bodies read on the event loops.
#pragma once

#include <functional>
#include <memory>
#include <system_error>

namespace vandrel::http {

// Grows with demand so a slow disk never holds up another request, up to a
// bound, and idle threads end. Past the bound a job waits for a free thread:
// each thread costs a stack's worth of address space, and a host with little
// of it would run out of memory long before it ran out of work. No job of the
// program waits on a client (bodies are read on the event loops), so waiting
// for a thread means waiting for the disk.
class WorkerPool {
public:
    // At most `maxThreads` threads at once.
    explicit WorkerPool(int maxThreads = kDefaultMaxThreads);
    // Stops the pool (see Stop).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `fn` for a thread: an idle one, or a new one while below the
    // bound. When no thread can be started and none will come free (the host
    // is out of threads or memory) `fn` is dropped and the error returned:
    // the request that needed it is refused, the server goes on. A job that
    // throws is reported on standard error and ends itself only.
    std::error_code Submit(std::function<void()> fn);

    // Runs every job already queued to its end, then ends the threads; later
    // Submits fail. What a job refers to (a connection's state) may be
    // destroyed once Stop returns.
    void Stop();

    // Each worker's stack: coroutine frames live on the heap, and no job
    // recurses deeply.
    static std::size_t StackSize();

    // For tests: while set and returning false, starting a thread fails as it
    // does on a host out of threads.
    static void SetThreadGate(bool (*gate)());

    static constexpr int kDefaultMaxThreads = 64;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vandrel::http
