#include "overview/status/Status.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "schedule/NumberText.h"

namespace tav::overview {
namespace {

constexpr int kFirstRelay = 1;
constexpr int kLastRelay = 8;
constexpr int kDaysInWeek = 7;
constexpr double kSecondsPerDay = 86'400.0;

bool IsOne(const std::string& line) {
    return line == "1";
}

bool IsWeekdayMode(const std::string& days) {
    return days.find('1') != std::string::npos;
}

// Character w (1 = Sunday) of the days line; beyond its end counts as "0".
bool WorksOnDay(const std::string& days, int weekday) {
    return weekday >= 1 && weekday <= kDaysInWeek &&
           static_cast<std::size_t>(weekday) <= days.size() &&
           days[static_cast<std::size_t>(weekday) - 1] == '1';
}

bool AnyDayMarked(const std::string& days) {
    for (int w = 1; w <= kDaysInWeek; ++w) {
        if (WorksOnDay(days, w)) return true;
    }
    return false;
}

RecordStatus Never(NeverReason reason, std::size_t line = 0) {
    RecordStatus status;
    status.kind = StatusKind::NeverRuns;
    status.reason = reason;
    status.line = line;
    status.stopsEveryPass =
        reason == NeverReason::RelayOutOfRange ||
        (reason == NeverReason::Unreadable &&
         (line == kRecordLines || line == kRelayLine || line == kOnLine || line == kOffLine));
    return status;
}

RecordStatus Expired() {
    RecordStatus status;
    status.kind = StatusKind::Expired;
    return status;
}

RecordStatus Waiting(std::optional<DateTime> next) {
    RecordStatus status;
    status.kind = StatusKind::Waiting;
    status.next = next;
    return status;
}

// `timeOfDay` on the first marked day from `today` (a whole day number) on,
// today itself only when `includeToday` is set; nullopt when no day is marked.
std::optional<DateTime> NextMarkedDay(const std::string& days, double today, double timeOfDay,
                                      bool includeToday) {
    for (int ahead = includeToday ? 0 : 1; ahead <= kDaysInWeek; ++ahead) {
        const double day = today + ahead;
        if (WorksOnDay(days, DayOfWeek(day))) return day + timeOfDay;
    }
    return std::nullopt;
}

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

}  // namespace

RecordStatus ClassifyRecord(const RecordList& list, std::size_t first, DateTime now,
                            char separator) {
    // The pass reads in this order; the first line it cannot read stops it.
    if (first >= list.size() || list.size() - first < kRecordLines) {
        return Never(NeverReason::Unreadable, kRecordLines);
    }
    const std::string* record = list.data() + first;
    const std::optional<std::int32_t> relay = ParseInteger(record[kRelayLine]);
    if (!relay) return Never(NeverReason::Unreadable, kRelayLine);
    if (*relay < kFirstRelay || *relay > kLastRelay) return Never(NeverReason::RelayOutOfRange);
    const std::optional<double> on = ParseNumber(record[kOnLine], separator);
    if (!on) return Never(NeverReason::Unreadable, kOnLine);
    const std::optional<double> off = ParseNumber(record[kOffLine], separator);
    if (!off) return Never(NeverReason::Unreadable, kOffLine);

    // A toggling record reads its countdown on every pass while it is on, and
    // copies the toggle lines into it at the flips.
    const bool toggles = record[kToggleOnLine] != "0";
    if (toggles) {
        for (const std::size_t line : {kCountdownLine, kToggleOnLine, kToggleOffLine}) {
            if (!ParseNumber(record[line], separator)) {
                return Never(NeverReason::Unreadable, line);
            }
        }
    }

    const std::string& days = record[kDaysLine];
    const bool weekdayMode = IsWeekdayMode(days);
    const bool isOn = IsOne(record[kStateLine]);
    const double nowTime = TimeOfDay(now);
    const double today = now - nowTime;
    const bool worksToday = weekdayMode && WorksOnDay(days, DayOfWeek(now));
    const double onTime = TimeOfDay(*on);
    const double offTime = TimeOfDay(*off);

    RecordStatus running;
    running.kind = toggles ? StatusKind::Toggling : StatusKind::On;
    running.phaseOn = IsOne(record[kPhaseLine]);

    if (isOn) {
        // A running record holds its relay until its expiry test comes true.
        if (!weekdayMode) {
            if (now >= *off) return Expired();
            running.next = *off;
            return running;
        }
        if (!(worksToday && offTime <= nowTime)) {
            running.next = NextMarkedDay(days, today, offTime, true);
            return running;
        }
        // It expires at the next pass; what follows is that of a record off.
    }

    if (!weekdayMode) {
        if (*off < *on) return Never(NeverReason::OffBeforeOn);
        if (now > *off) return Expired();
        if (*on <= now) {
            running.next = *off;
            running.phaseOn = true;  // it switches on in its ON phase
            return running;
        }
        return Waiting(*on);
    }
    if (!AnyDayMarked(days)) return Never(NeverReason::NoWeekday);
    if (offTime < onTime) return Never(NeverReason::OffTimeBeforeOnTime);
    if (!isOn && worksToday && onTime <= nowTime && nowTime <= offTime) {
        running.next = today + offTime;
        running.phaseOn = true;
        return running;
    }
    return Waiting(NextMarkedDay(days, today, onTime, nowTime < onTime));
}

std::vector<RecordStatus> ClassifyRecords(const RecordList& list, DateTime now, char separator) {
    std::vector<RecordStatus> statuses;
    statuses.reserve((list.size() + kRecordLines - 1) / kRecordLines);
    for (std::size_t first = 0; first < list.size(); first += kRecordLines) {
        statuses.push_back(ClassifyRecord(list, first, now, separator));
    }
    return statuses;
}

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
        case StatusKind::NeverRuns:
            break;
    }
    switch (status.reason) {
        case NeverReason::OffBeforeOn:
            return "never runs: OFF before ON";
        case NeverReason::OffTimeBeforeOnTime:
            return "never runs: OFF time of day before ON";
        case NeverReason::NoWeekday:
            return "never runs: no weekday marked";
        case NeverReason::RelayOutOfRange:
            return "never runs: relay outside 1 to 8";
        case NeverReason::Unreadable:
            if (status.line == kRecordLines) return "never runs: the record is cut short";
            return std::string("never runs: ") + LineName(status.line) + " cannot be read";
        case NeverReason::None:
            break;
    }
    return "never runs";
}

std::string DateTimeText(DateTime value) {
    if (!std::isfinite(value)) return "?";
    const double day = std::floor(value);
    const double seconds = std::round((value - day) * kSecondsPerDay);
    const std::optional<CivilDateTime> c = DecodeDateTime(day + seconds / kSecondsPerDay);
    if (!c) return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c->year, c->month, c->day,
                  c->hour, c->minute, c->second);
    return text;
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
    if (line(kToggleOnLine) != "0") {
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
