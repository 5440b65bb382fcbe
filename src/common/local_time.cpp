#include "common/local_time.hpp"

#include <ctime>

#include "platform/clock.hpp"

namespace vandrel::common {

std::string FormatLocalTime(std::chrono::system_clock::time_point t, const char* format) {
    std::tm tm{};
    if (!platform::LocalTime(std::chrono::system_clock::to_time_t(t), tm)) return {};
    char buf[64];
    // strftime returns 0 when the text and its terminator do not fit in buf, so more than 63
    // characters give an empty string.
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string ReportTime(std::chrono::system_clock::time_point t) { return FormatLocalTime(t, "%Y/%m/%d %H:%M:%S"); }

}  // namespace vandrel::common
