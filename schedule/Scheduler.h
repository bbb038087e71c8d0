#pragma once
// One scheduler pass over the work list of timer records.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "Clock.h"
#include "RecordList.h"

namespace tav {

// The passes run one main tick apart.
inline constexpr std::chrono::milliseconds kPassInterval{100};
// The same in milliseconds as a number, for the rules that count in them.
inline constexpr std::int64_t kPassIntervalMs = kPassInterval.count();

// What the system shows when a pass cannot read a record and stops.
inline constexpr std::string_view kFatalText = "Fatal error in time data.";

enum PassResult : int {
    kPassInvalid = -1,   // a record could not be read; the caller stops the system
    kPassUnchanged = 0,  // nothing switched; countdown lines may have changed
    kPassSwitched = 1,   // a record switched on, expired or flipped; write portOut
};

// Runs one pass: switches relay bits in `portOut` at ON and OFF moments, pulses
// them by their toggle durations and rewrites each record's state, phase and
// countdown lines in `workList`. `clock` is read once for `now` and afresh for
// the weekday of each weekday-mode record. On kPassInvalid `portOut` is left as
// it was before the pass.
int ExecutePortCommandList(RecordList& workList, std::int32_t& portOut, Clock& clock,
                           char separator);

}  // namespace tav
