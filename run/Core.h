#pragma once
// What a running instance does, without the platform: its start, each 100 ms
// tick, a reload, a stop and the end. The loop around it is a file per
// platform (Loop_linux.cpp: a poll loop over a timerfd and a signalfd;
// Loop_windows.cpp: a waitable timer and the service's control events); it
// calls these in the instance's one thread and reads the clock for them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "run/Arguments.h"
#include "run/Log.h"
#include "run/Reporting.h"
#include "schedule/ProjectCheck.h"

namespace tav::run {

class RemoteSide;

class RunnerCore {
public:
    using Steady = std::chrono::steady_clock;

    // `reloadName`: what asks for a reload here ("SIGHUP"), the start of
    // every line about one.
    RunnerCore(const Options& options, CheckedProject project, RunLog& log, ServiceManager& service,
               std::string reloadName);
    ~RunnerCore();
    RunnerCore(const RunnerCore&) = delete;
    RunnerCore& operator=(const RunnerCore&) = delete;

    // Starts the remote side (the status server, MQTT), then the schedule on
    // its port, or the wait for a port that cannot be used yet, with its
    // first pass; tells the service manager it is up. False when it stopped
    // at once (Finish tells why).
    bool Begin(Steady::time_point now);
    // One pass of the schedule, the port's retries and a settling reload.
    void OnTick(Steady::time_point now);
    // A reload was asked for: the files are read once they are still.
    void OnReload(Steady::time_point now);
    // Ends the loop: `reason` is told at the end, `status` is the exit status.
    void RequestStop(const std::string& reason, int status);
    bool Stopped() const;
    // The relays off, the port released, the last state published; returns
    // the exit status.
    int Finish();

    RemoteSide& Remote();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The start in its order once the loop has what it waits on: the project
// read and checked, then the single-instance guard taken; `run` is then given
// the project and gives the exit status. A copy that holds the guard already
// is told to `alreadyRunning` alone (standard error), the rest to `log`.
int StartInstance(const Options& options, RunLog& log,
                  const std::function<void(const std::string&)>& alreadyRunning,
                  const std::function<int(CheckedProject)>& run);

}  // namespace tav::run
