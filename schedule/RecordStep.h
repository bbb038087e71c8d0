#pragma once
// What one scheduler pass does to one timer record: the schedule's rule,
// written once for the pass and for the preview engine, which steps a record
// exactly so on the passes at which it is due.

#include <cstdint>
#include <optional>
#include <string>

#include "schedule/DateTime.h"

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

// nullopt when the pass cannot read the record (a relay outside 1..8, an ON
// or OFF line that is no number): the pass then stops there.
std::optional<RecordReading> ReadRecord(const std::string* record, char separator);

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

// One pass's run-down of a countdown line: reads it, subtracts
// kCountdownStepSeconds and writes the result back as number text.
CountdownStep CountDown(std::string& line, char separator);

// Whether a step switched the relay, which makes the pass write the port.
inline bool Switches(RecordStep step) {
    return step == RecordStep::SwitchedOn || step == RecordStep::Expired ||
           step == RecordStep::Flipped;
}

// Steps the nine lines at `record` (read as `reading`) in a pass that reads
// `now`: sets or clears its bit in `out` and rewrites its state, phase and
// countdown lines. `worksToday` tells whether a weekday-mode record's days
// line marks the weekday the pass read for it. On Unreadable nothing of the
// record has been changed.
RecordStep StepRecord(std::string* record, const RecordReading& reading, DateTime now,
                      bool worksToday, std::int32_t& out, char separator);

}  // namespace tav
