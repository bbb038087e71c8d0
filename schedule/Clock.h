#pragma once
// The local wall clock, passed to everything that needs the time.

#include <cstdint>
#include <functional>
#include <optional>

#include "DateTime.h"

namespace tav {

class Clock {
public:
    virtual ~Clock() = default;
    // The current local date-time with millisecond resolution.
    virtual DateTime Now() = 0;
};

// Milliseconds since 1970-01-01 00:00 UTC, rounded down.
using UtcMillisecondsSource = std::function<std::int64_t()>;
// Seconds east of UTC of the local time at an instant given in seconds since
// 1970-01-01 00:00 UTC; nullopt when the system cannot tell.
using UtcOffsetLookup = std::function<std::optional<std::int64_t>(std::int64_t utcSeconds)>;

// A local clock from a UTC source and an offset lookup. The lookup is costly
// and the offset changes only at whole quarter hours of UTC (in every time
// zone in use), so it is looked up once per 15-minute UTC slot: again whenever
// a reading falls into another slot than the last lookup, forwards or back.
class CachedOffsetClock final : public Clock {
public:
    CachedOffsetClock(UtcMillisecondsSource utcNow, UtcOffsetLookup offsetAt);
    // As a clock reading built from the local fields: the day number plus the
    // time of day in whole milliseconds over the milliseconds of a day; 0 when
    // the offset is unknown or the date falls outside the years 1..9999.
    DateTime Now() override;

    static constexpr std::int64_t kSlotSeconds = 15 * 60;

private:
    UtcMillisecondsSource utcNow_;
    UtcOffsetLookup offsetAt_;
    bool haveOffset_ = false;
    std::int64_t slot_ = 0;
    std::int64_t offsetSeconds_ = 0;
};

// The operating system's local time.
class SystemClock final : public Clock {
public:
    SystemClock();
    DateTime Now() override;

private:
#ifndef _WIN32
    CachedOffsetClock local_;
#endif
};

}  // namespace tav
