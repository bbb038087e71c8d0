#pragma once
// Timer records the window tests build their projects from.

#include <string>
#include <vector>

#include "schedule/NumberText.h"
#include "tests/schedule/FakeClock.h"

namespace tav::test {

// A record in date mode on `relay` from 24 December 2003 18:00 to 26 December
// 2003 08:30, as the editor writes it.
inline std::vector<std::string> DatedRecord(int relay) {
    return {std::to_string(relay),
            FormatNumber(ClockReading(2003, 12, 24, 18), '.'),
            FormatNumber(ClockReading(2003, 12, 26, 8, 30), '.'),
            "0",
            "0",
            "0000000",
            "0",
            "0",
            "0"};
}

}  // namespace tav::test
