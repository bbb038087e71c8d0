#pragma once
// What one scheduler pass does to one timer record: the schedule's rule,
// written once for the pass and for the preview engine, which steps a record
// exactly so on the passes at which it is due.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "schedule/DateTime.h"
#include "schedule/NumberText.h"
#include "schedule/RecordLines.h"
#include "schedule/RecordList.h"

namespace tav {

// The lines a pass reads before it steps a record: its relay and its ON and
// OFF moments, and whether its days line puts it in weekday mode.
struct RecordReading {
    std::int32_t relay = 0;  // kFirstRelay..kLastRelay
    std::int32_t bit = 0;    // the relay's bit in the output byte
    double on = 0.0;
    double off = 0.0;
    bool weekdayMode = false;
};

// What a pass read of the clock, once for all its records: the date-time and
// its time of day.
struct PassReading {
    DateTime now = 0.0;
    double timeOfDay = 0.0;  // TimeOfDay(now)
};

// What stepping a record in one pass did to it.
enum class RecordStep {
    Unchanged,    // nothing to do in this pass
    CountedDown,  // a toggling record ran its countdown down and keeps its phase
    SwitchedOn,   // it reached its ON moment: state and phase set, relay on
    Expired,      // it reached its OFF moment: state and phase clear, relay off
    Flipped,      // its countdown ran out: the toggle phase and relay flipped
    Unreadable,   // its countdown line is no number: the pass stops here
};

// What running a toggling record's countdown line down by one pass did.
enum class CountdownStep {
    Running,     // the line holds what is left, more than 0
    RanOut,      // what is left is 0 or less: the toggle phase flips
    Unreadable,  // the line is no number; it is left as it was
};

// Whether a step switched the relay, which makes the pass write the port.
inline bool Switches(RecordStep step) {
    return step == RecordStep::SwitchedOn || step == RecordStep::Expired ||
           step == RecordStep::Flipped;
}

// Reads the record's lines into `reading` in the order the pass reads them;
// the first line it cannot read (kRelayLine for a relay outside 1..8,
// kOnLine or kOffLine for a moment that is no number), at which the pass
// stops, or nothing when it reads the record.
inline std::optional<std::size_t> UnreadableLine(const std::string* record, char separator,
                                                 RecordReading& reading) {
    using namespace lines;
    reading.relay = RelayNumber(record[kRelayLine]);
    if (reading.relay < kFirstRelay || reading.relay > kLastRelay) return kRelayLine;
    reading.bit = std::int32_t{1} << (reading.relay - 1);
    if (!ParseNumberTo(record[kOnLine], separator, reading.on)) return kOnLine;
    if (!ParseNumberTo(record[kOffLine], separator, reading.off)) return kOffLine;
    reading.weekdayMode = IsWeekdayMode(record[kDaysLine]);
    return std::nullopt;
}

// Reads the record's lines into `reading`; false when the pass cannot read
// the record (UnreadableLine): the pass then stops there.
inline bool ReadRecord(const std::string* record, char separator, RecordReading& reading) {
    return !UnreadableLine(record, separator, reading).has_value();
}

// The window in which a pass switches a record on, both ends included: the
// ON and OFF moments, or in weekday mode their times of day (on a marked
// day), compared with the pass's date-time or time of day.
struct OnWindow {
    double from = 0.0;
    double to = 0.0;
};
inline OnWindow SwitchOnWindow(const RecordReading& reading) {
    if (!reading.weekdayMode) return {reading.on, reading.off};
    return {TimeOfDay(reading.on), TimeOfDay(reading.off)};
}

// One pass's run-down of a countdown line: reads it, subtracts
// kCountdownStepSeconds and writes the result back as number text.
inline CountdownStep CountDown(std::string& line, char separator) {
    using namespace lines;
    double countdown = 0.0;
    if (!ParseNumberTo(line, separator, countdown)) return CountdownStep::Unreadable;
    const double left = countdown - kCountdownStepSeconds;
    FormatNumberTo(line, left, separator);
    return left > 0.0 ? CountdownStep::Running : CountdownStep::RanOut;
}

// Steps the nine lines at `record` (read as `reading`) in a pass that reads
// `pass`: sets or clears its bit in `out` and rewrites its state, phase and
// countdown lines. `worksToday` tells whether a weekday-mode record's days
// line marks the weekday the pass read for it. On Unreadable nothing of the
// record has been changed.
// Inlined into the pass's loop over the records, as the loop's body.
[[gnu::always_inline]] inline RecordStep StepRecord(std::string* record,
                                                    const RecordReading& reading,
                                                    const PassReading& pass, bool worksToday,
                                                    std::int32_t& out, char separator) {
    using namespace lines;
    std::string& state = record[kStateLine];
    std::string& phase = record[kPhaseLine];
    if (IsOne(state)) {
        const bool expired = reading.weekdayMode
                                 ? worksToday && TimeOfDay(reading.off) <= pass.timeOfDay
                                 : pass.now >= reading.off;
        if (expired) {
            out &= ~reading.bit;
            SetFlag(state, '0');
            SetFlag(phase, '0');
            return RecordStep::Expired;
        }
        if (IsZero(record[kToggleOnLine])) return RecordStep::Unchanged;
        std::string& countdownLine = record[kCountdownLine];
        const CountdownStep countdown = CountDown(countdownLine, separator);
        if (countdown == CountdownStep::Unreadable) return RecordStep::Unreadable;
        if (countdown == CountdownStep::Running) return RecordStep::CountedDown;
        if (IsOne(phase)) {
            out &= ~reading.bit;
            SetFlag(phase, '0');
            countdownLine = record[kToggleOffLine];
        } else {
            out |= reading.bit;
            SetFlag(phase, '1');
            countdownLine = record[kToggleOnLine];
        }
        return RecordStep::Flipped;
    }
    if (!reading.weekdayMode) {
        const OnWindow window = SwitchOnWindow(reading);
        if (!(window.from <= pass.now && pass.now <= window.to)) return RecordStep::Unchanged;
    } else {
        if (!worksToday) return RecordStep::Unchanged;
        const OnWindow window = SwitchOnWindow(reading);
        if (!(window.from <= pass.timeOfDay && pass.timeOfDay <= window.to)) {
            return RecordStep::Unchanged;
        }
    }
    out |= reading.bit;
    SetFlag(state, '1');
    SetFlag(phase, '1');
    return RecordStep::SwitchedOn;
}

}  // namespace tav
