#include "common/http_date.hpp"

#include <array>
#include <cstdint>

namespace vandrel::common {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text; every step fails softly.
struct Scanner {
    std::string_view s;
    bool ok = true;

    bool literal(std::string_view lit) {
        if (!ok || !s.starts_with(lit)) return ok = false;
        s.remove_prefix(lit.size());
        return true;
    }
    // Exactly `n` digits.
    int digits(std::size_t n) {
        if (!ok || s.size() < n) return ok = false, 0;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (s[i] < '0' || s[i] > '9') return ok = false, 0;
            v = v * 10 + (s[i] - '0');
        }
        s.remove_prefix(n);
        return v;
    }
    template <std::size_t N>
    int one_of(const std::array<std::string_view, N>& names) {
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

void time_of_day(Scanner& sc, Parts& p) {
    p.hour = sc.digits(2);
    sc.literal(":");
    p.minute = sc.digits(2);
    sc.literal(":");
    p.second = sc.digits(2);
}

std::optional<Seconds> to_seconds(const Parts& p) {
    if (p.month < 1 || p.month > 12 || p.hour > 23 || p.minute > 59 || p.second > 60) return std::nullopt;
    year_month_day ymd{year{p.year}, month{static_cast<unsigned>(p.month)}, day{static_cast<unsigned>(p.day)}};
    if (!ymd.ok()) return std::nullopt;
    // A leap second (":60") is read as the first second of the next minute.
    return sys_days{ymd} + hours{p.hour} + minutes{p.minute} + seconds{p.second};
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Seconds> parse_imf_fixdate(std::string_view s) {
    Scanner sc{s};
    Parts p;
    sc.one_of(kDays);
    sc.literal(", ");
    p.day = sc.digits(2);
    sc.literal(" ");
    p.month = sc.one_of(kMonths) + 1;
    sc.literal(" ");
    p.year = sc.digits(4);
    sc.literal(" ");
    time_of_day(sc, p);
    sc.literal(" GMT");
    if (!sc.ok || !sc.s.empty()) return std::nullopt;
    return to_seconds(p);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<Seconds> parse_rfc850(std::string_view s) {
    Scanner sc{s};
    Parts p;
    sc.one_of(kLongDays);
    sc.literal(", ");
    p.day = sc.digits(2);
    sc.literal("-");
    p.month = sc.one_of(kMonths) + 1;
    sc.literal("-");
    int yy = sc.digits(2);
    sc.literal(" ");
    time_of_day(sc, p);
    sc.literal(" GMT");
    if (!sc.ok || !sc.s.empty()) return std::nullopt;
    // RFC 9110, section 5.6.7: a two-digit year that would lie more than 50
    // years in the future names the most recent past year with those digits.
    int this_year = static_cast<int>(year_month_day{floor<days>(system_clock::now())}.year());
    p.year = this_year - this_year % 100 + yy;
    if (p.year > this_year + 50) p.year -= 100;
    return to_seconds(p);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<Seconds> parse_asctime(std::string_view s) {
    Scanner sc{s};
    Parts p;
    sc.one_of(kDays);
    sc.literal(" ");
    p.month = sc.one_of(kMonths) + 1;
    sc.literal(" ");
    if (sc.ok && sc.s.starts_with(' ')) {
        sc.literal(" ");
        p.day = sc.digits(1);
    } else {
        p.day = sc.digits(2);
    }
    sc.literal(" ");
    time_of_day(sc, p);
    sc.literal(" ");
    p.year = sc.digits(4);
    if (!sc.ok || !sc.s.empty()) return std::nullopt;
    return to_seconds(p);
}

void put2(std::string& out, unsigned v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

}  // namespace

Seconds WholeSeconds(Time t) { return floor<seconds>(t); }

std::string FormatHttpDate(Time t) {
    auto secs = WholeSeconds(t);
    auto day_point = floor<days>(secs);
    year_month_day ymd{day_point};
    hh_mm_ss hms{secs - day_point};
    weekday wd{day_point};

    std::string out;
    out.reserve(29);
    out += kDays[wd.c_encoding()];
    out += ", ";
    put2(out, static_cast<unsigned>(ymd.day()));
    out += ' ';
    out += kMonths[static_cast<unsigned>(ymd.month()) - 1];
    out += ' ';
    int y = static_cast<int>(ymd.year());
    put2(out, static_cast<unsigned>(y / 100));
    put2(out, static_cast<unsigned>(y % 100));
    out += ' ';
    put2(out, static_cast<unsigned>(hms.hours().count()));
    out += ':';
    put2(out, static_cast<unsigned>(hms.minutes().count()));
    out += ':';
    put2(out, static_cast<unsigned>(hms.seconds().count()));
    out += " GMT";
    return out;
}

std::optional<Seconds> ParseHttpDate(std::string_view s) {
    if (auto t = parse_imf_fixdate(s)) return t;
    if (auto t = parse_rfc850(s)) return t;
    return parse_asctime(s);
}

}  // namespace vandrel::common
