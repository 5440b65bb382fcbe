// Local-time texts for the console: the access log's time and the stamp that
// begins every report and error line.
#pragma once

#include <chrono>
#include <string>

namespace vandrel::common {

// `t` in the host's local time through a strftime format; "" when the host
// cannot convert it.
std::string FormatLocalTime(std::chrono::system_clock::time_point t, const char* format);

// "2006/01/02 15:04:05": the stamp of reports and error lines.
std::string ReportTime(std::chrono::system_clock::time_point t);

}  // namespace vandrel::common
