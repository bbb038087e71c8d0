#include "overview/status/Status.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "preview/Preview.h"
#include "schedule/NumberText.h"
#include "schedule/RecordLines.h"
#include "schedule/RecordStep.h"

namespace tav::overview {
namespace {

using namespace lines;

// How far ahead a weekday record is followed: past every marked day of a
// week, and for a toggling one that may stop the system on a later day (its
// countdown carries over from one day to the next), a year.
constexpr std::int64_t kWeekdayReachMs = 8 * kMsPerDay;
constexpr std::int64_t kTogglingWeekdayReachMs = 366 * kMsPerDay;
// The last moment a date-time can stand for: 1 January 10000 00:00.
constexpr double kEndOfCalendar = static_cast<double>(kLastDay + 1);

RecordStatus Never(NeverReason reason) {
    RecordStatus status;
    status.kind = StatusKind::NeverRuns;
    status.reason = reason;
    return status;
}

RecordStatus StopsAtFirstPass(DateTime now, NeverReason reason, std::size_t line = 0) {
    RecordStatus status;
    status.kind = StatusKind::StopsSystem;
    status.reason = reason;
    status.line = line;
    status.next = now;
    status.atFirstPass = true;
    return status;
}

// Why the passes found no moment in a window from ON to OFF: it has no
// length, or less than a pass. An explanation only: whether a pass meets such
// a window is the passes' own verdict.
NeverReason TooShort(double on, double off) {
    if (on == off) return NeverReason::OnEqualsOff;
    if ((off - on) * kMillisecondsPerDay < static_cast<double>(kPassIntervalMs)) {
        return NeverReason::ShorterThanPass;
    }
    return NeverReason::None;
}

// Why a record that no pass switches on never does: OFF before ON, no day
// marked, or a window (the pass's own, SwitchOnWindow) shorter than a pass.
NeverReason NeverSwitchesOn(const std::string& days, const RecordReading& reading) {
    const OnWindow window = SwitchOnWindow(reading);
    if (reading.weekdayMode && !MarksAnyDay(days)) return NeverReason::NoWeekday;
    if (window.to < window.from) {
        return reading.weekdayMode ? NeverReason::OffTimeBeforeOnTime : NeverReason::OffBeforeOn;
    }
    return TooShort(window.from, window.to);
}

// Whether a toggling record's countdown can come to hold a text the pass
// cannot read: a countdown the pass rewrites is the number text of a finite
// value, which reads back, so only a line that is no finite number can.
bool CountdownMayFail(const RecordList& record, char separator) {
    for (const std::size_t line : {kCountdownLine, kToggleOnLine, kToggleOffLine}) {
        double value = 0.0;
        if (!ParseNumberTo(record[line], separator, value) || !std::isfinite(value)) return true;
    }
    return false;
}

// The last pass of the record's own span: after it a dated record is past
// its OFF (it cannot switch on again, and one that is on has expired); a
// weekday record has been through every marked day, and one that may stop
// the system later through a year of them.
preview::Ms SpanEnd(preview::Ms from, bool weekdayMode, bool mayFailLater, double off) {
    if (weekdayMode) return from + (mayFailLater ? kTogglingWeekdayReachMs : kWeekdayReachMs);
    const double until = std::isfinite(off) ? std::min(off, kEndOfCalendar) : kEndOfCalendar;
    // A day past OFF: before 30 December 1899, where a day's clock readings
    // run down, a record may hold on until the next midnight.
    return std::max(from,
                    preview::MomentOfValue(std::max(until, static_cast<double>(kFirstDay - 1)))) +
           kMsPerDay + kPassIntervalMs;
}

}  // namespace

RecordStatus ClassifyRecord(const RecordList& list, std::size_t first, DateTime now, char separator,
                            const std::atomic<bool>* cancel) {
    // Lines every pass reads, in the order it reads them: the first one it
    // cannot read stops the first pass of every activation.
    if (first >= list.size() || list.size() - first < kRecordLines) {
        return StopsAtFirstPass(now, NeverReason::Unreadable, kRecordLines);
    }
    const RecordList record(list.begin() + static_cast<std::ptrdiff_t>(first),
                            list.begin() + static_cast<std::ptrdiff_t>(first + kRecordLines));
    RecordReading reading;
    if (const std::optional<std::size_t> line = UnreadableLine(record.data(), separator, reading)) {
        if (*line == kRelayLine && ParseInteger(record[kRelayLine])) {
            return StopsAtFirstPass(now, NeverReason::RelayOutOfRange);
        }
        return StopsAtFirstPass(now, NeverReason::Unreadable, *line);
    }
    const double on = reading.on;
    const double off = reading.off;

    const std::string& days = record[kDaysLine];
    const bool isOn = IsOne(record[kStateLine]);

    // The rest the passes tell: the record on its own from now on.
    const bool toggling = !IsZero(record[kToggleOnLine]);
    const preview::Ms from = preview::MomentOfValue(now);
    const bool mayFailLater = toggling && CountdownMayFail(record, separator);
    const preview::Span span{from, SpanEnd(from, reading.weekdayMode, mayFailLater, off),
                             kPassIntervalMs};
    preview::Options options;
    options.collectSwitches = false;
    options.collectEvents = true;
    options.separator = separator;
    options.cancel = cancel;
    const preview::Result result = preview::Run(record, 0, span, options);

    if (result.invalidAt) {
        // Only a countdown line is read beyond the lines of every pass; it
        // holds a copy of a toggle line after each flip.
        RecordStatus status;
        status.kind = StatusKind::StopsSystem;
        status.reason = NeverReason::Unreadable;
        status.next = preview::ClockValue(*result.invalidAt);
        const std::string& countdown = result.workList[kCountdownLine];
        status.line = countdown == record[kToggleOnLine]    ? kToggleOnLine
                      : countdown == record[kToggleOffLine] ? kToggleOffLine
                                                            : kCountdownLine;
        return status;
    }

    // Whether the record holds its relay after the first pass, and from which
    // event on the rest is told.
    std::size_t e = 0;
    const auto& events = result.events;
    bool running = isOn;
    bool phaseOn = IsOne(record[kPhaseLine]);
    if (isOn && !events.empty() && events[0].at == from &&
        events[0].kind == preview::RecordEvent::Kind::Off) {
        running = false;  // it expires at the first pass
        e = 1;
    } else if (!isOn && !events.empty() && events[0].at == from) {
        running = true;  // it switches on at the first pass, in its ON phase
        phaseOn = true;
        e = 1;
    }
    RecordStatus status;
    if (running) {
        status.kind = toggling ? StatusKind::Toggling : StatusKind::On;
        status.phaseOn = phaseOn;
        for (; e < events.size(); ++e) {
            if (events[e].kind == preview::RecordEvent::Kind::Off) {
                status.next = preview::ClockValue(events[e].at);
                break;
            }
        }
        return status;
    }
    for (; e < events.size(); ++e) {
        if (events[e].kind == preview::RecordEvent::Kind::On) {
            status.kind = StatusKind::Waiting;
            status.next = preview::ClockValue(events[e].at);
            return status;
        }
    }
    // No pass ahead switches it on: one that expires at the first pass and
    // can never switch on again, a dated record past its window, or one the
    // passes cannot meet.
    const NeverReason never = NeverSwitchesOn(days, reading);
    if (never != NeverReason::None) return Never(never);
    if (!reading.weekdayMode && now >= on) {
        status.kind = StatusKind::Expired;
        return status;
    }
    return Never(NeverReason::None);
}

std::vector<RecordStatus> ClassifyRecords(const RecordList& list, DateTime now, char separator,
                                          const std::atomic<bool>* cancel) {
    std::vector<RecordStatus> statuses;
    statuses.reserve((list.size() + kRecordLines - 1) / kRecordLines);
    for (std::size_t first = 0; first < list.size(); first += kRecordLines) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) break;
        statuses.push_back(ClassifyRecord(list, first, now, separator, cancel));
    }
    return statuses;
}

