#include "http/report.hpp"

#include <chrono>
#include <stdexcept>

#include "common/local_time.hpp"
#include "console/console.hpp"

namespace vandrel::http {

std::string EscapedReport(std::string_view where, std::exception_ptr failure) {
    std::string what = "unknown exception";
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {}
    return common::ReportTime(std::chrono::system_clock::now()) + " [" + std::string(where) + "] " + what + "\n";
}

void ReportEscaped(std::string_view where, std::exception_ptr failure) noexcept {
    try {
        console::Print(2, EscapedReport(where, failure));
    } catch (...) {}
}

}  // namespace vandrel::http
