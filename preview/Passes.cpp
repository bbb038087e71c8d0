#include "preview/Passes.h"

#include <algorithm>
#include <optional>

namespace tav::preview {
namespace {

// The span's offset is looked at once per quarter hour; where it differs from
// the last look, a search finds the second the change took effect, wherever
// in the quarter hour it falls. Two changes within one quarter hour that
// cancel out would be missed.
constexpr Ms kOffsetProbeSeconds = 15 * 60;

Ms FloorDiv(Ms a, Ms b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

ZonePasses::ZonePasses(const ZoneSpan& span, const UtcOffsetLookup& offsetAt)
    : fromUtc_(span.fromUtc),
      step_(span.step),
      offsetAt_(offsetAt),
      clock_([this] { return utcNow_; }, offsetAt) {
    if (span.step < 1 || span.toUtc < span.fromUtc) return;
    count = (span.toUtc - span.fromUtc) / span.step + 1;
    const Ms lastUtc = UtcOf(count - 1);
    // Pass numbers at which the offset changes.
    std::vector<std::int64_t> starts{0};
    Ms second = FloorDiv(fromUtc_, kMsPerSecond);
    const Ms lastSecond = FloorDiv(lastUtc, kMsPerSecond);
    std::optional<std::int64_t> offset = offsetAt_(second);
    while (second < lastSecond) {
        const Ms next =
            std::min(lastSecond, (FloorDiv(second, kOffsetProbeSeconds) + 1) * kOffsetProbeSeconds);
        const std::optional<std::int64_t> nextOffset = offsetAt_(next);
        if (nextOffset != offset) {
            // The first second of the new offset.
            Ms lo = second;
            Ms hi = next;
            while (hi - lo > 1) {
                const Ms mid = lo + (hi - lo) / 2;
                (offsetAt_(mid) == offset ? lo : hi) = mid;
            }
            const std::int64_t k = FirstPassAtOrAfter(hi * kMsPerSecond);
            if (k > starts.back() && k < count) starts.push_back(k);
            offset = nextOffset;
        }
        second = next;
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::int64_t first = starts[i];
        const std::int64_t last = i + 1 < starts.size() ? starts[i + 1] - 1 : count - 1;
        pieces.push_back(MakePiece(first, last));
    }
}

Piece ZonePasses::MakePiece(std::int64_t first, std::int64_t last) {
    Piece piece{first, last, false, 0, 0};
    const DateTime firstValue = Value(first);
    const Ms base = MomentOfValue(firstValue) - first * step_;
    if (firstValue > 0.0 && base + first * step_ >= 0 &&
        ClockValue(base + first * step_) == firstValue &&
        ClockValue(base + last * step_) == Value(last)) {
        piece.linear = true;
        piece.base = base;
        piece.slope = step_;
    }
    return piece;
}

}  // namespace tav::preview