std::optional<std::size_t> FirstToStop(const std::vector<RecordStatus>& statuses) {
    std::optional<std::size_t> first;
    for (std::size_t r = 0; r < statuses.size(); ++r) {
        const RecordStatus& s = statuses[r];
        if (s.kind != StatusKind::StopsSystem || !s.next) continue;
        if (!first || *s.next < *statuses[*first].next) first = r;
    }
    return first;
}

namespace {

const char* LineName(std::size_t line) {
    switch (line) {
        case kRelayLine:
            return "the relay line";
        case kOnLine:
            return "the ON line";
        case kOffLine:
            return "the OFF line";
        case kToggleOnLine:
            return "the toggle ON line";
        case kToggleOffLine:
            return "the toggle OFF line";
        case kCountdownLine:
            return "the countdown line";
        default:
            return "a line";
    }
}

std::string ReasonText(const RecordStatus& status) {
    switch (status.reason) {
        case NeverReason::OffBeforeOn:
            return "OFF before ON";
        case NeverReason::OffTimeBeforeOnTime:
            return "OFF time of day before ON";
        case NeverReason::NoWeekday:
            return "no weekday marked";
        case NeverReason::OnEqualsOff:
            return "ON equal to OFF";
        case NeverReason::ShorterThanPass:
            return "ON to OFF shorter than a pass";
        case NeverReason::RelayOutOfRange:
            return "relay outside 1 to 8";
        case NeverReason::Unreadable:
            if (status.line == kRecordLines) return "the record is cut short";
            return std::string(LineName(status.line)) + " cannot be read";
        case NeverReason::None:
            break;
    }
    return {};
}

}  // namespace

