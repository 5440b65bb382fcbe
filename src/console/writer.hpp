// The parts behind console.hpp, for the program and its tests: the bounded
// queue of texts waiting for the console, and the thread that writes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vandrel::platform {
class Thread;
}  // namespace vandrel::platform

namespace vandrel::console {

// How much may wait for the console: a burst of the access log, and a
// pause of the console of a few seconds at a steady pace. The byte count
// keeps long lines (a request path may be a megabyte) from holding memory
// without end.
struct Limits {
    std::size_t texts = 4096;
    std::size_t bytes = 1 << 20;
};

// The line that stands for `lines` dropped lines.
std::string DroppedLine(std::size_t lines);

// A text for one descriptor.
struct Entry {
    int fd = 1;
    std::string text;
    bool note = false;  // a DroppedLine alone, no queued text
};

// The texts waiting for the console, oldest first. Pushing past either limit
// drops the oldest texts (never the newest one) and counts their lines per
// descriptor; Take then hands out one DroppedLine per descriptor, joined to
// the next text of that descriptor, before any text that followed the
// dropped ones. Not locked: Writer locks it.
class LineQueue {
public:
    explicit LineQueue(Limits limits = {}) : limits_(limits) {}

    void Push(int fd, std::string text);
    std::optional<Entry> Take();
    // As Take, but only an entry for `fd`.
    std::optional<Entry> TakeFor(int fd);

    bool Empty() const { return texts_.empty() && dropped_.empty(); }
    // A DroppedLine waits to be taken.
    bool HasNotes() const { return !dropped_.empty(); }
    // Texts that went without being taken, since the start.
    std::uint64_t DroppedTexts() const { return droppedTexts_; }
    std::size_t Bytes() const { return bytes_; }

private:
    Limits limits_;
    std::deque<Entry> texts_;
    std::size_t bytes_ = 0;
    // Lines dropped and not yet told, per descriptor in the order of their first drop.
    std::vector<std::pair<int, std::size_t>> dropped_;
    std::uint64_t droppedTexts_ = 0;
};

// One thread that writes what any number of threads queue, through `sink`,
// whole texts only (several of one descriptor may go in one call, in their
// order), so texts never tear or mix. Print never waits for the
// sink, and no lock is held while the sink writes. The thread starts with
// the writer; when the host cannot start it, each Print tries again and the
// texts wait meanwhile.
class Writer {
public:
    using Sink = std::function<void(int fd, std::string_view text)>;

    explicit Writer(Sink sink, Limits limits = {});
    // Ends the thread once its current write returns; what still waits is
    // lost. The program's own writer is never destroyed.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void Print(int fd, std::string text);
    // As console::Drain.
    bool Drain(std::chrono::milliseconds stall);

    // For tests: while set and returning false, starting the thread fails as
    // it does on a host out of threads.
    static void SetThreadGate(bool (*gate)());

private:
    struct State {
        State(Sink s, Limits limits) : sink(std::move(s)), queue(limits) {}
        Sink sink;
        std::mutex mu;
        std::condition_variable work;   // something to write, or stop
        std::condition_variable wrote;  // a write returned, or the thread ended
        LineQueue queue;
        std::uint64_t queued = 0;   // texts pushed
        std::uint64_t written = 0;  // texts whose write returned
        std::uint64_t writes = 0;   // writes returned, notes included
        bool running = false;
        bool stopping = false;
        bool idle = false;  // the thread waits for texts with nothing to do
        // Written texts' buffers, emptied, for the next texts to be copied
        // into: memory one thread allocates and another frees makes both
        // wait for the allocator's lock, and a serving thread that waits on
        // a small machine may not run again for a while.
        std::vector<std::string> spare;
    };

    static void run(const std::shared_ptr<State>& state);
    // Called with the lock held.
    std::error_code start();

    std::shared_ptr<State> state_;
    std::unique_ptr<platform::Thread> thread_;
};

}  // namespace vandrel::console
