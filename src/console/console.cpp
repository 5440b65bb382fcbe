#include "console/console.hpp"

#include <cstdlib>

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

}  // namespace

void Print(int fd, std::string text) { programWriter().Print(fd, std::move(text)); }

bool Drain(std::chrono::milliseconds stall) { return programWriter().Drain(stall); }

}  // namespace vandrel::console
