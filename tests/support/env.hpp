// Setting the process's environment the same way on every host.
#pragma once

#include <string>

#include "platform/testing.hpp"

namespace vandrel::test {

// Sets `name` to `value` for this process and the programs it starts; true on
// success. An empty value stays set (and empty) on POSIX hosts, while Windows
// removes the variable instead.
inline bool SetEnv(const std::string& name, const std::string& value) {
    return platform::testing::SetEnvironmentValue(name, value);
}

}  // namespace vandrel::test
