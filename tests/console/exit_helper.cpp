// Prints the given number of numbered lines through the console, then one
// on standard error, and returns at once: what the exit does with them is
// what the test looks at.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.hpp"

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1;
    // Long enough that what waits at the exit is more than a pipe holds.
    const std::string pad(100, 'x');
    for (int i = 0; i < lines; ++i) vandrel::console::Print(1, "line " + std::to_string(i) + " " + pad + "\n");
    vandrel::console::Print(2, "last\n");
    // As the Windows C runtime does on its way out: flush every C stream,
    // each under its lock, which a writer stuck on the console must not hold.
    std::fflush(nullptr);
    return 0;
}
