// Prints the host's LAN addresses one per line, for tests that run it inside
// a network namespace of their own.
#include <iostream>

#include "startup/startup.hpp"

int main() {
    std::error_code ec;
    for (const auto& ip : vandrel::startup::GetLocalIps(ec)) std::cout << ip << "\n";
    if (ec) std::cout << "error: " << ec.message() << "\n";
    return ec ? 1 : 0;
}
