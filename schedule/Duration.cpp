/*
 * Turns typed durations such as 1h30m into seconds and back, words the refusal of one that does
 * not parse, and adds a duration to a local date-time. Reading and writing share one table of
 * seconds per unit, indexed by a unit's rank (h 0, m 1, s 2). A parse stops at the first fault it
 * meets and returns it in place of a duration; that fault and the typed text are what the wording
 * function takes.
 */
#include "schedule/Duration.h"

#include <array>
#include <cstdint>

namespace tav {

namespace {

// More digits than this in one part is more than kLongestOnFor in any unit.
constexpr std::size_t kMaxPartDigits = 9;

// The rank is both the index into kUnitSeconds and the place in the required order. -1 means no
// unit and must be tested for before it is used as an index.
int UnitRank(char unit) {
    switch (unit) {
        case 'h':
        case 'H':
            return 0;
        case 'm':
        case 'M':
            return 1;
        case 's':
        case 'S':
            return 2;
        default:
            return -1;
    }
}

constexpr std::array<std::int64_t, 3> kUnitSeconds = {3600, 60, 1};

ParsedDuration Fault(DurationFault fault) {
    ParsedDuration parsed;
    parsed.fault = fault;
    return parsed;
}

}  // namespace

std::string DurationFaultText(DurationFault fault, std::string_view typed) {
    const std::string quoted = "'" + std::string(typed) + "'";
    switch (fault) {
        case DurationFault::Empty:
            return "no duration (45s, 30m, 2h, 1h30m)";
        case DurationFault::NoUnit:
            return quoted + " needs a unit after its number: s, m or h (30m)";
        case DurationFault::NoNumber:
            return quoted + " needs a number before each unit (1h30m)";
        case DurationFault::BadCharacter:
            return quoted + " holds a character that is neither a digit nor s, m or h";
        case DurationFault::UnitOrder:
            return quoted + " needs its units in the order h, m, s, each once (1h30m)";
        case DurationFault::TooShort:
            return quoted + " is shorter than " + DurationText(kShortestOnFor);
        case DurationFault::TooLong:
            return quoted + " is longer than " + DurationText(kLongestOnFor);
    }
    return quoted;
}

ParsedDuration ParseDuration(std::string_view typed) {
    while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t'))
        typed.remove_prefix(1);
    while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) typed.remove_suffix(1);
    if (typed.empty()) return Fault(DurationFault::Empty);

    std::int64_t total = 0;
    // Below every rank, so that the first part may start with any unit.
    int lastRank = -1;
    bool tooLong = false;
    std::size_t at = 0;
    while (at < typed.size()) {
        const std::size_t digitsStart = at;
        std::int64_t number = 0;
        while (at < typed.size() && typed[at] >= '0' && typed[at] <= '9') {
            // Digits past the ninth are only flagged, not added, which keeps the sum of at most
            // three parts far inside 64 bits.
            if (at - digitsStart < kMaxPartDigits) {
                number = number * 10 + (typed[at] - '0');
            } else {
                tooLong = true;
            }
            ++at;
        }
        // Also guards the read of typed[at] on the next line.
        if (at == typed.size()) return Fault(DurationFault::NoUnit);
        const int rank = UnitRank(typed[at]);
        // Tested before the missing number, so "x" is a bad character while "h30m" lacks a number.
        // A blank between parts, as in "1h 30m", ends here too.
        if (rank < 0) return Fault(DurationFault::BadCharacter);
        if (at == digitsStart) return Fault(DurationFault::NoNumber);
        // Equality refuses a repeated unit, less-than a step back: in "30m1h" rank 0 follows rank
        // 1.
        if (rank <= lastRank) return Fault(DurationFault::UnitOrder);
        lastRank = rank;
        // For "1h30m": 1 * 3600 + 30 * 60 = 5400.
        total += number * kUnitSeconds[static_cast<std::size_t>(rank)];
        ++at;
    }
    // Judged once the whole text is read, so a malformed later part is reported before the length.
    if (tooLong || total > kLongestOnFor.count()) return Fault(DurationFault::TooLong);
    if (total < kShortestOnFor.count()) return Fault(DurationFault::TooShort);
    ParsedDuration parsed;
    parsed.duration = std::chrono::seconds{total};
    return parsed;
}

std::string DurationText(std::chrono::seconds duration) {
    std::int64_t left = duration.count();
    // Without this, zero would give an empty text, since the loop leaves out units with a count of
    // 0.
    if (left <= 0) return "0s";
    std::string text;
    constexpr std::array<char, 3> kUnits = {'h', 'm', 's'};
    for (std::size_t i = 0; i < kUnits.size(); ++i) {
        const std::int64_t count = left / kUnitSeconds[i];
        left %= kUnitSeconds[i];
        // 3630 gives 1h, then 0 minutes, which are skipped, then 30s: "1h30s". Hours are not split
        // into days, so 86400 is "24h".
        if (count != 0) text += std::to_string(count) + kUnits[i];
    }
    return text;
}

std::optional<DateTime> DateTimeAfter(DateTime start, std::chrono::milliseconds duration) {
    if (!DecodeDateTime(start)) return std::nullopt;
    const std::int64_t end = MillisecondsOfDateTime(start) + duration.count();
    const DateTime after = DateTimeOfMilliseconds(end);
    // The sum may have left the range of valid date-times, so the result gets the same test as the
    // start.
    if (!DecodeDateTime(after)) return std::nullopt;
    return after;
}

}  // namespace tav
