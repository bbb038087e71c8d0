#pragma once
// How the scheduler pass reads and rewrites a record's lines, to the letter:
// shared by the pass and by everything that must agree with it exactly (the
// preview engine).

#include <cstddef>
#include <cstdint>
#include <string>

#include "schedule/NumberText.h"
#include "schedule/RecordList.h"
#include "schedule/Scheduler.h"

namespace tav::lines {

inline constexpr int kFirstRelay = 1;
inline constexpr int kLastRelay = kRelayCount;
inline constexpr int kDaysInWeek = 7;
// Subtracted from a toggling record's countdown on every pass: one pass
// interval in seconds, 0.1 (whatever the passes' real spacing).
inline constexpr double kCountdownStepSeconds =
    std::chrono::duration<double>(kPassInterval).count();
static_assert(kCountdownStepSeconds == 0.1);

// A state or phase line reads as set only when it is exactly "1", as clear
// only when it is exactly "0".
inline bool IsOne(const std::string& line) {
    return line.size() == 1 && line[0] == '1';
}
inline bool IsZero(const std::string& line) {
    return line.size() == 1 && line[0] == '0';
}

// Sets a state or phase line to one character; a line already one character
// long is overwritten in place, without the general assignment.
inline void SetFlag(std::string& line, char flag) {
    if (line.size() == 1) {
        line[0] = flag;
    } else {
        line.assign(1, flag);
    }
}

// Character w (1 = Sunday) of the days line; beyond its end counts as "0".
inline bool WorksOnDay(const std::string& days, int weekday) {
    return weekday >= 1 && weekday <= kDaysInWeek &&
           static_cast<std::size_t>(weekday) <= days.size() &&
           days[static_cast<std::size_t>(weekday) - 1] == '1';
}

// Whether the days line marks any of the seven days: a weekday record that
// marks none never switches on.
inline bool MarksAnyDay(const std::string& days) {
    for (int w = 1; w <= kDaysInWeek; ++w) {
        if (WorksOnDay(days, w)) return true;
    }
    return false;
}

// Whether the days line holds a "1" anywhere: weekday mode.
inline bool IsWeekdayMode(const std::string& days) {
    return days.find('1') != std::string::npos;
}

// The relay line read as an integer; 0 when it is none. The single digit the
// editor writes is read without the general conversion.
inline std::int32_t RelayNumber(const std::string& line) {
    if (line.size() == 1 && line[0] >= '0' && line[0] <= '9') return line[0] - '0';
    return ParseInteger(line).value_or(0);
}

}  // namespace tav::lines
