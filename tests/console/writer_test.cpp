// The queue of texts waiting for the console and the thread that writes
// them: the bounds, dropping the oldest with the line that counts them,
// order, whole texts under several producers, a thread that cannot start,
// and a thread that prints in turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/console.hpp"
#include "console/writer.hpp"
#include "platform/console.hpp"
#include "platform/testing.hpp"

namespace vandrel::console {
namespace {

using namespace std::chrono_literals;

// "fd:text" for each entry the queue hands out, until it is empty.
std::vector<std::string> takeAll(LineQueue& q) {
    std::vector<std::string> out;
    while (auto e = q.Take()) out.push_back(std::to_string(e->fd) + ":" + e->text);
    return out;
}

TEST(LineQueue, DropsTheOldestPastEitherBoundAndTellsWhereTheGapIs) {
    struct Case {
        const char* name;
        Limits limits;
        std::vector<std::pair<int, std::string>> pushed;
        std::vector<std::string> want;
    } cases[] = {
        {"within the bounds", {3, 100}, {{1, "a\n"}, {2, "b\n"}, {1, "c\n"}}, {"1:a\n", "2:b\n", "1:c\n"}},
        {"past the text count",
         {3, 100},
         {{1, "a\n"}, {1, "b\n"}, {1, "c\n"}, {1, "d\n"}, {1, "e\n"}},
         {"1:2 lines dropped while output was blocked\nc\n", "1:d\n", "1:e\n"}},
        {"past the byte count",
         {100, 10},
         {{1, "aaaa\n"}, {1, "bbbb\n"}, {1, "cccc\n"}},
         {"1:1 line dropped while output was blocked\nbbbb\n", "1:cccc\n"}},
        {"the newest stays even when it alone is too long",
         {100, 4},
         {{1, "x\n"}, {2, "too long\n"}},
         {
             "1:1 line dropped while output was blocked\n",
             "2:too long\n",
         }},
        {"counted per descriptor, in the order of their first drop",
         {2, 100},
         {{2, "x\n"}, {1, "a\n"}, {2, "y\n"}, {1, "b\n"}},
         {"2:1 line dropped while output was blocked\ny\n", "1:1 line dropped while output was blocked\nb\n"}},
        {"a report counts each of its lines",
         {1, 100},
         {{2, "\n\nreport\nstack\n"}, {2, "next\n"}},
         {"2:4 lines dropped while output was blocked\nnext\n"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineQueue q(c.limits);
        for (auto& [fd, text] : c.pushed) q.Push(fd, text);
        EXPECT_EQ(takeAll(q), c.want);
        EXPECT_TRUE(q.Empty());
        EXPECT_EQ(q.Bytes(), 0u);
    }
}

// What the writer gathers into one write: the next entries of one
// descriptor, the count of a gap among them, and nothing past another's.
TEST(LineQueue, TakeForHandsOutOnlyTheNextEntriesOfItsDescriptor) {
    LineQueue q({2, 1 << 20});
    q.Push(1, "a\n");
    q.Push(1, "b\n");
    q.Push(1, "c\n");  // drops a
    q.Push(2, "x\n");  // drops b
    EXPECT_FALSE(q.TakeFor(2)) << "the count of fd 1 comes first";
    auto note = q.TakeFor(1);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text, "2 lines dropped while output was blocked\nc\n");
    EXPECT_FALSE(q.TakeFor(1));
    auto x = q.TakeFor(2);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->text, "x\n");
    EXPECT_FALSE(q.TakeFor(2));
    EXPECT_TRUE(q.Empty());
}

TEST(LineQueue, CountsStartAgainAfterTheyWereTold) {
    LineQueue q({2, 100});
    for (const char* t : {"a\n", "b\n", "c\n"}) q.Push(1, t);
    EXPECT_EQ(takeAll(q), (std::vector<std::string>{"1:1 line dropped while output was blocked\nb\n", "1:c\n"}));
    for (const char* t : {"d\n", "e\n", "f\n", "g\n"}) q.Push(1, t);
    EXPECT_EQ(takeAll(q), (std::vector<std::string>{"1:2 lines dropped while output was blocked\nf\n", "1:g\n"}));
    EXPECT_EQ(q.DroppedTexts(), 3u);
}

// A sink that records every write and, while held, keeps the writer inside
// its write, as a console that takes nothing does.
class HeldSink {
public:
    void Hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void Release() {
        std::lock_guard lock(mu_);
        held_ = false;
        cv_.notify_all();
    }
    // Waits until the writer is inside a held write.
    bool AwaitBlocked() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 10s, [this] { return blocked_; });
    }
    std::vector<std::string> Writes() {
        std::lock_guard lock(mu_);
        return writes_;
    }
    // "fd:line\n" for every line written, whichever write carried it.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const std::string& w : Writes()) {
            const std::string fd = w.substr(0, w.find(':') + 1);
            for (std::size_t at = fd.size(); at < w.size();) {
                std::size_t end = w.find('\n', at);
                end = end == std::string::npos ? w.size() : end + 1;
                lines.push_back(fd + w.substr(at, end - at));
                at = end;
            }
        }
        return lines;
    }
    Writer::Sink Sink() {
        return [this](int fd, std::string_view text) {
            std::unique_lock lock(mu_);
            blocked_ = held_;
            cv_.notify_all();
            cv_.wait(lock, [this] { return !held_; });
            blocked_ = false;
            writes_.push_back(std::to_string(fd) + ":" + std::string(text));
        };
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
    bool blocked_ = false;
    std::vector<std::string> writes_;
};

