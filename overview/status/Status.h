#pragma once
// What each timer record of a list is doing at a given moment, and what the
// scheduler passes will do with it: waiting for its next ON, on, toggling,
// expired, never running (with the reason), or stopping the system (with the
// moment and the line the pass cannot read). The moments come from the
// preview engine, which runs the passes' own rules, over the record on its
// own: records share nothing but the output byte, so every record is told
// apart by itself.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schedule/DateTime.h"
#include "schedule/RecordList.h"
#include "schedule/Scheduler.h"

namespace tav::overview {

enum class StatusKind { Waiting, On, Toggling, Expired, NeverRuns, StopsSystem };

enum class NeverReason {
    None,
    OffBeforeOn,          // date mode: OFF lies before ON
    OffTimeBeforeOnTime,  // weekday mode: OFF time of day before ON time of day
    NoWeekday,            // weekday mode, but none of the seven days marked
    OnEqualsOff,          // ON and OFF are one moment: a pass would have to read it exactly
    ShorterThanPass,      // from ON to OFF is less than one pass apart
    // The reasons a record stops the system:
    RelayOutOfRange,  // the relay line is a number outside 1 to 8
    Unreadable,       // a line the pass has to read is no number, or the record is cut short
};

struct RecordStatus {
    StatusKind kind = StatusKind::Waiting;
    NeverReason reason = NeverReason::None;
    // Waiting: the pass that switches the record on next. On and Toggling:
    // the pass at which it expires (nullopt when it never does). StopsSystem:
    // the pass that stops the system on this record.
    std::optional<DateTime> next;
    // Unreadable: the offset in the record of the line that cannot be read;
    // kRecordLines when the record is cut short by the end of the list.
    std::size_t line = 0;
    // Toggling: whether the pulse has the relay on (the phase line is "1").
    bool phaseOn = false;
    // StopsSystem on a line every pass reads (the relay, ON and OFF lines, or
    // a record cut short): every activation stops at its first pass.
    bool atFirstPass = false;
    friend bool operator==(const RecordStatus&, const RecordStatus&) = default;
};

// One record, its first line at `first` in `list`, at the clock reading `now`.
// The state lines are those of `list`: a fresh activation copy has "0" there,
// a running copy what the passes left.
// A computation no longer waited for is abandoned when `cancel` is set: the
// statuses are then incomplete.
RecordStatus ClassifyRecord(const RecordList& list, std::size_t first, DateTime now, char separator,
                            const std::atomic<bool>* cancel = nullptr);
// Every record of the list, in order; a trailing part record counts as one.
std::vector<RecordStatus> ClassifyRecords(const RecordList& list, DateTime now, char separator,
                                          const std::atomic<bool>* cancel = nullptr);

// Of the statuses of one list, the record the passes stop the system on
// first: the earliest stop, and of stops in one pass the first in the list,
// where that pass ends. nullopt when none stops it.
std::optional<std::size_t> FirstToStop(const std::vector<RecordStatus>& statuses);

// "waiting (ON 2026-12-21 18:00:00)", "on (OFF ...)", "toggling (OFF ...)",
// "expired", "never runs: OFF before ON", "stops the system at 2026-12-21
// 18:00:02: the toggle OFF line cannot be read", "stops the system at its
// first pass: the relay line cannot be read", ...
std::string StatusText(const RecordStatus& status);

// The cells of the record table, from the record's lines: the ON and OFF
// moments (a date and time, or a time of day in weekday mode), the marked
// weekdays ("Mon Tue Wed Thu Fri"; empty for a dated record) and the toggle
// pattern ("1.5 s on, 0.5 s off"; empty when the record does not toggle).
struct RecordCells {
    std::string relay;
    std::string on;
    std::string off;
    std::string days;
    std::string toggle;
};
RecordCells DescribeRecord(const RecordList& list, std::size_t first, char separator);

// "YYYY-MM-DD HH:MM:SS" of a date-time, to the nearest second; "?" for none.
std::string DateTimeText(DateTime value);
// "HH:MM:SS" of a date-time's time of day, to the nearest second.
std::string TimeOfDayText(DateTime value);

// Whether the first six lines of each record (what the user entered) agree:
// the running copy then runs the records the editor holds.
bool SameRecords(const RecordList& a, const RecordList& b);

}  // namespace tav::overview
