// What the program prints while it serves (the access log, reports, the
// launcher's line) goes to the console through one writer thread of its own,
// so a console that does not take its output (a pipe nobody reads, a paused
// terminal, a Windows console in selection mode) never holds up a request.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vandrel::console {

// Queues `text`, one or more whole lines, for descriptor `fd` (1 for standard
// output, 2 for standard error, or any file that stays open until the text
// is written: see Drain) and returns at once. Texts
// come out whole, in the order they were queued. While the console takes
// nothing they wait, up to a bound; past it the oldest are dropped, and a
// line saying how many goes out before the next one of that descriptor.
void Print(int fd, std::string text);

// Waits until everything queued before the call is written, as long as the
// console keeps taking it: gives up once nothing was written for `stall`.
// True when all of it went out. The program's exit drains this way by itself.
bool Drain(std::chrono::milliseconds stall);

// An event loop prints in turns. While its thread batches, what it prints
// waits in a buffer of that thread and goes to the writer as one text when
// FlushThisThread runs (or the buffer grows past a few pages): a loop under
// load then hands over its access log once a turn, not once a line, and
// does not meet the other loops at the writer's lock for every request.
// `schedule` must arrange for FlushThisThread to run on this thread soon;
// it is called when a text waits in an empty buffer.
void BatchThisThread(std::function<void()> schedule);
void FlushThisThread();
// Flushes and prints at once from here on.
void StopBatching();

}  // namespace vandrel::console
