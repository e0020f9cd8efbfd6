#include "rfc3339.hpp"

#include <cstddef>

namespace tolvan {
namespace {

// Reads exactly `count` decimal digits at `at`, advancing past them.
bool digits(std::string_view text, std::size_t& at, std::size_t count, int& out) {
    if (text.size() - at < count) return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    at += count;
    return true;
}

bool expect(std::string_view text, std::size_t& at, char a, char b = '\0') {
    if (at >= text.size() || (text[at] != a && (b == '\0' || text[at] != b))) return false;
    ++at;
    return true;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(int year, int month, int day) {
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int year_of_era = y - era * 400;
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<std::int64_t> rfc3339_millis(std::string_view text) {
    std::size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!(digits(text, at, 4, year) && expect(text, at, '-') && digits(text, at, 2, month) &&
          expect(text, at, '-') && digits(text, at, 2, day) && expect(text, at, 'T', 't') &&
          digits(text, at, 2, hour) && expect(text, at, ':') && digits(text, at, 2, minute) &&
          expect(text, at, ':') && digits(text, at, 2, second))) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60) {
        return std::nullopt;
    }
    int millis = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits past the third are read and dropped: the time is cut, not rounded.
            if (at - first < 3) millis = millis * 10 + (text[at] - '0');
            ++at;
        }
        if (at == first) return std::nullopt;
        for (std::size_t read = at - first; read < 3; ++read) millis *= 10;
    }
    int offset_minutes = 0;
    if (expect(text, at, 'Z', 'z')) {
        // UTC.
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        int offset_hours = 0, offset_mins = 0;
        if (!(digits(text, at, 2, offset_hours) && expect(text, at, ':') && digits(text, at, 2, offset_mins)) ||
            offset_hours > 23 || offset_mins > 59) {
            return std::nullopt;
        }
        offset_minutes = sign * (offset_hours * 60 + offset_mins);
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    // Four-digit years keep every step far inside 64 bits.
    const std::int64_t seconds = days_from_civil(year, month, day) * 86'400 + hour * 3'600 + minute * 60 + second -
                                 static_cast<std::int64_t>(offset_minutes) * 60;
    return seconds * 1'000 + millis;
}

}  // namespace tolvan
