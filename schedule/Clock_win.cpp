// The system clock on Windows: GetLocalTime, which follows a change of the
// system's time zone by itself.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

#include "schedule/Clock.h"
#include "schedule/DateTime.h"

namespace tav {
namespace {

constexpr std::int64_t kLastMsOfDay = kMsPerDay - 1;

// The day number of the date and the time of day in whole milliseconds, so
// that equal wall-clock readings give equal values.
DateTime FromLocalFields(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    CivilDateTime date;
    date.year = year;
    date.month = month;
    date.day = day;
    const std::optional<DateTime> dayNumber = EncodeDateTime(date);
    if (!dayNumber) return 0.0;  // the system clock outside years 1..9999
    std::int64_t ms =
        hour * kMsPerHour + minute * kMsPerMinute + second * kMsPerSecond + millisecond;
    if (ms > kLastMsOfDay) ms = kLastMsOfDay;  // a leap second
    if (ms < 0) ms = 0;
    return DateTimeOfMilliseconds(static_cast<std::int64_t>(*dayNumber) * kMsPerDay + ms);
}

}  // namespace

// Nothing to hold: GetLocalTime is asked at every reading.
struct SystemClock::Local {};

SystemClock::SystemClock() : local_(std::make_unique<Local>()) {}
SystemClock::SystemClock(SteadyMillisecondsSource) : SystemClock() {}

SystemClock::~SystemClock() = default;

DateTime SystemClock::Now() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return FromLocalFields(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                           t.wMilliseconds);
}

}  // namespace tav
