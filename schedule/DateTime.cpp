#include "schedule/DateTime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tav {
namespace {

constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;
constexpr int kDaysPerWeek = 7;

// Days from 1970-01-01 to the proleptic Gregorian date (after H. Hinnant).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2 ? 1 : 0), m, d};
}

// Day number 0 is 1899-12-30.
constexpr std::int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);
static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(-kEpochOffset == kUnixEpochDay);

constexpr bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int DaysInMonth(int y, int m) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// The day number and the time of day in whole milliseconds, rounded to the
// nearest millisecond. A negative value holds its time of day as the absolute
// value of its fraction: -1.25 is 29 December 1899 06:00. Only for values whose
// whole days lie between kFirstDay - 1 and kLastDay + 1.
struct DayAndTime {
    std::int64_t day;
    std::int64_t ms;
};

DayAndTime SplitRounded(double value) {
    // In range the conversions truncate exactly, without library calls.
    auto day = static_cast<std::int64_t>(value);
    const double fraction = std::fabs(value - static_cast<double>(day));  // exact
    const double scaled = fraction * kMillisecondsPerDay;
    auto ms = static_cast<std::int64_t>(scaled);
    if (scaled - static_cast<double>(ms) >= 0.5) ++ms;  // to the nearest, half up
    if (ms >= kMsPerDay) {
        // Rounded up to the next midnight: for a negative day the time of day
        // grows away from zero, so the next day is one nearer to zero.
        ms -= kMsPerDay;
        day += 1;
    }
    return {day, ms};
}

}  // namespace

std::optional<DateTime> EncodeDateTime(const CivilDateTime& c) {
    if (c.year < kMinYear || c.year > kMaxYear || c.month < 1 || c.month > 12 || c.day < 1 ||
        c.day > DaysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 ||
        c.minute > 59 || c.second < 0 || c.second > 59 || c.millisecond < 0 ||
        c.millisecond > 999) {
        return std::nullopt;
    }
    const std::int64_t day =
        DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) -
        kEpochOffset;
    const std::int64_t ms =
        c.hour * kMsPerHour + c.minute * kMsPerMinute + c.second * kMsPerSecond + c.millisecond;
    return DateTimeOfMilliseconds(day * kMsPerDay + ms);
}

std::optional<CivilDateTime> DecodeDateTime(DateTime value) {
    if (!std::isfinite(value) || value <= kFirstDay - 1.0 || value >= kLastDay + 1.0) {
        return std::nullopt;
    }
    const DayAndTime split = SplitRounded(value);
    const Civil civil = CivilFromDays(split.day + kEpochOffset);
    if (civil.year < kMinYear || civil.year > kMaxYear) return std::nullopt;
    CivilDateTime out;
    out.year = static_cast<int>(civil.year);
    out.month = static_cast<int>(civil.month);
    out.day = static_cast<int>(civil.day);
    out.hour = static_cast<int>(split.ms / kMsPerHour);
    out.minute = static_cast<int>(split.ms % kMsPerHour / kMsPerMinute);
    out.second = static_cast<int>(split.ms % kMsPerMinute / kMsPerSecond);
    out.millisecond = static_cast<int>(split.ms % kMsPerSecond);
    return out;
}

int DayOfWeek(DateTime value) {
    if (!std::isfinite(value)) return 0;
    std::int64_t remainder = 0;
    if (value > kFirstDay - 1.0 && value < kLastDay + 1.0) {
        remainder = SplitRounded(value).day % kDaysPerWeek;
    } else {
        // Far outside the calendar: still a weekday, from the whole days alone.
        remainder = static_cast<std::int64_t>(std::fmod(std::trunc(value), kDaysPerWeek));
    }
    // Day 0, 30 December 1899, was a Saturday (7).
    return static_cast<int>((remainder + kDaysPerWeek + 6) % kDaysPerWeek) + 1;
}

double TimeOfDay(DateTime value) {
    return std::fabs(value - std::trunc(value));
}

DateTime DateTimeOfMilliseconds(std::int64_t ms) {
    std::int64_t day = ms / kMsPerDay;
    std::int64_t time = ms % kMsPerDay;
    if (time < 0) {
        time += kMsPerDay;
        day -= 1;
    }
    const double fraction = static_cast<double>(time) / kMillisecondsPerDay;
    const auto days = static_cast<double>(day);
    return day < 0 ? days - fraction : days + fraction;
}

std::int64_t MillisecondsOfDateTime(DateTime value) {
    if (!std::isfinite(value)) return 0;
    if (value <= kFirstDay - 1.0 || value >= kLastDay + 1.0) {
        // Outside the calendar: the whole days and the fraction as they are.
        const double day = std::floor(value);
        return static_cast<std::int64_t>(day) * kMsPerDay +
               std::llround((value - day) * kMillisecondsPerDay);
    }
    const DayAndTime split = SplitRounded(value);
    return split.day * kMsPerDay + split.ms;
}

std::string CivilText(const CivilDateTime& c, bool withMilliseconds) {
    char text[32];
    if (withMilliseconds) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month,
                      c.day, c.hour, c.minute, c.second, c.millisecond);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day,
                      c.hour, c.minute, c.second);
    }
    return text;
}

}  // namespace tav
