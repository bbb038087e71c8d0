/*
 * Turns a UTC reading into a local date-time by adding the offset looked up for that same instant.
 * Each reading first reloads the zone if due, so the lookup sees current settings.
 */
#include "schedule/Clock.h"

#include <cstdint>
#include <utility>

namespace tav {
namespace {

std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
    // Division truncates towards zero, so a negative inexact quotient drops by one: -1 ms over
    // 1000 gives second -1, not 0.
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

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
    // Without a steady source `now` stays 0, so the zone is reloaded only once, before the first
    // reading.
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
    // Floored days keep this remainder within 0..86399999, even before 1970.
    return DateTimeOfMilliseconds(dayNumber * kMsPerDay + (localMs - days * kMsPerDay));
}

}  // namespace tav
