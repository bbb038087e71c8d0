#pragma once
// tav4100-run's exit statuses, the same on every platform.

namespace tav::run {

// Exit statuses.
inline constexpr int kExitOk = 0;              // stopped by SIGTERM or SIGINT
inline constexpr int kExitRefused = 1;         // --status, --command: refused or not answered
inline constexpr int kExitBadInput = 2;        // bad arguments or options file, project unreadable
inline constexpr int kExitFatalRecord = 3;     // a record could not be read
inline constexpr int kExitRelaysOn = 4;        // stopped, but relays may still be on
inline constexpr int kExitAlreadyRunning = 5;  // another copy holds the relays
inline constexpr int kExitSystem = 6;          // no timer, signal or poll from the system

}  // namespace tav::run
