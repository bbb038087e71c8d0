#pragma once
// Date-times as the relay schedule stores them: a double counting days since
// 30 December 1899 00:00 local time; the fraction is the time of day.

#include <cstdint>
#include <optional>
#include <string>

namespace tav {

using DateTime = double;

inline constexpr std::int64_t kMsPerSecond = 1'000;
inline constexpr std::int64_t kMsPerMinute = 60'000;
inline constexpr std::int64_t kMsPerHour = 3'600'000;
inline constexpr std::int64_t kMsPerDay = 86'400'000;
// The same as a double, for date-time arithmetic.
inline constexpr double kMillisecondsPerDay = kMsPerDay;
// Day numbers of 1 January 0001 and 31 December 9999, the first and last day
// a date-time can stand for, and of 1 January 1970.
inline constexpr std::int64_t kFirstDay = -693'593;
inline constexpr std::int64_t kLastDay = 2'958'465;
inline constexpr std::int64_t kUnixEpochDay = 25'569;

struct CivilDateTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// nullopt when the fields name no calendar date or time (month 0, 29 February
// 2100, hour 24, year outside 1..9999, ...), never a wrong date.
std::optional<DateTime> EncodeDateTime(const CivilDateTime& civil);

// Splits a date-time into its fields, rounded to the nearest millisecond.
// nullopt when the value is no representable date-time (NaN, infinite, a year
// outside 1..9999).
std::optional<CivilDateTime> DecodeDateTime(DateTime value);

// 1 = Sunday .. 7 = Saturday; 0 for NaN and infinities, which are no day.
int DayOfWeek(DateTime value);

// The fraction of the day (value minus its whole days). Before 30 December
// 1899 the value is negative and its time of day is the fraction's absolute
// value (-1.25 is 29 December 1899 06:00), which is what this returns. NaN for
// NaN and infinities.
double TimeOfDay(DateTime value);

// "YYYY-MM-DD HH:MM:SS", with ".mmm" after it when `withMilliseconds`: how
// every program writes a moment for people to read.
std::string CivilText(const CivilDateTime& civil, bool withMilliseconds);

// The date-time of a moment counted in milliseconds since 30 December 1899
// 00:00 local time, as the local clock builds it: the day number and the time
// of day in whole milliseconds over the milliseconds of a day, added from
// 30 December 1899 on and subtracted before it (-1.25 is 29 December 1899
// 06:00).
DateTime DateTimeOfMilliseconds(std::int64_t ms);

// The moment a date-time stands for, in milliseconds since 30 December 1899
// 00:00, rounded to the nearest millisecond: the inverse of
// DateTimeOfMilliseconds. Only for date-times of the years 1..9999 (and the
// day on either side); NaN and infinities give 0.
std::int64_t MillisecondsOfDateTime(DateTime value);

}  // namespace tav