// Runs `produce` on a thread of its own and says whether it finished within
// a bound that only a hang exceeds: a producer must never wait for the console.
bool finishesWithoutWaiting(const std::function<void()>& produce) {
    auto done = std::async(std::launch::async, produce);
    return done.wait_for(10s) == std::future_status::ready;
}

TEST(Writer, DroppedCountAppearsOnceOutputFlowsAgain) {
    HeldSink sink;
    sink.Hold();
    Writer w(sink.Sink(), {4, 1 << 20});
    w.Print(1, "0\n");
    ASSERT_TRUE(sink.AwaitBlocked());
    // Ten more while the first write hangs: the six oldest of them go.
    ASSERT_TRUE(finishesWithoutWaiting([&] {
        for (int i = 1; i <= 10; ++i) w.Print(1, std::to_string(i) + "\n");
    }));
    EXPECT_FALSE(w.Drain(50ms)) << "nothing can go out while the console is held";
    EXPECT_TRUE(sink.Writes().empty());
    sink.Release();
    ASSERT_TRUE(w.Drain(10s));
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"1:0\n", "1:6 lines dropped while output was blocked\n", "1:7\n",
                                                      "1:8\n", "1:9\n", "1:10\n"}));
    // The count goes out with the first text after the gap, never alone.
    EXPECT_EQ(sink.Writes().at(1).rfind("1:6 lines dropped while output was blocked\n7\n", 0), 0u);

    // Held again: the next count is of the new gap alone.
    sink.Hold();
    w.Print(2, "a\n");
    ASSERT_TRUE(sink.AwaitBlocked());
    ASSERT_TRUE(finishesWithoutWaiting([&] {
        for (char c = 'b'; c <= 'g'; ++c) w.Print(2, std::string(1, c) + "\n");
    }));
    sink.Release();
    ASSERT_TRUE(w.Drain(10s));
    auto lines = sink.Lines();
    lines.erase(lines.begin(), lines.begin() + 6);
    EXPECT_EQ(lines, (std::vector<std::string>{"2:a\n", "2:2 lines dropped while output was blocked\n", "2:d\n",
                                               "2:e\n", "2:f\n", "2:g\n"}));
}

// "P<producer> <sequence> <payload>\n", the payload's length and letter
// given by both numbers, so any torn, mixed or altered text shows.
std::string textOf(int producer, int seq, int longEvery) {
    std::size_t length = seq % longEvery == 0 ? 100 * 1024 + seq : 1 + (seq * 37 + producer) % 200;
    return "P" + std::to_string(producer) + " " + std::to_string(seq) + " " +
           std::string(length, static_cast<char>('a' + (seq + producer) % 26)) + "\n";
}

struct Parsed {
    int producer = -1;
    int seq = -1;
};

// The producer and sequence of a line that is exactly what textOf made, or
// nothing.
std::optional<Parsed> parse(const std::string& line, int longEvery) {
    Parsed p;
    if (std::sscanf(line.c_str(), "P%d %d ", &p.producer, &p.seq) != 2) return std::nullopt;
    if (textOf(p.producer, p.seq, longEvery) != line + "\n") return std::nullopt;
    return p;
}

std::vector<std::string> splitLines(const std::string& all) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        lines.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(Writer, SeveralProducersThroughAPipeNeitherTearNorReorder) {
    // The host's own write into a pipe, so the long texts go out in several
    // partial writes while a slow reader empties it.
    platform::testing::Pipe pipe;
    ASSERT_TRUE(pipe.IsOpen());
    constexpr int kProducers = 6, kTexts = 400, kLongEvery = 50;
    std::string all;
    std::thread reader([&] {
        while (!pipe.Ended()) all += pipe.Read(10s);
    });
    {
        Writer w([fd = pipe.WriteEnd()](int, std::string_view text) { platform::WriteAll(fd, text); },
                 {1 << 20, std::size_t{1} << 30});
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&w, p] {
                for (int i = 0; i < kTexts; ++i) w.Print(1, textOf(p, i, kLongEvery));
            });
        for (auto& t : producers) t.join();
        ASSERT_TRUE(w.Drain(20s));
    }
    pipe.CloseWriteEnd();
    reader.join();
    std::vector<int> next(kProducers, 0);
    for (const std::string& line : splitLines(all)) {
        auto p = parse(line, kLongEvery);
        ASSERT_TRUE(p) << "torn or mixed: " << line.substr(0, 80);
        ASSERT_EQ(p->seq, next[p->producer]) << "producer " << p->producer;
        ++next[p->producer];
    }
    EXPECT_EQ(next, std::vector<int>(kProducers, kTexts));
}

