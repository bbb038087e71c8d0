#include "schedule/Scheduler.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

#include "schedule/DateTime.h"
#include "schedule/NumberText.h"

namespace tav {
namespace {

constexpr int kFirstRelay = 1;
constexpr int kLastRelay = 8;
constexpr int kDaysInWeek = 7;
// Subtracted from a toggling record's countdown on every pass: one 100 ms tick.
constexpr double kCountdownStepSeconds = 0.1;

bool IsOne(const std::string& line) {
    return line.size() == 1 && line[0] == '1';
}
bool IsZero(const std::string& line) {
    return line.size() == 1 && line[0] == '0';
}

// Sets a state or phase line to one character; a line already one character
// long is overwritten in place, without the general assignment.
void SetFlag(std::string& line, char flag) {
    if (line.size() == 1) {
        line[0] = flag;
    } else {
        line.assign(1, flag);
    }
}

// Character w (1 = Sunday) of the days line; beyond its end counts as "0".
bool WorksOnDay(const std::string& days, int weekday) {
    return weekday >= 1 && weekday <= kDaysInWeek &&
           static_cast<std::size_t>(weekday) <= days.size() &&
           days[static_cast<std::size_t>(weekday) - 1] == '1';
}

// The relay line read as an integer; 0 when it is none. The single digit the
// editor writes is read without the general conversion.
std::int32_t RelayNumber(const std::string& line) {
    if (line.size() == 1 && line[0] >= '0' && line[0] <= '9') return line[0] - '0';
    return ParseInteger(line).value_or(0);
}

// Whether the days line holds a "1" anywhere: weekday mode.
bool IsWeekdayMode(const std::string& days) {
    for (const char c : days) {
        if (c == '1') return true;
    }
    return false;
}

// Today's weekday from a fresh clock reading for each weekday-mode record.
// Readings in one pass mostly repeat to the millisecond, so the weekday of the
// last reading is kept for a reading of the very same value.
class WeekdayReader {
public:
    explicit WeekdayReader(Clock& clock) : clock_(clock) {}

    int Read() {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(clock_.Now());
        if (!known_ || bits != lastBits_) {
            lastBits_ = bits;
            weekday_ = DayOfWeek(std::bit_cast<DateTime>(bits));
            known_ = true;
        }
        return weekday_;
    }

private:
    Clock& clock_;
    bool known_ = false;
    std::uint64_t lastBits_ = 0;
    int weekday_ = 0;
};

}  // namespace

int ExecutePortCommandList(RecordList& workList, std::int32_t& portOut, Clock& clock,
                           char separator) {
    int result = kPassUnchanged;
    std::int32_t out = portOut;
    const DateTime now = clock.Now();
    const double nowTime = TimeOfDay(now);
    WeekdayReader weekday(clock);

    const std::size_t lineCount = workList.size();
    for (std::size_t first = 0; first < lineCount; first += kRecordLines) {
        // A record cut short by the end of the list cannot be read.
        if (lineCount - first < kRecordLines) return kPassInvalid;
        std::string* const record = workList.data() + first;

        const std::int32_t relay = RelayNumber(record[kRelayLine]);
        if (relay < kFirstRelay || relay > kLastRelay) return kPassInvalid;
        const std::int32_t bit = std::int32_t{1} << (relay - 1);
        double on = 0.0;
        double off = 0.0;
        if (!ParseNumberTo(record[kOnLine], separator, on) ||
            !ParseNumberTo(record[kOffLine], separator, off)) {
            return kPassInvalid;
        }

        const std::string& days = record[kDaysLine];
        const bool weekdayMode = IsWeekdayMode(days);
        // Weekday records take today's weekday from a fresh clock reading.
        const bool worksToday = weekdayMode && WorksOnDay(days, weekday.Read());

        std::string& state = record[kStateLine];
        std::string& phase = record[kPhaseLine];
        if (IsOne(state)) {
            const bool expired = weekdayMode ? worksToday && TimeOfDay(off) <= nowTime : now >= off;
            if (expired) {
                out &= ~bit;
                SetFlag(state, '0');
                SetFlag(phase, '0');
                result = kPassSwitched;
                continue;
            }
            if (IsZero(record[kToggleOnLine])) continue;
            std::string& countdownLine = record[kCountdownLine];
            double countdown = 0.0;
            if (!ParseNumberTo(countdownLine, separator, countdown)) return kPassInvalid;
            const double left = countdown - kCountdownStepSeconds;
            FormatNumberTo(countdownLine, left, separator);
            if (left > 0.0) continue;
            if (IsOne(phase)) {
                out &= ~bit;
                SetFlag(phase, '0');
                countdownLine = record[kToggleOffLine];
            } else {
                out |= bit;
                SetFlag(phase, '1');
                countdownLine = record[kToggleOnLine];
            }
            result = kPassSwitched;
        } else {
            const bool switchOn =
                weekdayMode ? worksToday && TimeOfDay(on) <= nowTime && nowTime <= TimeOfDay(off)
                            : on <= now && now <= off;
            if (switchOn) {
                out |= bit;
                SetFlag(state, '1');
                SetFlag(phase, '1');
                result = kPassSwitched;
            }
        }
    }
    portOut = out;
    return result;
}

}  // namespace tav
