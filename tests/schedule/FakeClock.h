#pragma once
// A clock for tests: returns the readings it is given, in order, and then the
// last one again; counts how often it was read.

#include <cstddef>
#include <vector>

#include "schedule/Clock.h"
#include "schedule/DateTime.h"

namespace tav::test {

class FakeClock final : public Clock {
public:
    FakeClock() = default;
    explicit FakeClock(DateTime now) : readings_{now} {}

    void Set(DateTime now) { readings_ = {now}, next_ = 0; }
    // The first reading of a pass, then the weekday readings after it.
    void SetSequence(std::vector<DateTime> readings) { readings_ = std::move(readings), next_ = 0; }
    std::size_t reads() const { return reads_; }

    DateTime Now() override {
        ++reads_;
        if (readings_.empty()) return 0.0;
        const DateTime value = readings_[next_];
        if (next_ + 1 < readings_.size()) ++next_;
        return value;
    }

private:
    std::vector<DateTime> readings_;
    std::size_t next_ = 0;
    std::size_t reads_ = 0;
};

// A local clock reading as the system clock builds it: the day number and the
// time of day in whole milliseconds over the milliseconds of a day (added from
// 30 December 1899 on, subtracted before it).
inline DateTime ClockReading(int year, int month, int day, int hour = 0, int minute = 0,
                             int second = 0, int millisecond = 0) {
    CivilDateTime date;
    date.year = year;
    date.month = month;
    date.day = day;
    const DateTime dayNumber = EncodeDateTime(date).value();
    // Fields past their range carry over (second 0, millisecond 1500 is 1.5 s).
    const double ms = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond;
    const double time = ms / kMillisecondsPerDay;
    return dayNumber < 0 ? dayNumber - time : dayNumber + time;
}

}  // namespace tav::test
