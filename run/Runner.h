#pragma once
// tav4100-run: a project run without a display. The controller of the main
// window activates the project in Timer mode (or the mode --mode gives) on the
// real port or the simulated board and runs its pass every 100 ms on the
// monotonic clock; the records' switches are logged on standard output. Its
// state is shown, and manual commands taken, over the status socket and MQTT
// (run/Remote.h).
//
// What the instance does on a tick, a reload, a command and a stop is
// RunnerCore (run/Core.h); the loop around it is the platform's
// (Loop_linux.cpp, Loop_windows.cpp). The project is read and checked whole
// before it runs and before a reload replaces it; a port that is missing or
// busy is waited for.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "run/Arguments.h"

#ifdef _WIN32
#include <functional>

#include "run/Core.h"
#endif

namespace tav::run {

// "0x81 on 1 8", "0x01 off 8": the byte and the relays that changed from
// `before` to `after` (relay n is bit n-1).
std::string SwitchText(std::uint8_t before, std::uint8_t after);

#ifndef _WIN32
// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that nothing opened later lands there and is written to as output.
void OpenStandardDescriptors();
#endif

// --check: reads and checks the project as a start would, prints its records
// and its next switching moments to `out`; the reason on `err` when it cannot
// run. Returns 0, or 3 when the project cannot run.
int Check(const Options& options, std::ostream& out, std::ostream& err);

// --status NAME / --command NAME WORDS: asks the running instance; 0 when it
// answered and took the request, 1 otherwise.
int Ask(const Options& options, std::ostream& out, std::ostream& err);

// --mqtt-clear: empties the instance's retained topics on the broker; 0 when
// the broker confirmed them, 2 for bad MQTT options, 6 otherwise.
int ClearRetained(const Options& options, std::ostream& out, std::ostream& err);

// Runs until a signal or a fatal record ends it; returns the exit status.
// Log lines go to standard output, problems to standard error, neither of
// them ever making the loop wait.
int Run(const Options& options);

#ifdef _WIN32
// The run with the loop's events given: `stop` (a manual-reset event) ends
// it, with the reason `stopReason` gives, `reload` (an auto-reset event, or
// null) asks for a reload. The service's run and the console's.
int RunWithEvents(const Options& options, RunLog& log, ServiceManager& service, void* stop,
                  void* reload, const std::function<std::string()>& stopReason,
                  const std::function<void(const std::string&)>& alreadyRunning);
#endif

}  // namespace tav::run
