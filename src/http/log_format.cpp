/*
 * Builds the text of the access log, turning one finished request into a single line plus one line
 * for each recorded error. FormatLogLine drives the rest: it takes the time from LogTime, the
 * latency from FormatDuration and the colour codes from StatusColor and MethodColor, and pads the
 * columns so that lines stay aligned. The only state kept between calls is the last second and its
 * text in LogTime, held per thread, so threads share none of it.
 */
#include "http/log_format.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "common/local_time.hpp"
#include "common/text.hpp"

namespace vandrel::http {
namespace {

// Twenty digits hold the largest 64-bit value, so the buffer always suffices and the conversion's
// error needs no check.
void appendNumber(std::string& out, std::uint64_t v) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// `v` in units of 10^-prec (at most 9), as "123.45": trailing fraction zeros removed.
void appendValue(std::string& out, std::uint64_t v, int prec) {
    std::uint64_t scale = 1;
    for (int i = 0; i < prec; ++i) scale *= 10;
    appendNumber(out, v / scale);
    std::uint64_t frac = v % scale;
    if (frac == 0) return;
    char digits[9];
    // Filled from the right so that zeros just after the point survive: 1050000 with prec 6 leaves
    // frac 50000, stored as 050000 and cut to 05, giving 1.05.
    for (int i = prec - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    int kept = prec;
    while (kept > 0 && digits[kept - 1] == '0') --kept;
    out += '.';
    out.append(digits, static_cast<std::size_t>(kept));
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
    std::int64_t ns = d.count();
    if (ns == 0) return "0s";
    std::string out;
    // Negating the smallest 64-bit value would overflow, so one is added before the negation and
    // again after it, in unsigned arithmetic.
    std::uint64_t u = ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
    if (ns < 0) out += '-';
    if (u < 1000) {
        appendNumber(out, u);
        out += "ns";
    } else if (u < 1000000) {
        appendValue(out, u, 3);
        out += "\u00b5s";
    } else if (u < 1000000000) {
        appendValue(out, u, 6);
        out += "ms";
    } else {
        std::uint64_t secs = u / 1000000000, frac = u % 1000000000;
        std::uint64_t h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
        if (h > 0) {
            appendNumber(out, h);
            out += 'h';
        }
        // Minutes appear even as zero once hours do: 3607 seconds gives 1h0m7s, while 65 seconds
        // gives 1m5s.
        if (h > 0 || m > 0) {
            appendNumber(out, m);
            out += 'm';
        }
        appendValue(out, s * 1000000000 + frac, 9);
        out += 's';
    }
    return out;
}

// The reference is to this thread's own text, which a later call for another second overwrites;
// copy it to keep it.
const std::string& LogTime(std::chrono::system_clock::time_point t) {
    // One text a second per thread: every request is logged, and local time is not cheap.
    thread_local std::time_t last = -1;
    thread_local std::string text;
    std::time_t now = std::chrono::system_clock::to_time_t(t);
    if (now != last) {
        last = now;
        text = common::FormatLocalTime(t, "%Y/%m/%d - %H:%M:%S");
    }
    return text;
}

std::string_view StatusColor(int status) {
    if (status >= 200 && status < 300) return "\x1b[97;42m";
    if (status >= 300 && status < 400) return "\x1b[90;47m";
    if (status >= 400 && status < 500) return "\x1b[90;43m";
    return "\x1b[97;41m";
}

std::string_view MethodColor(std::string_view m) {
    if (m == "GET") return "\x1b[97;44m";
    if (m == "POST") return "\x1b[97;46m";
    if (m == "PUT") return "\x1b[90;43m";
    if (m == "DELETE") return "\x1b[97;41m";
    if (m == "PATCH") return "\x1b[97;42m";
    if (m == "HEAD") return "\x1b[97;45m";
    if (m == "OPTIONS") return "\x1b[90;47m";
    return "\x1b[0m";
}

namespace {
// Right-aligns in `width` characters (code points), never cutting.
void padLeft(std::string& out, std::string_view v, std::size_t width) {
    std::size_t chars = 0;
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so the two-byte µ is one character and
    // 516.203µs gets four spaces in a 13-wide column.
    for (unsigned char c : v) chars += (c & 0xC0) != 0x80;
    if (chars < width) out.append(width - chars, ' ');
    out += v;
}
void padRight(std::string& out, std::string_view v, std::size_t width) {
    out += v;
    std::size_t chars = 0;
    for (unsigned char c : v) chars += (c & 0xC0) != 0x80;
    if (chars < width) out.append(width - chars, ' ');
}
}  // namespace

std::string FormatLogLine(const LogLine& l, const std::vector<std::string>& errors) {
    std::string_view sc = l.color ? StatusColor(l.status) : "";
    std::string_view mc = l.color ? MethodColor(l.method) : std::string_view();
    std::string_view rc = l.color ? kResetColor : "";
    auto latency = l.latency;
    // Past a minute the fraction is dropped, 65.4s becoming 1m5s; below it the longest text,
    // 59.999999999s, just fills the 13 columns.
    if (latency > std::chrono::minutes(1)) latency = std::chrono::duration_cast<std::chrono::seconds>(latency);

    std::string out;
    out.reserve(160 + l.path.size());
    out += '[';
    out += l.tag;
    out += "] ";
    out += LogTime(l.end);
    out += " |";
    // Colour codes are appended outside the padding calls, since padLeft and padRight would count
    // their bytes as visible characters.
    out += sc;
    out += ' ';
    char status[12];
    padLeft(out, std::string_view(status, std::to_chars(status, status + sizeof status, l.status).ptr), 3);
    out += ' ';
    out += rc;
    out += "| ";
    padLeft(out, FormatDuration(latency), 13);
    out += " | ";
    padLeft(out, l.clientIp, 15);
    out += " |";
    out += mc;
    out += ' ';
    padRight(out, l.method, 7);
    out += ' ';
    out += rc;
    out += ' ';
    if (l.rawQuery.empty()) {
        common::AppendQuoted(out, l.path);
    } else {
        std::string path;
        path.reserve(l.path.size() + 1 + l.rawQuery.size());
        path.append(l.path).append("?").append(l.rawQuery);
        common::AppendQuoted(out, path);
    }
    out += '\n';
    for (std::size_t i = 0; i < errors.size(); ++i) {
        char num[32];
        std::snprintf(num, sizeof num, "Error #%02zu: ", i + 1);
        out += num;
        out += errors[i];
        out += '\n';
    }
    return out;
}

}  // namespace vandrel::http