TEST(Writer, SeveralProducersPastTheBoundKeepWholeTextsInOrder) {
    HeldSink sink;
    sink.Hold();
    constexpr int kProducers = 6, kTexts = 500, kLongEvery = 1 << 30;
    Writer w(sink.Sink(), {300, 1 << 20});
    w.Print(2, "first\n");
    ASSERT_TRUE(sink.AwaitBlocked());
    ASSERT_TRUE(finishesWithoutWaiting([&] {
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&w, p] {
                for (int i = 0; i < kTexts; ++i) w.Print(1, textOf(p, i, kLongEvery));
            });
        for (auto& t : producers) t.join();
    }));
    sink.Release();
    ASSERT_TRUE(w.Drain(10s));
    auto writes = sink.Lines();
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0], "2:first\n");
    // The count, then the texts kept after the gap.
    const std::string noteEnd = " lines dropped while output was blocked\n";
    ASSERT_TRUE(writes[1].starts_with("1:") && writes[1].ends_with(noteEnd)) << writes[1].substr(0, 80);
    const int dropped = std::stoi(writes[1].substr(2));
    std::vector<int> last(kProducers, -1);
    int kept = 0;
    for (std::size_t i = 2; i < writes.size(); ++i) {
        ASSERT_TRUE(writes[i].starts_with("1:") && writes[i].ends_with("\n")) << writes[i].substr(0, 80);
        auto p = parse(writes[i].substr(2, writes[i].size() - 3), kLongEvery);
        ASSERT_TRUE(p) << writes[i];
        EXPECT_GT(p->seq, last[p->producer]) << "producer " << p->producer;
        last[p->producer] = p->seq;
        ++kept;
    }
    EXPECT_EQ(kept, 300);
    EXPECT_EQ(kept + dropped, kProducers * kTexts);
    // What is kept is the newest: the text pushed last of all is there.
    EXPECT_NE(std::find(last.begin(), last.end(), kTexts - 1), last.end());
}

TEST(Writer, TextsWaitWhileNoThreadCanStart) {
    static std::atomic<bool> allowed{false};
    Writer::SetThreadGate([] { return allowed.load(); });
    HeldSink sink;
    {
        Writer w(sink.Sink());
        ASSERT_TRUE(finishesWithoutWaiting([&] {
            w.Print(1, "a\n");
            w.Print(2, "b\n");
        }));
        EXPECT_FALSE(w.Drain(10s)) << "without a thread nothing can go out, and Drain says so at once";
        allowed = true;
        w.Print(1, "c\n");
        ASSERT_TRUE(w.Drain(10s));
    }
    Writer::SetThreadGate(nullptr);
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"1:a\n", "2:b\n", "1:c\n"}));
}

// An event loop's thread hands what it prints over once a turn: held until
// the flush it asked for, in order, never behind a text of another
// descriptor, and at once past the batch's size or once it stops batching.
TEST(ProgramConsole, ABatchingThreadHandsItsTextsOverAtTheFlush) {
    platform::testing::Pipe a, b;
    ASSERT_TRUE(a.IsOpen() && b.IsOpen());
    int asked = 0;
    BatchThisThread([&] { ++asked; });
    Print(a.WriteEnd(), "1\n");
    Print(a.WriteEnd(), "2\n");
    EXPECT_EQ(asked, 1) << "one flush asked for a turn's texts";
    ASSERT_TRUE(Drain(10s));
    EXPECT_EQ(a.Read(100ms), "") << "held until the flush";

    Print(b.WriteEnd(), "x\n");
    ASSERT_TRUE(Drain(10s));
    EXPECT_EQ(a.Read(10s), "1\n2\n") << "a text of another descriptor sends the batch ahead of it";
    FlushThisThread();
    ASSERT_TRUE(Drain(10s));
    EXPECT_EQ(b.Read(10s), "x\n");

    const std::string big(20 * 1024, 'y');
    Print(a.WriteEnd(), big + "\n");
    ASSERT_TRUE(Drain(10s));
    std::string got;
    while (got.size() < big.size() + 1) {
        std::string more = a.Read(10s);
        if (more.empty()) break;
        got += more;
    }
    EXPECT_EQ(got.size(), big.size() + 1) << "a batch past its size goes without waiting for the flush";

    Print(a.WriteEnd(), "3\n");
    StopBatching();
    ASSERT_TRUE(Drain(10s));
    EXPECT_EQ(a.Read(10s), "3\n") << "stopping flushes";
    const int before = asked;
    Print(a.WriteEnd(), "4\n");
    ASSERT_TRUE(Drain(10s));
    EXPECT_EQ(a.Read(10s), "4\n");
    EXPECT_EQ(asked, before) << "after stopping, texts go at once";
}

}  // namespace
}  // namespace vandrel::console
