#include "common/http_date.hpp"

#include <array>
#include <cstdint>

namespace vandrel::common {
namespace {

using namespace std::chrono;

// Sunday comes first because FormatHttpDate indexes this with weekday::c_encoding, where Sunday is
// 0.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Indexed from 0, so the parsers add 1 to get a month and the formatter subtracts 1.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text; every step fails softly.
struct Scanner {
    std::string_view s;
    // Once false it stays false, and later steps consume nothing.
    bool ok = true;

    bool Literal(std::string_view lit) {
        if (!ok || !s.starts_with(lit)) return ok = false;
        s.remove_prefix(lit.size());
        return true;
    }
    // Exactly `n` digits.
    int Digits(std::size_t n) {
        if (!ok || s.size() < n) return ok = false, 0;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (s[i] < '0' || s[i] > '9') return ok = false, 0;
            v = v * 10 + (s[i] - '0');
        }
        s.remove_prefix(n);
        return v;
    }
    // Returns the index of the matching name. A failure also returns 0, the first name's index, so
    // only ok tells them apart.
    template <std::size_t N>
    int OneOf(const std::array<std::string_view, N>& names) {
        if (!ok) return 0;
        for (std::size_t i = 0; i < N; ++i)
            if (s.starts_with(names[i])) {
                s.remove_prefix(names[i].size());
                return static_cast<int>(i);
            }
        return ok = false, 0;
    }
};

struct Parts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

void timeOfDay(Scanner& sc, Parts& p) {
    p.hour = sc.Digits(2);
    sc.Literal(":");
    p.minute = sc.Digits(2);
    sc.Literal(":");
    p.second = sc.Digits(2);
}

std::optional<Seconds> toSeconds(const Parts& p) {
    if (p.month < 1 || p.month > 12 || p.hour > 23 || p.minute > 59 || p.second > 60) return std::nullopt;
    year_month_day ymd{year{p.year}, month{static_cast<unsigned>(p.month)}, day{static_cast<unsigned>(p.day)}};
    // Catches days the month does not have, such as 0 or 31 February.
    if (!ymd.ok()) return std::nullopt;
    // A leap second (":60") is read as the first second of the next minute.
    return sys_days{ymd} + hours{p.hour} + minutes{p.minute} + seconds{p.second};
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Seconds> parseImfFixdate(std::string_view s) {
    Scanner sc{s};
    Parts p;
    // The weekday must be a known name, but its index is dropped: it is not compared with the
    // date.
    sc.OneOf(kDays);
    sc.Literal(", ");
    p.day = sc.Digits(2);
    sc.Literal(" ");
    p.month = sc.OneOf(kMonths) + 1;
    sc.Literal(" ");
    p.year = sc.Digits(4);
    sc.Literal(" ");
    timeOfDay(sc, p);
    sc.Literal(" GMT");
    if (!sc.ok || !sc.s.empty()) return std::nullopt;
    return toSeconds(p);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<Seconds> parseRfc850(std::string_view s) {
    Scanner sc{s};
    Parts p;
    sc.OneOf(kLongDays);
    sc.Literal(", ");
    p.day = sc.Digits(2);
    sc.Literal("-");
    p.month = sc.OneOf(kMonths) + 1;
    sc.Literal("-");
    int yy = sc.Digits(2);
    sc.Literal(" ");
    timeOfDay(sc, p);
    sc.Literal(" GMT");
    if (!sc.ok || !sc.s.empty()) return std::nullopt;
    // RFC 9110, section 5.6.7: a two-digit year that would lie more than 50
    // years in the future names the most recent past year with those digits.
    int thisYear = static_cast<int>(year_month_day{floor<days>(system_clock::now())}.year());
    // In 2030, 94 first gives 2094, which is beyond 2080 and so becomes 1994, while 70 stays 2070.
    p.year = thisYear - thisYear % 100 + yy;
    if (p.year > thisYear + 50) p.year -= 100;
    return toSeconds(p);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<Seconds> parseAsctime(std::string_view s) {
    Scanner sc{s};
    Parts p;
    sc.OneOf(kDays);
    sc.Literal(" ");
    p.month = sc.OneOf(kMonths) + 1;
    sc.Literal(" ");
    // asctime pads a one-digit day with a space, so the 6th has two spaces before it and the 16th
    // one.
    if (sc.ok && sc.s.starts_with(' ')) {
        sc.Literal(" ");
        p.day = sc.Digits(1);
    } else {
        p.day = sc.Digits(2);
    }
    sc.Literal(" ");
    timeOfDay(sc, p);
    sc.Literal(" ");
    p.year = sc.Digits(4);
    if (!sc.ok || !sc.s.empty()) return std::nullopt;
    return toSeconds(p);
}

char* put2(char* at, unsigned v) {
    *at++ = static_cast<char>('0' + v / 10 % 10);
    *at++ = static_cast<char>('0' + v % 10);
    return at;
}

char* putText(char* at, std::string_view s) {
    for (char c : s) *at++ = c;
    return at;
}

}  // namespace

Seconds WholeSeconds(Time t) { return floor<seconds>(t); }

std::string FormatHttpDate(Time t) {
    auto secs = WholeSeconds(t);
    auto dayPoint = floor<days>(secs);
    year_month_day ymd{dayPoint};
    hh_mm_ss hms{secs - dayPoint};
    weekday wd{dayPoint};

    // Laid out in place: every file answer carries one.
    char buf[29];
    char* at = putText(buf, kDays[wd.c_encoding()]);
    at = putText(at, ", ");
    at = put2(at, static_cast<unsigned>(ymd.day()));
    *at++ = ' ';
    at = putText(at, kMonths[static_cast<unsigned>(ymd.month()) - 1]);
    *at++ = ' ';
    int y = static_cast<int>(ymd.year());
    at = put2(at, static_cast<unsigned>(y / 100));
    at = put2(at, static_cast<unsigned>(y % 100));
    *at++ = ' ';
    at = put2(at, static_cast<unsigned>(hms.hours().count()));
    *at++ = ':';
    at = put2(at, static_cast<unsigned>(hms.minutes().count()));
    *at++ = ':';
    at = put2(at, static_cast<unsigned>(hms.seconds().count()));
    at = putText(at, " GMT");
    return std::string(buf, static_cast<std::size_t>(at - buf));
}

// The forms exclude each other by what follows "Sun": a comma, the rest of the long name, or a
// space. The order thus doesn't change the result.
std::optional<Seconds> ParseHttpDate(std::string_view s) {
    if (auto t = parseImfFixdate(s)) return t;
    if (auto t = parseRfc850(s)) return t;
    return parseAsctime(s);
}

}  // namespace vandrel::common
