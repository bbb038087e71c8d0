#include "schedule/Clock.h"

#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <chrono>
#include <ctime>
#endif

namespace tav {
namespace {

constexpr std::int64_t kMsPerSecond = 1'000;
constexpr std::int64_t kMsPerMinute = 60'000;
constexpr std::int64_t kMsPerHour = 3'600'000;
constexpr std::int64_t kLastMsOfDay = 86'399'999;

// The day number of the date plus the time of day in whole milliseconds over
// the milliseconds of a day, so that equal wall-clock readings give equal values.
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
    return *dayNumber + static_cast<double>(ms) / kMillisecondsPerDay;
}

}  // namespace

#ifdef _WIN32

DateTime SystemClock::Now() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return FromLocalFields(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                           t.wMilliseconds);
}

#else

DateTime SystemClock::Now() {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
    auto seconds = static_cast<std::time_t>(sinceEpoch.count() / kMsPerSecond);
    auto millisecond = static_cast<int>(sinceEpoch.count() % kMsPerSecond);
    if (millisecond < 0) {
        millisecond += static_cast<int>(kMsPerSecond);
        --seconds;
    }
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return 0.0;
    return FromLocalFields(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec, millisecond);
}

#endif

}  // namespace tav
