// Prints the host's LAN addresses one per line, for tests that run it inside
// a network namespace of their own.
#include <iostream>

#include "startup/startup.hpp"

int main() {
    for (const auto& ip : vandrel::startup::GetLocalIps()) std::cout << ip << "\n";
    return 0;
}
