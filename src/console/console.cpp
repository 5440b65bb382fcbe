#include "console/console.hpp"

#include <cstdlib>
#include <utility>

#include "console/writer.hpp"
#include "platform/console.hpp"

namespace vandrel::console {
namespace {

// How long the exit waits on a console that takes nothing: a line printed
// right before the end still goes out, and an unread pipe cannot keep the
// process alive.
constexpr std::chrono::seconds kExitStall{2};

// Straight to the descriptor, never through the C streams: a write that
// waits must not hold a stream's lock, which the exit takes to flush them.
// Nothing the program prints while serving goes through those streams.
void writeToHost(int fd, std::string_view text) { platform::WriteAll(fd, text); }

void drainAtExit();

Writer& programWriter() {
    // Never destroyed: threads that serve may still print while the
    // program's statics go away.
    static Writer* const writer = [] {
        auto* w = new Writer(writeToHost);
        std::atexit(drainAtExit);
        return w;
    }();
    return *writer;
}

void drainAtExit() { (void)programWriter().Drain(kExitStall); }

// A batching thread's texts of one descriptor, in the order printed.
struct Batch {
    std::function<void()> schedule;
    int fd = -1;
    std::string text;
    bool scheduled = false;
};

// Past this a batch goes at once: a turn that prints much (long paths, a
// report with a stack) still hands over in pieces the writer's bound can
// drop one at a time.
constexpr std::size_t kBatchBytes = 16 * 1024;
// Room for a turn's access log under load, so that it grows rarely.
constexpr std::size_t kFirstReserve = 4096;

thread_local Batch batch;

}  // namespace

void Print(int fd, std::string text) {
    Batch& b = batch;
    if (!b.schedule) {
        programWriter().Print(fd, std::move(text));
        return;
    }
    if (!b.text.empty() && b.fd != fd) FlushThisThread();
    b.fd = fd;
    if (b.text.empty()) b.text.reserve(kFirstReserve);
    b.text += text;
    if (b.text.size() >= kBatchBytes) {
        FlushThisThread();
    } else if (!b.scheduled) {
        b.schedule();
        b.scheduled = true;
    }
}

void BatchThisThread(std::function<void()> schedule) {
    FlushThisThread();
    batch.schedule = std::move(schedule);
}

void FlushThisThread() {
    Batch& b = batch;
    b.scheduled = false;
    if (b.text.empty()) return;
    programWriter().Print(b.fd, std::exchange(b.text, std::string()));
}

void StopBatching() {
    FlushThisThread();
    batch.schedule = nullptr;
}

bool Drain(std::chrono::milliseconds stall) { return programWriter().Drain(stall); }

}  // namespace vandrel::console
