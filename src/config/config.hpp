// The one configuration record of a run. It is stored once during start-up,
// before any other thread exists, and only read afterwards, so it needs no
// lock.
#pragma once

#include <cstdint>
#include <string>

namespace vandrel::config {

struct Config {
    std::int64_t ServerPort = 0;
    std::string DataDir;  // below the program directory; always "data"
};

extern Config config;

void Init(Config c);

}  // namespace vandrel::config
