// The host's time zone (clock.cpp).
#pragma once

#include <ctime>

namespace vandrel::platform {

// `t` broken down in the host's local time; false when it cannot be.
bool LocalTime(std::time_t t, std::tm& out);

}  // namespace vandrel::platform
