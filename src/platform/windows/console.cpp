#include <windows.h>

#include <io.h>

#include <cstdio>
#include <memory>

#include "platform/console.hpp"
#include "platform/process.hpp"
#include "platform/windows/wide.hpp"

namespace vandrel::platform {

namespace {

// The console's code page before ours, given back when the console ends us:
// the console (and the shell in it) outlives the program.
UINT consoleCodePage = 0;

HANDLE hostHandle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

void writeWhole(std::FILE* stream, int fd, std::string_view text) {
    // Holding the stream's lock keeps other users of the C stream out while
    // what they buffered goes first and the text follows in one write.
    ::_lock_file(stream);
    std::fflush(stream);
    WriteAll(fd, text);
    ::_unlock_file(stream);
}

// The console's interrupt, break and close end the program at once, as the
// interrupt's default does on other hosts: lines still waiting for the
// console go with it there too, and a closed console could not take them.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            if (consoleCodePage != 0) SetConsoleOutputCP(consoleCodePage);
            ExitNow(static_cast<int>(STATUS_CONTROL_C_EXIT));
        default: return FALSE;
    }
}

void enableColours(DWORD which) {
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    // Only a real console: redirected output gets no colour sequences anyway.
    if (h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode))
        SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

void PrepareConsole() {
    // The program writes UTF-8 ("µs" in the access log, Chinese file names);
    // a console in another code page would show it doubly encoded.
    consoleCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    enableColours(STD_OUTPUT_HANDLE);
    enableColours(STD_ERROR_HANDLE);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void WriteAll(int fd, std::string_view text) {
    HANDLE h = hostHandle(fd);
    if (h == INVALID_HANDLE_VALUE) return;
    while (!text.empty()) {
        DWORD chunk = text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
        DWORD written = 0;
        if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

std::string StackTrace(int skip) {
    // Addresses only: names would need the debug-help library and symbols
    // that a copied program does not carry.
    void* frames[64];
    USHORT n = RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), 64, frames, nullptr);
    std::string out;
    for (USHORT i = 0; i < n; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%p\n", frames[i]);
        out += line;
    }
    return out;
}

// _isatty is also true for the null device: only a handle whose console mode
// can be read is a console.
bool IsTerminal(int fd) {
    HANDLE h = hostHandle(fd);
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

void WriteStdout(std::string_view text) { writeWhole(stdout, 1, text); }

void WriteStderr(std::string_view text) { writeWhole(stderr, 2, text); }

}  // namespace vandrel::platform
