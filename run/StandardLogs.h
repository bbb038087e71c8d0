#pragma once
// The instance's log on its standard streams, as a run by hand or under
// systemd has it: standard output for the log, its lines stamped with the
// local time; standard error for problems as "tav4100-run: text", and the
// log for them too, once where the two are one stream. Neither ever waits.

#include <string>

#include "run/Log.h"
#include "run/Reporting.h"
#include "schedule/Clock.h"

namespace tav::run {

// How the standard streams are, as the platform tells (Loop_linux.cpp,
// Loop_windows.cpp).
struct StandardStreams {
    bool outPrefixes = false;  // each line on standard output starts "<N>"
    bool errPrefixes = false;
    bool oneStream = false;  // both go to one reader (one journal stream, one console)
};

class StandardLogs final : public RunLog {
public:
    StandardLogs(Clock& clock, const StandardStreams& streams);

    void Line(Priority priority, const std::string& text) override;
    void Problem(Priority priority, const std::string& text) override;
    LogOutput& Out() { return out_; }
    LogOutput& Err() { return err_; }
    // At the end: the waiting lines are given a second to go out.
    void Drain();

private:
    Clock& clock_;
    LogOutput out_;
    LogOutput err_;
    bool oneStream_;
};

}  // namespace tav::run
