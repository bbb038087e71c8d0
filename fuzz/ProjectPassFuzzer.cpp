// A project file as read from disk, copied into the work list the way
// activation copies it, then run through several scheduler passes on a clock
// whose readings come from the input. Every pass must return 1, 0 or -1, leave
// the list's length and its first six lines of every record alone, and keep the
// output byte within eight bits.
//
// Input layout (FuzzedDataProvider takes the parameters from the end): decimal
// separator, starting output byte, pass count, clock readings; whatever is left
// at the front is the project file's text.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "schedule/Clock.h"
#include "schedule/RecordList.h"
#include "schedule/Scheduler.h"
#include "schedule/TextFile.h"

namespace {

// Clock readings stay within the years the system clock can report (1 January
// 0001 to 31 December 9999 as days since 30 December 1899).
constexpr std::int64_t kFirstClockMs = tav::kFirstDay * tav::kMsPerDay;
constexpr std::int64_t kLastClockMs = (tav::kLastDay + 1) * tav::kMsPerDay - 1;
// Later readings step from the previous one by up to a week either way, so a
// run crosses ON and OFF moments rather than jumping about the calendar.
constexpr std::int64_t kMaxStepMs = 7 * tav::kMsPerDay;
constexpr int kMaxPasses = 64;
constexpr int kMaxReadings = 32;
constexpr std::size_t kLinesWrittenByPass = 3;  // state, phase, countdown

// Hands out the readings in turn, one per call, starting again at the first
// when they run out; the pass calls it once for now and once more per weekday
// record, so readings may differ within one pass as they do at midnight.
class ScriptedClock final : public tav::Clock {
public:
    explicit ScriptedClock(std::vector<tav::DateTime> readings) : readings_(std::move(readings)) {}
    tav::DateTime Now() override {
        const tav::DateTime reading = readings_[next_];
        next_ = (next_ + 1) % readings_.size();
        return reading;
    }

private:
    std::vector<tav::DateTime> readings_;
    std::size_t next_ = 0;
};

[[noreturn]] void Fail() {
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const char separator = input.ConsumeBool() ? ',' : '.';
    std::int32_t portOut = input.ConsumeIntegral<std::uint8_t>();
    const int passes = input.ConsumeIntegralInRange(1, kMaxPasses);
    const int readingCount = input.ConsumeIntegralInRange(1, kMaxReadings);
    std::vector<tav::DateTime> readings;
    std::int64_t ms = input.ConsumeIntegralInRange(kFirstClockMs, kLastClockMs);
    for (int i = 0; i < readingCount; ++i) {
        if (i > 0) {
            ms = std::clamp(ms + input.ConsumeIntegralInRange(-kMaxStepMs, kMaxStepMs),
                            kFirstClockMs, kLastClockMs);
        }
        readings.push_back(tav::DateTimeOfMilliseconds(ms));
    }
    const std::string text = input.ConsumeRemainingBytesAsString();

    const tav::RecordList recordList = tav::SplitLines(text);
    tav::RecordList workList = recordList;  // activation: every line of the document
    ScriptedClock clock(std::move(readings));

    for (int pass = 0; pass < passes; ++pass) {
        const std::int32_t before = portOut;
        const int result = tav::ExecutePortCommandList(workList, portOut, clock, separator);
        if (result != tav::kPassSwitched && result != tav::kPassUnchanged &&
            result != tav::kPassInvalid) {
            Fail();
        }
        if (result != tav::kPassSwitched && portOut != before) Fail();
        if (portOut < 0 || portOut > 0xFF) Fail();
        if (workList.size() != recordList.size()) Fail();
        for (std::size_t line = 0; line < workList.size(); ++line) {
            const bool runState =
                line % tav::kRecordLines >= tav::kRecordLines - kLinesWrittenByPass;
            if (!runState && workList[line] != recordList[line]) Fail();
        }
        if (result == tav::kPassInvalid) break;  // the caller stops the system here
    }
    return 0;
}
