#pragma once
// The local wall clock, passed to everything that needs the time.

#include "DateTime.h"

namespace tav {

class Clock {
public:
    virtual ~Clock() = default;
    // The current local date-time with millisecond resolution.
    virtual DateTime Now() = 0;
};

// The operating system's local time.
class SystemClock final : public Clock {
public:
    DateTime Now() override;
};

}  // namespace tav
