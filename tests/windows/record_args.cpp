// A stand-in for cmd, built as cmd.exe and put first on the search path the
// program under test sees: it appends one line to the file named by
// VANDREL_RECORD_ARGS, each argument in brackets, and ends.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    const char* record = std::getenv("VANDREL_RECORD_ARGS");
    if (record == nullptr) return 1;
    std::ofstream out(record, std::ios::binary | std::ios::app);
    for (int i = 1; i < argc; ++i) out << '[' << argv[i] << ']';
    out << '\n';
    return out ? 0 : 1;
}
