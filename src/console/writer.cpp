#include "console/writer.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/thread.hpp"

namespace vandrel::console {
namespace {

// The writer only loops over a queue and one host write: it needs little
// stack, and a full one would be address space reserved for nothing.
constexpr std::size_t kStackBytes = 64 * 1024;

// Under load the access log is a stream of short lines: woken for each and
// writing each alone, the thread would cost a wake-up and a write per
// request, taken from the event loops on a small machine. After a write it
// gathers for this long, unless this much is waiting, and writes what came
// in one go.
constexpr std::chrono::milliseconds kGather{2};
constexpr std::size_t kBatchBytes = 64 * 1024;
// Buffers kept for reuse: about a gathering's worth of access-log lines.
constexpr std::size_t kSpareTexts = 512;

std::atomic<bool (*)()>& threadGate() {
    static std::atomic<bool (*)()> gate{nullptr};
    return gate;
}

std::size_t linesIn(const std::string& text) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
}

}  // namespace

std::string DroppedLine(std::size_t lines) {
    return std::to_string(lines) + (lines == 1 ? " line" : " lines") + " dropped while output was blocked\n";
}

void LineQueue::Push(int fd, std::string text) {
    bytes_ += text.size();
    texts_.push_back(Entry{fd, std::move(text), false});
    while (texts_.size() > 1 && (texts_.size() > limits_.texts || bytes_ > limits_.bytes)) {
        const Entry& oldest = texts_.front();
        auto told = std::find_if(dropped_.begin(), dropped_.end(), [&](const auto& d) { return d.first == oldest.fd; });
        if (told == dropped_.end()) {
            dropped_.emplace_back(oldest.fd, linesIn(oldest.text));
        } else {
            told->second += linesIn(oldest.text);
        }
        bytes_ -= oldest.text.size();
        ++droppedTexts_;
        texts_.pop_front();
    }
}

std::optional<Entry> LineQueue::TakeFor(int fd) {
    const int next = !dropped_.empty() ? dropped_.front().first : !texts_.empty() ? texts_.front().fd : -1;
    if (next != fd) return std::nullopt;
    return Take();
}

std::optional<Entry> LineQueue::Take() {
    // Every dropped text is older than every waiting one, so the count goes
    // out where the gap is. The text after the gap goes in the same write:
    // texts dropped meanwhile then make a gap of their own after it, rather
    // than a second count right below the first.
    if (!dropped_.empty()) {
        auto [fd, lines] = dropped_.front();
        dropped_.erase(dropped_.begin());
        Entry note{fd, DroppedLine(lines), true};
        if (!texts_.empty() && texts_.front().fd == fd) {
            note.text += texts_.front().text;
            note.note = false;
            bytes_ -= texts_.front().text.size();
            texts_.pop_front();
        }
        return note;
    }
    if (texts_.empty()) return std::nullopt;
    Entry next = std::move(texts_.front());
    texts_.pop_front();
    bytes_ -= next.text.size();
    return next;
}

Writer::Writer(Sink sink, Limits limits) : state_(std::make_shared<State>(std::move(sink), limits)) {
    std::lock_guard lock(state_->mu);
    (void)start();
}

Writer::~Writer() {
    std::unique_lock lock(state_->mu);
    state_->stopping = true;
    state_->work.notify_all();
    // The sink may name things of the owner's: it must not run once we are gone.
    state_->wrote.wait(lock, [this] { return !state_->running; });
    lock.unlock();
    if (thread_) thread_->Join();
}

void Writer::SetThreadGate(bool (*gate)()) { threadGate().store(gate); }

std::error_code Writer::start() {
    if (state_->running || state_->stopping) return {};
    auto gate = threadGate().load();
    if (gate && !gate()) return std::make_error_code(std::errc::resource_unavailable_try_again);
    std::error_code ec;
    auto thread = platform::Thread::Start(
        kStackBytes, [s = state_] { run(s); }, ec);
    if (ec) return ec;
    thread_ = std::make_unique<platform::Thread>(std::move(thread));
    state_->running = true;
    return {};
}

void Writer::Print(int fd, std::string text) {
    if (text.empty()) return;
    bool wake = false;
    {
        std::lock_guard lock(state_->mu);
        if (state_->stopping) return;
        if (!state_->spare.empty() && state_->spare.back().capacity() >= text.size()) {
            std::string copy = std::move(state_->spare.back());
            state_->spare.pop_back();
            copy.assign(text);
            state_->queue.Push(fd, std::move(copy));
        } else {
            state_->queue.Push(fd, std::move(text));
        }
        ++state_->queued;
        // Without a thread the texts wait, within the bounds, for a later try.
        if (!state_->running) (void)start();
        // While gathering, the thread comes back by itself.
        wake = state_->idle || state_->queue.Bytes() >= kBatchBytes;
    }
    // Woken after the lock is let go, the thread does not at once wait for it.
    if (wake) state_->work.notify_one();
}

bool Writer::Drain(std::chrono::milliseconds stall) {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    const std::uint64_t target = s.queued;
    auto done = [&] { return s.written + s.queue.DroppedTexts() >= target && !s.queue.HasNotes(); };
    if (done()) return true;
    if (!s.running && start()) return false;
    for (std::uint64_t seen = s.writes; !done(); seen = s.writes) {
        if (!s.wrote.wait_for(lock, stall, [&] { return done() || s.writes != seen || !s.running; })) return false;
        if (!s.running) return done();
    }
    return true;
}

void Writer::run(const std::shared_ptr<State>& state) {
    State& s = *state;
    std::unique_lock lock(s.mu);
    bool wrote = false;
    while (true) {
        if (wrote) {
            s.work.wait_for(lock, kGather, [&] { return s.stopping || s.queue.Bytes() >= kBatchBytes; });
        }
        s.idle = true;
        s.work.wait(lock, [&] { return s.stopping || !s.queue.Empty(); });
        s.idle = false;
        if (s.stopping) break;
        // Only taken under the lock, joined after it: a serving thread that
        // prints meanwhile must not wait for the copying, and on a small
        // machine a thread that waits may not run again for a while.
        std::vector<Entry> batch;
        batch.push_back(*s.queue.Take());
        std::size_t bytes = batch.front().text.size();
        while (bytes < kBatchBytes) {
            auto more = s.queue.TakeFor(batch.front().fd);
            if (!more) break;
            bytes += more->text.size();
            batch.push_back(std::move(*more));
        }
        lock.unlock();
        std::uint64_t texts = 0;
        std::string joined;
        joined.reserve(bytes);
        for (const Entry& e : batch) {
            joined += e.text;
            if (!e.note) ++texts;
        }
        s.sink(batch.front().fd, joined);
        lock.lock();
        for (Entry& e : batch) {
            if (s.spare.size() >= kSpareTexts) break;
            e.text.clear();
            s.spare.push_back(std::move(e.text));
        }
        batch.clear();
        s.written += texts;
        ++s.writes;
        wrote = true;
        s.wrote.notify_all();
    }
    s.running = false;
    s.wrote.notify_all();
}

}  // namespace vandrel::console
