#include "schedule/Scheduler.h"

#include <bit>
#include <cstdint>
#include <optional>

#include "schedule/DateTime.h"
#include "schedule/RecordLines.h"
#include "schedule/RecordStep.h"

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
    const PassReading pass{now, TimeOfDay(now)};
    WeekdayReader weekday(clock);
    RecordReading reading;

    const std::size_t lineCount = workList.size();
    for (std::size_t first = 0; first < lineCount; first += kRecordLines) {
        // A record cut short by the end of the list cannot be read.
        if (lineCount - first < kRecordLines) return kPassInvalid;
        std::string* const record = workList.data() + first;
        if (!ReadRecord(record, separator, reading)) return kPassInvalid;
        // Weekday records take today's weekday from a fresh clock reading.
        const bool worksToday =
            reading.weekdayMode && WorksOnDay(record[kDaysLine], weekday.Read());
        const RecordStep step = StepRecord(record, reading, pass, worksToday, out, separator);
        if (step == RecordStep::Unreadable) return kPassInvalid;
        if (Switches(step)) result = kPassSwitched;
    }
    portOut = out;
    return result;
}

}  // namespace tav
