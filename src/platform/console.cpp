#include "platform/platform.hpp"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace vandrel::platform {

namespace {

void writeWhole(std::FILE* stream, int fd, std::string_view text) {
    // Holding the stream's lock keeps other users of the C stream out while
    // what they buffered goes first and the text follows in one write.
    ::flockfile(stream);
    std::fflush(stream);
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    ::funlockfile(stream);
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

void WriteStdout(std::string_view text) { writeWhole(stdout, STDOUT_FILENO, text); }

void WriteStderr(std::string_view text) { writeWhole(stderr, STDERR_FILENO, text); }

}  // namespace vandrel::platform
