#pragma once
// A record list: text lines, nine consecutive lines per timer record, no header.
// Records are never held parsed beyond one operation; the scheduler keeps its
// running state by rewriting the state, phase and countdown lines in place.

#include <cstddef>
#include <string>
#include <vector>

namespace tav {

using RecordList = std::vector<std::string>;

inline constexpr std::size_t kRecordLines = 9;

// The board's relays, numbered 1..kRelayCount in a record's relay line; relay n
// is bit n - 1 of the output byte.
inline constexpr int kRelayCount = 8;

// Offset of each line inside its record.
enum RecordLine : std::size_t {
    kRelayLine = 0,
    kOnLine = 1,
    kOffLine = 2,
    kToggleOnLine = 3,
    kToggleOffLine = 4,
    kDaysLine = 5,
    kStateLine = 6,
    kPhaseLine = 7,
    kCountdownLine = 8,
};

}  // namespace tav
