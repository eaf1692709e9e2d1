#include "Base/Dates.hpp"

#include <cmath>

namespace sweeply {
namespace {

using namespace std::chrono;

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

} // namespace

std::string isoString(Date d) {
    const auto secs = floor<seconds>(d);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    // Written by hand: this runs once per date of every saved record, and snprintf dominated.
    const int y = int(ymd.year());
    if (y < 0 || y > 9999) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", y, unsigned(ymd.month()),
                      unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                      int(hms.seconds().count()));
        return buf;
    }
    char buf[20];
    const auto two = [&buf](int at, unsigned v) {
        buf[at] = char('0' + v / 10);
        buf[at + 1] = char('0' + v % 10);
    };
    two(0, unsigned(y) / 100);
    two(2, unsigned(y) % 100);
    buf[4] = '-';
    two(5, unsigned(ymd.month()));
    buf[7] = '-';
    two(8, unsigned(ymd.day()));
    buf[10] = 'T';
    two(11, unsigned(hms.hours().count()));
    buf[13] = ':';
    two(14, unsigned(hms.minutes().count()));
    buf[16] = ':';
    two(17, unsigned(hms.seconds().count()));
    buf[19] = 'Z';
    return std::string(buf, sizeof buf);
}

std::optional<Date> parseIso(std::string_view s) {
    int y, mo, d, h, mi, se;
    if (s.size() < 20 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return std::nullopt;
    int offsetMinutes = 0;
    const auto zone = s.substr(19);
    if (zone == "Z" || zone == "z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = (zone[0] == '-' ? -1 : 1) * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
    const auto t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - minutes{offsetMinutes};
    // An offset can carry year 9999 or 0001 past what the file form can write back; such a date
    // would save but never read again.
    const year_month_day utcDay{floor<days>(t)};
    if (utcDay.year() < year{1} || utcDay.year() > year{9999}) return std::nullopt;
    return Date{duration_cast<Date::duration>(t.time_since_epoch())};
}

Date dateFromSeconds(double s) {
    return Date{duration_cast<Date::duration>(duration<double>(s))};
}

Date distantFuture() {
    return Date{sys_days{year{4001} / January / 1}.time_since_epoch()};
}
Date distantPast() {
    return Date{sys_days{year{1} / January / 1}.time_since_epoch()};
}

double secondsSince1970(Date d) {
    return duration<double>(d.time_since_epoch()).count();
}

double secondsBetween(Date from, Date to) {
    return duration<double>(to - from).count();
}

Date addSeconds(Date d, double s) {
    return d + duration_cast<Date::duration>(duration<double>(s));
}

} // namespace sweeply
