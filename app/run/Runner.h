#pragma once
// tav4100-run: a project run without a display. The controller of the main
// window activates the project in Timer mode on the real port or the simulated
// board and runs its pass every 100 ms on the monotonic clock; every port
// write is logged on one line of standard output.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/control/Mode.h"
#include "app/run/Remote.h"

namespace tav::run {

// Exit statuses.
inline constexpr int kExitOk = 0;              // stopped by SIGTERM or SIGINT
inline constexpr int kExitBadInput = 2;        // bad arguments or an unreadable project file
inline constexpr int kExitFatalRecord = 3;     // a record could not be read
inline constexpr int kExitPortUnusable = 4;    // the port cannot be used
inline constexpr int kExitAlreadyRunning = 5;  // another copy holds the relays
inline constexpr int kExitSystem = 6;          // no timer or signal descriptor

struct Options {
    std::filesystem::path file;
    int lpt = 1;
    bool simulated = false;
    char separator = '.';
    bool help = false;
    // The remote interface (app/run/Remote.h): the mode, MQTT, and
    // --status NAME / --command NAME WORDS, which ask a running instance.
    Mode mode = Mode::Timer;
    RemoteOptions remote;
    std::string askName;
    std::string askRequest;
};

// The arguments after the program name; on failure `error` tells why.
std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string& error);
std::string Usage();

// "0x81 on 1 8", "0x01 off 8": the byte and the relays that changed from
// `before` to `after` (relay n is bit n-1).
std::string SwitchText(std::uint8_t before, std::uint8_t after);

// Runs until a signal or a fatal record ends it; returns the exit status.
// Log lines go to `out`, problems to `err`.
int Run(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace tav::run
