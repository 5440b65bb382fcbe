// Setting the process's environment the same way on every host.
#pragma once

#include <cstdlib>
#include <string>

namespace vandrel::test {

// Sets `name` to `value` for this process and the programs it starts; true on
// success. An empty value stays set (and empty) on POSIX hosts, while Windows
// removes the variable instead.
inline bool SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
    return ::_putenv_s(name.c_str(), value.c_str()) == 0;
#else
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
}

}  // namespace vandrel::test
