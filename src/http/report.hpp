// The engine's report of a failure that escaped a worker job or an event
// loop: one line on standard error, stamped as every report is.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vandrel::http {

// "<stamp> [<where>] <what the exception says>", as written by ReportEscaped.
std::string EscapedReport(std::string_view where, std::exception_ptr failure);

// Queues EscapedReport for standard error; never throws.
void ReportEscaped(std::string_view where, std::exception_ptr failure) noexcept;

}  // namespace vandrel::http
