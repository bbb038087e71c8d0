#pragma once
// "On for a while": a duration as people type it ("45s", "30m", "2h",
// "1h30m"), and the moment it ends.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "schedule/DateTime.h"

namespace tav {

inline constexpr std::chrono::seconds kShortestOnFor{1};
inline constexpr std::chrono::seconds kLongestOnFor = std::chrono::hours{24};

// What is wrong with a typed duration.
enum class DurationFault {
    Empty,         // nothing typed
    NoUnit,        // a number without its unit ("30")
    NoNumber,      // a unit without its number ("h30m")
    BadCharacter,  // neither a digit nor one of the units h, m, s
    UnitOrder,     // the units not in the order h, m, s, or one twice ("30m1h")
    TooShort,      // below kShortestOnFor ("0s")
    TooLong,       // above kLongestOnFor ("25h")
};

// For people: "no duration", "30 has no unit (s, m or h)", ...
std::string DurationFaultText(DurationFault fault, std::string_view typed);

struct ParsedDuration {
    std::optional<std::chrono::seconds> duration;
    std::optional<DurationFault> fault;  // set exactly when `duration` is not
};

// Reads parts of a number and a unit, hours first, each unit at most once:
// "45s", "30m", "2h", "1h30m", "1h0m30s". The units may be upper case;
// blanks at either end are ignored, none between the parts. The whole must
// lie within kShortestOnFor..kLongestOnFor.
ParsedDuration ParseDuration(std::string_view typed);

// The shortest text ParseDuration reads back as `duration`: "30m", "1h30m",
// "45s", "2h".
std::string DurationText(std::chrono::seconds duration);

// The local date-time `duration` after `start`, counted on the local clock's
// milliseconds as the date-time conversion counts them (so across midnight
// and month and year ends). nullopt when it would fall after 31 December 9999
// or `start` is no date-time.
std::optional<DateTime> DateTimeAfter(DateTime start, std::chrono::milliseconds duration);

}  // namespace tav
