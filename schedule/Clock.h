#pragma once
// The local wall clock, passed to everything that needs the time.

#include <cstdint>
#include <functional>
#include <memory>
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
// Milliseconds of a clock that never goes back; only its differences count.
using SteadyMillisecondsSource = std::function<std::int64_t()>;
// Makes the offset lookup take up the system's current time-zone settings.
using ZoneReload = std::function<void()>;

// A local clock from a UTC source and an offset lookup. The offset is looked up
// at every reading, so a change of offset shows from its first millisecond on,
// whenever it falls. With a zone reload, the zone is reloaded before the first
// reading and then before the first reading at least kZoneReloadMs of the
// steady source after the last reload: a change of the system's time zone
// shows within a minute.
class UtcOffsetClock final : public Clock {
public:
    UtcOffsetClock(UtcMillisecondsSource utcNow, UtcOffsetLookup offsetAt,
                   SteadyMillisecondsSource steadyNow = {}, ZoneReload reloadZone = {});
    // As a clock reading built from the local fields: the day number and the
    // time of day in whole milliseconds over the milliseconds of a day, added
    // from 30 December 1899 on and subtracted before it; 0 when the offset is
    // unknown or the date falls outside the years 1..9999.
    DateTime Now() override;

    static constexpr std::int64_t kZoneReloadMs = 60'000;

private:
    void ReloadZoneWhenDue();

    UtcMillisecondsSource utcNow_;
    UtcOffsetLookup offsetAt_;
    SteadyMillisecondsSource steadyNow_;
    ZoneReload reloadZone_;
    bool reloaded_ = false;
    std::int64_t lastReloadMs_ = 0;
};

// The operating system's local time.
class SystemClock final : public Clock {
public:
    SystemClock();
    // With another steady source for the zone reloads (tests drive it; Windows
    // needs none and ignores it).
    explicit SystemClock(SteadyMillisecondsSource steadyNow);
    ~SystemClock() override;
    DateTime Now() override;

private:
    // How the platform reads its local time (Clock_unix.cpp, Clock_win.cpp).
    struct Local;
    std::unique_ptr<Local> local_;
};

}  // namespace tav
