#pragma once
// The simulated board behind --simulated, which scripts and tests can watch
// and upset from outside the process:
//  - TAV4100_BOARD_LOG=FILE: every byte that reaches the board is appended to
//    FILE as one line, "address value" in hexadecimal ("0378 81");
//  - TAV4100_BOARD_STATE=FILE: the first word of FILE says what the board does
//    from then on, looked at whenever the port is opened, asked about or
//    written: "missing" (no driver, as a port that is not there yet),
//    "busy" (every port held by another program), "failing" (writes do not
//    get through); anything else, or no such file, is a working board.
// Without the two the board is the plain simulated board.

#include <memory>

#include "port/PortIO.h"

namespace tav::run {

// `logPath` and `statePath` may be null.
std::unique_ptr<PortBackend> MakeRunnerSimulatedBackend(const char* logPath, const char* statePath);

}  // namespace tav::run
