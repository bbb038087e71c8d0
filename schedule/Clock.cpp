#include "schedule/Clock.h"

#include <cstdint>
#include <utility>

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

std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

#ifdef _WIN32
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
#endif

}  // namespace

UtcOffsetClock::UtcOffsetClock(UtcMillisecondsSource utcNow, UtcOffsetLookup offsetAt,
                               SteadyMillisecondsSource steadyNow, ZoneReload reloadZone)
    : utcNow_(std::move(utcNow)),
      offsetAt_(std::move(offsetAt)),
      steadyNow_(std::move(steadyNow)),
      reloadZone_(std::move(reloadZone)) {}

void UtcOffsetClock::ReloadZoneWhenDue() {
    if (!reloadZone_) return;
    const std::int64_t now = steadyNow_ ? steadyNow_() : 0;
    if (reloaded_ && now - lastReloadMs_ < kZoneReloadMs) return;
    reloadZone_();
    reloaded_ = true;
    lastReloadMs_ = now;
}

DateTime UtcOffsetClock::Now() {
    ReloadZoneWhenDue();
    const std::int64_t utcMs = utcNow_();
    const std::optional<std::int64_t> offset = offsetAt_(FloorDivide(utcMs, kMsPerSecond));
    if (!offset) return 0.0;
    const std::int64_t localMs = utcMs + *offset * kMsPerSecond;
    const std::int64_t days = FloorDivide(localMs, kMsPerDay);
    const std::int64_t dayNumber = days + kUnixEpochDay;
    if (dayNumber < kFirstDay || dayNumber > kLastDay) return 0.0;
    return DateTimeOfMilliseconds(dayNumber * kMsPerDay + (localMs - days * kMsPerDay));
}

#ifdef _WIN32

// GetLocalTime follows a change of the system's time zone by itself.
SystemClock::SystemClock() = default;
SystemClock::SystemClock(SteadyMillisecondsSource) {}

DateTime SystemClock::Now() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return FromLocalFields(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                           t.wMilliseconds);
}

#else

namespace {

std::int64_t SystemUtcMilliseconds() {
    using namespace std::chrono;
    // duration_cast rounds towards zero; the clock wants the floor.
    const auto sinceEpoch = system_clock::now().time_since_epoch();
    return floor<milliseconds>(sinceEpoch).count();
}

std::int64_t SystemSteadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::optional<std::int64_t> SystemUtcOffset(std::int64_t utcSeconds) {
    const auto seconds = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    return static_cast<std::int64_t>(local.tm_gmtoff);
}

}  // namespace

// localtime_r keeps the zone it first loaded. tzset loads it again when TZ has
// changed or, while TZ is unset, when /etc/localtime now is another file or
// was rewritten (a move, a time-zone data update); otherwise it costs a stat.
SystemClock::SystemClock() : SystemClock(SystemSteadyMilliseconds) {}

SystemClock::SystemClock(SteadyMillisecondsSource steadyNow)
    : local_(SystemUtcMilliseconds, SystemUtcOffset, std::move(steadyNow), [] { tzset(); }) {}

DateTime SystemClock::Now() {
    return local_.Now();
}

#endif

}  // namespace tav
