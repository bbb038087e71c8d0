#include "preview/Preview.h"

#include <utility>

#include "preview/Engine.h"
#include "preview/EveryPass.h"
#include "preview/Passes.h"
#include "schedule/DateTime.h"

namespace tav::preview {

DateTime ClockValue(Ms ms) {
    return DateTimeOfMilliseconds(ms);
}

Ms MomentOfValue(DateTime value) {
    return MillisecondsOfDateTime(value);
}

Result Run(RecordList workList, std::int32_t portOut, const Span& span, const Options& options) {
    LocalPasses passes(span);
    return RunEngine(std::move(workList), portOut, passes, options);
}

Result RunEveryPass(RecordList workList, std::int32_t portOut, const Span& span,
                    const Options& options) {
    LocalPasses passes(span);
    return RunPassByPass(std::move(workList), portOut, passes, options);
}

Result RunInZone(RecordList workList, std::int32_t portOut, const ZoneSpan& span,
                 const UtcOffsetLookup& offsetAt, const Options& options) {
    ZonePasses passes(span, offsetAt);
    return RunEngine(std::move(workList), portOut, passes, options);
}

Result RunInZoneEveryPass(RecordList workList, std::int32_t portOut, const ZoneSpan& span,
                          const UtcOffsetLookup& offsetAt, const Options& options) {
    ZonePasses passes(span, offsetAt);
    return RunPassByPass(std::move(workList), portOut, passes, options);
}

}  // namespace tav::preview
