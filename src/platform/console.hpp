// The console: terminals, whole lines to standard output and error, the
// small thread that writes them while serving, and the stack of a thread for
// a crash report (console.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace vandrel::platform {

// True when `fd` is a terminal (on Windows a real console, not the null device).
bool IsTerminal(int fd);

// Readies the console once at the start of the program: on Windows UTF-8
// output, colour sequences on a real console, and the console's interrupt
// ending the program at once; nothing elsewhere.
void PrepareConsole();

// Writes `text` to standard output (or error) in one system call where the
// host allows, after flushing what the C stream holds, so that a line never
// interleaves with lines written by other threads.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

// Writes all of `text` to the descriptor, retrying interrupted and partial
// writes; gives up quietly on any other failure (a report must not fail).
// It waits as long as the console does not take the text.
void WriteAll(int fd, std::string_view text);

// The calling thread's stack, one frame a line, without the `skip` innermost
// frames of the caller; empty where the host cannot tell.
std::string StackTrace(int skip);

}  // namespace vandrel::platform
