/*
 * Breaks a time into local calendar fields.
 */
#include <ctime>

#include "platform/clock.hpp"

namespace vandrel::platform {

// Microsoft's localtime_s takes the result first and returns zero on success.
bool LocalTime(std::time_t t, std::tm& out) { return ::localtime_s(&out, &t) == 0; }

}  // namespace vandrel::platform
