#pragma once
// The engine: runs the passes of a span over a work list as the scheduler
// would, but in the linear pieces of the span visits only the passes at which
// some record is due, the next moment it can switch on, expire, flip or stop
// the pass, and brings the other records' countdown lines up to date in
// closed form.

#include <cstdint>

#include "preview/Passes.h"
#include "preview/Preview.h"
#include "schedule/RecordList.h"

namespace tav::preview {

Result RunEngine(RecordList workList, std::int32_t portOut, Passes& passes, const Options& options);

}  // namespace tav::preview
