#pragma once
// The reference run: every pass of a span through the scheduler itself, which
// the engine must match. The record events and lanes are read off the state
// and phase lines after every pass that switched.

#include <cstdint>

#include "preview/Passes.h"
#include "preview/Preview.h"
#include "schedule/RecordList.h"

namespace tav::preview {

Result RunPassByPass(RecordList workList, std::int32_t portOut, Passes& passes,
                     const Options& options);

}  // namespace tav::preview
