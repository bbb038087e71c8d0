#pragma once
// The preview engine: what a record list will do over a span of time, exactly
// as the 100 ms scheduler passes would do it, computed by jumping from one
// possible switching moment to the next instead of running every pass.
//
// Moments are counted as the plan tool counts them: milliseconds since
// 30 December 1899 00:00 local time. Pass k of a span reads the clock value of
// `from + k * step` (ClockValue below); the last pass is the last one
// not after `to`.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "schedule/Clock.h"
#include "schedule/RecordList.h"
#include "schedule/Scheduler.h"

namespace tav::preview {

using Ms = std::int64_t;

struct Span {
    Ms from = 0;
    Ms to = 0;
    Ms step = kPassIntervalMs;  // the passes' spacing unless told otherwise
};

// A pass that returned 1 (it switched), with the output byte after it. Toggle
// flips are switches too, so a pulsing record makes many of these.
struct Switch {
    Ms at = 0;
    std::uint8_t portOut = 0;
    friend bool operator==(const Switch&, const Switch&) = default;
};

// A record's own moments: it switched on, or it expired (its OFF moment).
struct RecordEvent {
    enum class Kind { On, Off };
    Ms at = 0;
    std::size_t record = 0;  // 0-based record number in the list
    int relay = 0;           // 1..8
    Kind kind = Kind::On;
    friend bool operator==(const RecordEvent&, const RecordEvent&) = default;
};

// A stretch of a relay's lane in which one record holds it on; `pulsing` when
// the record's toggle pattern flips it meanwhile. `end` is the pass at which it
// expired, or the span's end (with `open` set) when it is still on there: its
// last pass, or the pass that returned -1. A record already on when the span
// starts (a running copy) begins at the first pass, without an On event.
struct Stretch {
    Ms begin = 0;
    Ms end = 0;
    std::size_t record = 0;
    bool pulsing = false;
    bool open = false;
    friend bool operator==(const Stretch&, const Stretch&) = default;
};

struct Options {
    // Collect every switching pass (the plan tool's output). The window leaves
    // this off: a pulsing record over a week makes hundreds of thousands. Off,
    // the flips of a pulse are not visited one by one.
    bool collectSwitches = true;
    // Collect the record events and the lanes' stretches.
    bool collectEvents = true;
    // With collectEvents: keep the lanes' stretches too, and keep at most
    // this many events, counting the others (Result::eventsLeftOut).
    bool collectLanes = true;
    std::size_t eventLimit = static_cast<std::size_t>(-1);
    char separator = '.';
    // Set by another thread when the result is no longer wanted: the run then
    // ends early, with Result::cancelled set and the rest of it incomplete.
    const std::atomic<bool>* cancel = nullptr;
};

struct Result {
    std::vector<Switch> switches;
    std::vector<RecordEvent> events;
    std::array<std::vector<Stretch>, kRelayCount> lanes;  // lanes[0] is relay 1
    // The work list and output byte after the last pass, with every record's
    // state, phase and countdown lines as the passes would have left them.
    RecordList workList;
    std::int32_t portOut = 0;
    // Set when a pass returned -1: that pass's moment. The byte is then the one
    // before it; the work list holds what that pass had already written into
    // the records before the one it could not read, as the scheduler leaves
    // it. That pass's record events are not reported, and nothing after it is
    // computed.
    std::optional<Ms> invalidAt;
    // Events beyond Options::eventLimit.
    std::size_t eventsLeftOut = 0;
    // The run was abandoned at Options::cancel; nothing else in it is whole.
    bool cancelled = false;
    // How many times a record was stepped as one pass steps it, and a
    // countdown run down by one pass: the work done, which never exceeds what
    // running every pass over every record would do.
    std::int64_t steps = 0;
};

// The clock value a pass reads at `ms` (milliseconds since 30 December 1899
// 00:00 local time), as the local clock builds it (DateTimeOfMilliseconds).
DateTime ClockValue(Ms ms);
// The moment a clock value stands for, to the millisecond: the inverse.
Ms MomentOfValue(DateTime value);

// Runs the span over `workList` (a fresh activation copy, or a running one with
// its state lines) starting from `portOut`.
Result Run(RecordList workList, std::int32_t portOut, const Span& span, const Options& options);

// The same, pass by pass through the scheduler itself: what Run must match.
// The record events and lanes are read off the state and phase lines after
// every pass, which costs a look at every record on every pass.
Result RunEveryPass(RecordList workList, std::int32_t portOut, const Span& span,
                    const Options& options);

// A span on a clock that keeps real time in a time zone: the passes lie `step`
// milliseconds apart in UTC, from `fromUtc` to `toUtc` (milliseconds since
// 1970-01-01 00:00 UTC), and each reads the local clock the program builds
// from that instant and `offsetAt` (UtcOffsetClock). When the offset
// changes, local time jumps: a moment inside a skipped hour is never read, one
// inside a repeated hour is read twice. The moments of the result are local
// (milliseconds since 30 December 1899 00:00 local time, as in Span), so they
// may run backwards at such a change.
struct ZoneSpan {
    Ms fromUtc = 0;
    Ms toUtc = 0;
    Ms step = kPassIntervalMs;  // the passes' spacing unless told otherwise
};

Result RunInZone(RecordList workList, std::int32_t portOut, const ZoneSpan& span,
                 const UtcOffsetLookup& offsetAt, const Options& options);
Result RunInZoneEveryPass(RecordList workList, std::int32_t portOut, const ZoneSpan& span,
                          const UtcOffsetLookup& offsetAt, const Options& options);

}  // namespace tav::preview
