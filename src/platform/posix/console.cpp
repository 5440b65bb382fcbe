#include "platform/console.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#if defined(__GLIBC__)
#include <execinfo.h>
#endif

namespace vandrel::platform {

namespace {

void writeWhole(std::FILE* stream, int fd, std::string_view text) {
    // Holding the stream's lock keeps other users of the C stream out while
    // what they buffered goes first and the text follows in one write.
    ::flockfile(stream);
    std::fflush(stream);
    WriteAll(fd, text);
    ::funlockfile(stream);
}

}  // namespace

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string StackTrace(int skip) {
    std::string out;
#if defined(__GLIBC__)
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, n);
    // One more for this function itself.
    for (int i = skip + 1; i < n && symbols; ++i) {
        out += symbols[i];
        out += '\n';
    }
    std::free(symbols);
#else
    static_cast<void>(skip);
#endif
    return out;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

// The terminal already speaks UTF-8 and colours, and the interrupt's default
// ends the program.
void PrepareConsole() {}

void WriteStdout(std::string_view text) { writeWhole(stdout, STDOUT_FILENO, text); }

void WriteStderr(std::string_view text) { writeWhole(stderr, STDERR_FILENO, text); }

}  // namespace vandrel::platform
