#pragma once
// When the passes of a span fall and what each of them reads of the clock: a
// span of local time, or a span of UTC read through a time zone's local clock.
// The span is cut into pieces, runs of passes over which the engine may search
// for the next switching moment, and the rest, which it runs pass by pass.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "preview/Preview.h"
#include "schedule/Clock.h"
#include "schedule/DateTime.h"

namespace tav::preview {

// A run of passes first..last (pass numbers, 0 = the first pass of the span).
// In a linear piece pass k reads ClockValue(base + k * slope), which never
// decreases with k and stays at or after 30 December 1899, so that a day's
// passes lie together and a time of day grows within them. Other pieces are
// run pass by pass.
struct Piece {
    std::int64_t first = 0;
    std::int64_t last = -1;
    bool linear = false;
    Ms base = 0;
    Ms slope = 0;
};

class Passes {
public:
    virtual ~Passes() = default;
    // What pass k reads, and the moment of it, for any pass.
    virtual DateTime Value(std::int64_t k) = 0;
    virtual Ms At(std::int64_t k) = 0;

    std::int64_t count = 0;  // how many passes; 0 for none
    std::vector<Piece> pieces;
};

// A span of local time, as the plan tool's clock counts it.
class LocalPasses final : public Passes {
public:
    explicit LocalPasses(const Span& span) : from_(span.from), step_(span.step) {
        if (span.step < 1 || span.to < span.from) return;
        count = (span.to - span.from) / span.step + 1;
        // Before 30 December 1899 a time of day runs backwards; pass by pass there.
        std::int64_t firstLinear = 0;
        if (span.from < 0) firstLinear = std::min(count, (-span.from + step_ - 1) / step_);
        if (firstLinear > 0) pieces.push_back({0, firstLinear - 1, false, 0, 0});
        if (firstLinear < count) pieces.push_back({firstLinear, count - 1, true, from_, step_});
    }
    DateTime Value(std::int64_t k) override { return ClockValue(At(k)); }
    Ms At(std::int64_t k) override { return from_ + k * step_; }

private:
    Ms from_;
    Ms step_;
};

// A span of UTC read through the program's local clock in a zone.
class ZonePasses final : public Passes {
public:
    ZonePasses(const ZoneSpan& span, const UtcOffsetLookup& offsetAt);

    DateTime Value(std::int64_t k) override {
        utcNow_ = UtcOf(k);
        return clock_.Now();
    }
    Ms At(std::int64_t k) override { return MomentOfValue(Value(k)); }

private:
    Ms UtcOf(std::int64_t k) const { return fromUtc_ + k * step_; }
    std::int64_t FirstPassAtOrAfter(Ms utc) const {
        if (utc <= fromUtc_) return 0;
        return (utc - fromUtc_ + step_ - 1) / step_;
    }
    // Linear when the clock reads its first and last pass as one offset would.
    Piece MakePiece(std::int64_t first, std::int64_t last);

    Ms fromUtc_;
    Ms step_;
    UtcOffsetLookup offsetAt_;
    Ms utcNow_ = 0;
    UtcOffsetClock clock_;
};

// The clock of one pass: every reading gives what that pass reads.
class FixedClock final : public Clock {
public:
    DateTime Now() override { return now; }
    DateTime now = 0.0;
};

}  // namespace tav::preview
