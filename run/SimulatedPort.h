#pragma once
// The simulated board behind --simulated, which scripts and tests can watch
// and upset from outside the process:
//  - TAV4100_BOARD_LOG=FILE: every byte that reaches the board is appended to
//    FILE as one line, "address value" in hexadecimal ("0378 81");
//  - TAV4100_BOARD_STATE=FILE: the first word of FILE says what the board does
//    from then on, looked at whenever the port is opened, asked about or
//    written: "missing" (no driver, as a port that is not there yet),
//    "busy" (every port held by another program), "failing" (writes do not
//    get through), "dead" (the port's descriptor died: writes fail until the
//    port is opened again, and then get through, the word still there);
//    anything else, or no such file, is a working board;
//  - TAV4100_BOARD_OPENS=FILE: a line "open" appended to FILE each time the
//    port's driver is opened, so that the tries can be counted.
// Without them the board is the plain simulated board.

#include <memory>

#include "port/PortIO.h"

namespace tav::run {

// `logPath`, `statePath` and `opensPath` may be null.
std::unique_ptr<PortBackend> MakeRunnerSimulatedBackend(const char* logPath, const char* statePath,
                                                        const char* opensPath = nullptr);

}  // namespace tav::run
