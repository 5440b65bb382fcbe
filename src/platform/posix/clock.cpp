#include <ctime>

#include "platform/clock.hpp"

namespace vandrel::platform {

// Null means failure, such as a year too large for `tm_year`.
bool LocalTime(std::time_t t, std::tm& out) { return ::localtime_r(&t, &out) != nullptr; }

}  // namespace vandrel::platform
