#include "schedule/Scheduler.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

#include "schedule/DateTime.h"
#include "schedule/NumberText.h"
#include "schedule/RecordLines.h"

namespace tav {
namespace {

using namespace lines;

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
