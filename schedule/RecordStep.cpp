#include "schedule/RecordStep.h"

#include "schedule/NumberText.h"
#include "schedule/RecordLines.h"
#include "schedule/RecordList.h"

namespace tav {

using namespace lines;

std::optional<RecordReading> ReadRecord(const std::string* record, char separator) {
    RecordReading reading;
    reading.relay = RelayNumber(record[kRelayLine]);
    if (reading.relay < kFirstRelay || reading.relay > kLastRelay) return std::nullopt;
    reading.bit = std::int32_t{1} << (reading.relay - 1);
    if (!ParseNumberTo(record[kOnLine], separator, reading.on) ||
        !ParseNumberTo(record[kOffLine], separator, reading.off)) {
        return std::nullopt;
    }
    reading.weekdayMode = IsWeekdayMode(record[kDaysLine]);
    return reading;
}

CountdownStep CountDown(std::string& line, char separator) {
    double countdown = 0.0;
    if (!ParseNumberTo(line, separator, countdown)) return CountdownStep::Unreadable;
    const double left = countdown - kCountdownStepSeconds;
    FormatNumberTo(line, left, separator);
    return left > 0.0 ? CountdownStep::Running : CountdownStep::RanOut;
}

RecordStep StepRecord(std::string* record, const RecordReading& reading, DateTime now,
                      bool worksToday, std::int32_t& out, char separator) {
    std::string& state = record[kStateLine];
    std::string& phase = record[kPhaseLine];
    if (IsOne(state)) {
        const bool expired = reading.weekdayMode
                                 ? worksToday && TimeOfDay(reading.off) <= TimeOfDay(now)
                                 : now >= reading.off;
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
        if (!(reading.on <= now && now <= reading.off)) return RecordStep::Unchanged;
    } else {
        if (!worksToday) return RecordStep::Unchanged;
        const double nowTime = TimeOfDay(now);
        if (!(TimeOfDay(reading.on) <= nowTime && nowTime <= TimeOfDay(reading.off))) {
            return RecordStep::Unchanged;
        }
    }
    out |= reading.bit;
    SetFlag(state, '1');
    SetFlag(phase, '1');
    return RecordStep::SwitchedOn;
}

}  // namespace tav
