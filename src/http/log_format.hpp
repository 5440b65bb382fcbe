// Text forms of the access log: durations, quoted paths and colours.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::http {

// 750ns, 516.203µs, 1.5ms, 2.25s, 1m5s, 1h0m7s, 0s.
std::string FormatDuration(std::chrono::nanoseconds d);

// "YYYY/MM/DD - HH:MM:SS" in local time.
const std::string& LogTime(std::chrono::system_clock::time_point t);

std::string_view StatusColor(int status);
std::string_view MethodColor(std::string_view method);
inline constexpr std::string_view kResetColor = "\x1b[0m";

// One access-log line (with its trailing line break and error lines).
struct LogLine {
    std::string_view tag;
    std::chrono::system_clock::time_point end;
    int status = 0;
    std::chrono::nanoseconds latency{};
    std::string_view clientIp;
    std::string_view method;
    std::string_view path;  // decoded
    std::string_view rawQuery;
    bool color = false;
};
std::string FormatLogLine(const LogLine& line, const std::vector<std::string>& errors);

}  // namespace vandrel::http