std::string StatusText(const RecordStatus& status) {
    const auto withNext = [&status](const char* word, const char* moment) {
        std::string text = word;
        if (status.next)
            text += std::string(" (") + moment + " " + DateTimeText(*status.next) + ")";
        return text;
    };
    switch (status.kind) {
        case StatusKind::Waiting:
            return withNext("waiting", "ON");
        case StatusKind::On:
            return withNext("on", "OFF");
        case StatusKind::Toggling:
            return withNext("toggling", "OFF");
        case StatusKind::Expired:
            return "expired";
        case StatusKind::StopsSystem: {
            const std::string when = status.atFirstPass || !status.next
                                         ? std::string("its first pass")
                                         : DateTimeText(*status.next);
            return "stops the system at " + when + ": " + ReasonText(status);
        }
        case StatusKind::NeverRuns:
            break;
    }
    const std::string reason = ReasonText(status);
    return reason.empty() ? "never runs" : "never runs: " + reason;
}

std::string DateTimeText(DateTime value) {
    if (!std::isfinite(value)) return "?";
    if (value <= static_cast<double>(kFirstDay - 1) || value >= kEndOfCalendar) return "?";
    // To the nearest second of the moment it stands for.
    const std::int64_t ms = MillisecondsOfDateTime(value);
    const std::int64_t second =
        (ms >= 0 ? ms + kMsPerSecond / 2 : ms - kMsPerSecond / 2 + 1) / kMsPerSecond;
    const std::optional<CivilDateTime> c =
        DecodeDateTime(DateTimeOfMilliseconds(second * kMsPerSecond));
    return c ? CivilText(*c, false) : "?";
}

std::string TimeOfDayText(DateTime value) {
    const std::string full = DateTimeText(value);
    return full.size() > 11 ? full.substr(11) : full;
}

RecordCells DescribeRecord(const RecordList& list, std::size_t first, char separator) {
    RecordCells cells;
    const auto line = [&](std::size_t k) -> std::string {
        return first + k < list.size() ? list[first + k] : std::string();
    };
    cells.relay = line(kRelayLine);
    const std::string days = line(kDaysLine);
    const bool weekdayMode = IsWeekdayMode(days);
    const auto moment = [&](std::size_t k) -> std::string {
        const std::optional<double> value = ParseNumber(line(k), separator);
        if (!value) return "'" + line(k) + "'";
        return weekdayMode ? TimeOfDayText(*value) : DateTimeText(*value);
    };
    cells.on = moment(kOnLine);
    cells.off = moment(kOffLine);
    if (weekdayMode) {
        static constexpr std::array<const char*, kDaysInWeek> kNames = {"Sun", "Mon", "Tue", "Wed",
                                                                        "Thu", "Fri", "Sat"};
        for (int w = 1; w <= kDaysInWeek; ++w) {
            if (!WorksOnDay(days, w)) continue;
            if (!cells.days.empty()) cells.days += ' ';
            cells.days += kNames[static_cast<std::size_t>(w - 1)];
        }
    }
    // A record cut short before its toggle lines shows none.
    if (first + kToggleOffLine < list.size() && line(kToggleOnLine) != "0") {
        cells.toggle = line(kToggleOnLine) + " s on, " + line(kToggleOffLine) + " s off";
    }
    return cells;
}

bool SameRecords(const RecordList& a, const RecordList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t k = i % kRecordLines;
        if (k >= kStateLine) continue;
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace tav::overview
