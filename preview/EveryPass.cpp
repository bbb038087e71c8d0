#include "preview/EveryPass.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "preview/Recorder.h"
#include "schedule/RecordLines.h"
#include "schedule/Scheduler.h"

namespace tav::preview {

using namespace lines;

Result RunPassByPass(RecordList workList, std::int32_t portOut, Passes& passes,
                     const Options& options) {
    Result result;
    result.workList = std::move(workList);
    result.portOut = portOut;
    if (passes.count == 0) return result;
    Recorder recorder(result, options);
    RecordList& list = result.workList;
    const std::size_t recordCount = list.size() / kRecordLines;
    const auto line = [&](std::size_t r, std::size_t offset) -> const std::string& {
        return list[r * kRecordLines + offset];
    };
    // The state and phase lines before each pass, to tell what it switched.
    std::vector<bool> wasOn(recordCount);
    std::vector<std::string> phaseBefore(recordCount);
    if (options.collectEvents) {
        const Ms first = passes.At(0);
        for (std::size_t r = 0; r < recordCount; ++r) {
            const std::int32_t relay = RelayNumber(line(r, kRelayLine));
            if (!IsOne(line(r, kStateLine)) || relay < kFirstRelay || relay > kLastRelay) continue;
            recorder.AlreadyOn(r, relay, first);
        }
    }
    FixedClock clock;
    std::int64_t k = 0;
    for (; k < passes.count; ++k) {
        clock.now = passes.Value(k);
        if (options.collectEvents) {
            for (std::size_t r = 0; r < recordCount; ++r) {
                wasOn[r] = IsOne(line(r, kStateLine));
                phaseBefore[r] = line(r, kPhaseLine);
            }
        }
        if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            break;
        }
        const int passResult =
            ExecutePortCommandList(list, result.portOut, clock, options.separator);
        // Every record is stepped, as far as the pass gets.
        result.steps += static_cast<std::int64_t>(recordCount);
        if (passResult == kPassInvalid) {
            result.invalidAt = passes.At(k);
            break;
        }
        if (passResult != kPassSwitched) continue;
        const Ms at = passes.At(k);
        recorder.Switched(at, result.portOut);
        if (!options.collectEvents) continue;
        for (std::size_t r = 0; r < recordCount; ++r) {
            const bool isOn = IsOne(line(r, kStateLine));
            const std::int32_t relay = RelayNumber(line(r, kRelayLine));
            if (!wasOn[r] && isOn) {
                recorder.SwitchedOn(r, relay, at);
            } else if (wasOn[r] && !isOn) {
                recorder.Expired(r, relay, at);
            } else if (isOn && phaseBefore[r] != line(r, kPhaseLine)) {
                recorder.Flipped(r);
            }
        }
    }
    recorder.Close(passes.At(std::min(k, passes.count - 1)));
    return result;
}

}  // namespace tav::preview
