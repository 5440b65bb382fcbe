// A stand-in for cmd, built as cmd.exe and put first on the search path the
// program under test sees: it appends one line to the file named by
// VANDREL_ARGS_RECORD, its own path and then each argument in brackets, and
// ends.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    const char* record = std::getenv("VANDREL_ARGS_RECORD");
    if (record == nullptr) return 1;
    // The C runtime's full path of this program, whatever the caller put
    // in argv[0].
    const char* self = _pgmptr;
    std::ofstream out(record, std::ios::binary | std::ios::app);
    out << (self ? self : "?") << ' ';
    for (int i = 1; i < argc; ++i) out << '[' << argv[i] << ']';
    out << '\n';
    return out ? 0 : 1;
}
