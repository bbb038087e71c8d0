#pragma once
// Searches for the next moment within a linear piece of a span: there a pass's
// clock value never decreases with the pass number, so the first pass whose
// value meets a test that stays met is found by bisection, and a day's passes
// lie together. The engine asks these when a record is next due.

#include <cmath>
#include <cstdint>
#include <string>

#include "preview/Passes.h"
#include "schedule/DateTime.h"
#include "schedule/RecordLines.h"

namespace tav::preview {

// What pass k of the linear piece reads.
inline DateTime ValueIn(const Piece& piece, std::int64_t k) {
    return ClockValue(piece.base + k * piece.slope);
}

// The first pass in lo..hi whose clock value meets `test` (false for the
// passes before it, true from it on), or hi + 1.
template <typename Test>
std::int64_t FirstWhere(const Piece& piece, std::int64_t lo, std::int64_t hi, Test test) {
    std::int64_t a = lo;
    std::int64_t b = hi + 1;
    while (a < b) {
        const std::int64_t mid = a + (b - a) / 2;
        if (test(ValueIn(piece, mid))) {
            b = mid;
        } else {
            a = mid + 1;
        }
    }
    return a;
}

// The first pass in k0..hi of a marked day whose time of day is at or
// after `time` (and, with `until`, not after that), or -1.
inline std::int64_t NextOnMarkedDay(const Piece& piece, const std::string& days, std::int64_t k0,
                                    std::int64_t hi, double time, const double* until) {
    std::int64_t k = k0;
    while (k <= hi) {
        const DateTime value = ValueIn(piece, k);
        const double nextDay = std::floor(value) + 1.0;
        const std::int64_t dayLast =
            FirstWhere(piece, k, hi, [&](DateTime v) { return v >= nextDay; }) - 1;
        if (lines::WorksOnDay(days, DayOfWeek(value))) {
            const std::int64_t at =
                FirstWhere(piece, k, dayLast, [&](DateTime v) { return TimeOfDay(v) >= time; });
            if (at <= dayLast && (until == nullptr || TimeOfDay(ValueIn(piece, at)) <= *until)) {
                return at;
            }
        }
        k = dayLast + 1;
    }
    return -1;
}

}  // namespace tav::preview
