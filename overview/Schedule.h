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

#include "overview/Timeline.h"
#include "overview/status/Status.h"
#include "schedule/Mode.h"
#include "schedule/RecordList.h"

namespace tav::overview {

inline constexpr Ms kHourMs = 3'600'000;
inline constexpr Ms kDayMs = 24 * kHourMs;
inline constexpr Ms kWeekMs = 7 * kDayMs;
inline constexpr Ms kPassMs = kPassIntervalMs;  // one main tick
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
};

// A record's own switching moment: it switches its relay on, or it expires.
struct Moment {
    Ms at = 0;
    int relay = 0;
    std::size_t record = 0;
    bool on = false;
};

struct ScheduleView {
    std::vector<RecordStatus> statuses;  // of the records, as an activation now would run them
    std::vector<RecordCells> cells;
    // While active: the record of the running copy with the same number.
    std::vector<std::optional<RecordStatus>> running;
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
};

// Abandoned, incomplete, once `cancel` is set.
ScheduleView ComputeSchedule(const ScheduleInput& input, const std::atomic<bool>* cancel = nullptr);

// The clock reading of the main window as milliseconds since 30 December 1899.
Ms ToMs(DateTime value);
DateTime FromMs(Ms t);

// "18:00:00 relay 3 ON"; a moment on another day than `today` (a clock
// reading) starts with its date: "2026-12-22 18:00:00 relay 3 OFF".
std::string MomentText(const Moment& moment, DateTime today);

}  // namespace tav::overview
