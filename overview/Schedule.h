#pragma once
// What the schedule window shows, computed in one go from a snapshot of the
// main window: the records with their statuses, and what the relays will do
// over the coming span, by the preview engine. Runs on a worker thread; reads
// nothing but its input.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/SwitchHistory.h"
#include "names/RelayNames.h"
#include "overview/Timeline.h"
#include "overview/status/Status.h"
#include "schedule/Mode.h"
#include "schedule/RecordList.h"

namespace tav::overview {

inline constexpr Ms kHourMs = 3'600'000;
inline constexpr Ms kDayMs = 24 * kHourMs;
inline constexpr Ms kWeekMs = 7 * kDayMs;
// The list of next switching moments stops here; the timeline has them all.
inline constexpr std::size_t kMomentsShown = 200;

struct ScheduleInput {
    RecordList records;  // the records in the editor: what the next activation copies
    Mode mode = Mode::Both;
    bool active = false;
    RecordList running;  // the running copy, while active
    std::int32_t portOut = 0;
    DateTime now = 0.0;
    Ms length = kDayMs;
    char separator = '.';
    RelayNames names;
    // What was written to the port: drawn and listed over the last 24 hours.
    std::optional<SwitchHistory> history;
};

// A record's own switching moment: it switches its relay on, or it expires.
struct Moment {
    Ms at = 0;
    int relay = 0;
    std::size_t record = 0;
    bool on = false;
};

// Which record of the running copy each record of the editor is. A record is
// what the user entered: its first six lines (relay, ON, OFF, the two toggle
// durations, the days), which the passes never change; the last three are the
// passes' own. Each record of `records` is paired with a record of `running`
// with the same six lines, the k-th of equal records in the one list with the
// k-th of them in the other, so that equal records pair in their order and a
// record moved by a deletion or an insertion before it keeps its own. A record
// cut short by the end of its list pairs only with one cut short alike. An
// edited record is another record: it is not in the running copy, and the one
// it replaced runs on there as a record the editor no longer has. Returns, per
// record of `records`, the number of its record in `running`, or nullopt.
std::vector<std::optional<std::size_t>> PairWithRunning(const RecordList& records,
                                                        const RecordList& running);

// A record of the running copy that no record of the editor is (see
// PairWithRunning): deleted, edited or loaded over since the activation, it
// runs until the next one.
struct RunningOnly {
    std::size_t record = 0;  // its number in the running copy
    RecordCells cells;
    RecordStatus status;
};

struct ScheduleView {
    std::vector<RecordStatus> statuses;  // of the records, as an activation now would run them
    std::vector<RecordCells> cells;
    // While active, per record of the editor: its record in the running copy
    // (PairWithRunning), and that record's status; nullopt where it has none.
    std::vector<std::optional<std::size_t>> runningRecord;
    std::vector<std::optional<RecordStatus>> running;
    // While active: the records of the running copy the editor does not have,
    // in their order there.
    std::vector<RunningOnly> runningOnly;
    // While active, per record of the running copy: the record of the editor
    // it is, or nullopt.
    std::vector<std::optional<std::size_t>> editorRecord;
    // While active the timeline and the moments are those of the running copy
    // (what the relays will do); otherwise those of the records activated now.
    bool fromRunningCopy = false;
    bool runningDiffers = false;  // the records were changed since activation
    TimelineData timeline;
    std::vector<Moment> moments;
    // The record on which the passes stop the system first (in the running
    // copy while active), and its status, which says when and why.
    std::optional<std::size_t> stoppingRecord;
    std::optional<RecordStatus> stopping;
    // With a history: its entries of the last 24 hours, newest first.
    std::vector<SwitchEntry> switched;
};

// The past part of the timeline from `history`: from `now` - `span` to
// `now`, each relay on from an entry that switched it on to the next that
// switched it off (or to now), starting from the byte at the history's start.
TimelinePast PastTimeline(const SwitchHistory& history, Ms now, Ms span = kDayMs);

// "17:05:12 relay 3 (Pump) ON, manual button"; another day than `today`
// starts with its date, as MomentText.
std::string SwitchText(const SwitchEntry& entry, DateTime today, const RelayNames& names);

// Abandoned, incomplete, once `cancel` is set.
ScheduleView ComputeSchedule(const ScheduleInput& input, const std::atomic<bool>* cancel = nullptr);


// How the window names a record of the list the timeline and the moments come
// from (the running copy while active): "record 2", numbered as the editor
// numbers it, or "record 2 of the running copy (no longer in the editor)".
std::string RecordName(const ScheduleView& view, std::size_t record);

// The clock reading of the main window as milliseconds since 30 December 1899.
Ms ToMs(DateTime value);
DateTime FromMs(Ms t);

// "18:00:00 relay 3 (Pump) ON"; a moment on another day than `today` (a clock
// reading) starts with its date: "2026-12-22 18:00:00 relay 3 OFF".
std::string MomentText(const Moment& moment, DateTime today, const RelayNames& names = {});

}  // namespace tav::overview
