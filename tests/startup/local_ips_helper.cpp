// Prints the host's LAN addresses one per line, for tests that run it inside
// a network namespace of their own.
#include <iostream>

#include "apps/util/util.hpp"

int main() {
    for (const auto& ip : vandrel::util::GetLocalIps()) std::cout << ip << "\n";
    return 0;
}
