#pragma once
// tav4100-run as a Windows service: one service per project, registered with
// the service control manager (SCM), run under it, and its log in the Windows
// event log.
//
// The service NAME is "tav4100-run@NAME", shown as "TAV4100 run: NAME"; it
// runs the program itself as "tav4100-run.exe --service NAME PROJECT
// [options]" under its own virtual account "NT SERVICE\tav4100-run@NAME",
// starts at boot (delayed), is restarted after a crash and never after a
// configuration that cannot run (exit statuses 2 and 3), switches its relays
// off at a stop and before the system shuts down, and reads its project again
// at the parameter-change control ("sc control tav4100-run@NAME paramchange").

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "run/Reporting.h"

namespace tav::run {

// "tav4100-run@NAME", the Linux unit's instance name.
std::wstring ServiceName(std::string_view name);
// "TAV4100 run: NAME".
std::wstring ServiceDisplayName(std::string_view name);
// "NT SERVICE\tav4100-run@NAME": the account the service runs as.
std::wstring ServiceAccount(std::string_view name);

// Whether NAME can name a service: not empty, at most 200 characters of
// UTF-8, no control character, no '/' or '\\' (the SCM's rule for a name),
// nothing that the command line would expand ('%'). False with the reason.
bool CheckServiceName(std::string_view name, std::string& why);

// One argument quoted so that the C runtime's and CommandLineToArgvW's split
// of a command line gives it back unchanged, whatever it holds (spaces,
// quotes, backslashes before a quote or at the end).
std::wstring QuoteArgument(std::wstring_view argument);
// The service's command line: `program` and "--service NAME PROJECT
// [options]", every one quoted. False with the reason for an argument that
// would change what the command line does: text that is not UTF-8, a NUL, or
// '%' (the SCM expands "%VARIABLE%" in a service's command line; such an
// option goes into NAME.conf beside the project instead).
bool ServiceCommandLine(const std::filesystem::path& program, std::string_view name,
                        const std::filesystem::path& project,
                        const std::vector<std::string>& options, std::wstring& commandLine,
                        std::string& why);

// Whether the SCM restarts the service after it ended with `exitStatus`
// without being asked to stop: not after 0, nor after 2 (bad input) or 3 (a
// record that cannot be read), which only the administrator can mend; after
// anything else.
bool RestartsAfter(int exitStatus);

// --install-service NAME PROJECT [options]: registers the service for the
// project (an existing file, made absolute), the event log's source
// "tav4100-run" with this program's messages, and grants the service's
// account read access to PROJECT and to each of `readable` that exists (the
// options file beside the project, the MQTT password and TLS files). Settings that
// this SCM does not take (an older Windows, Wine) are not an error: each one
// goes into `warnings` with what is missing. False with the reason; nothing
// is left registered then.
bool InstallService(std::string_view name, const std::filesystem::path& project,
                    const std::vector<std::string>& options, std::string& why,
                    std::vector<std::string>* warnings = nullptr,
                    const std::vector<std::filesystem::path>& readable = {});
// --remove-service NAME: stops the service (its relays off) and waits for it,
// then deletes it; with the last service of this program the event log's
// source goes too. False with the reason; `warnings` gets a stop that ended
// with a failure (exit status 4: the relays may still be on).
bool RemoveService(std::string_view name, std::string& why,
                   std::vector<std::string>* warnings = nullptr);

// --reload-service NAME: the parameter-change control, which the service
// takes as its reload (`sc control tav4100-run@NAME paramchange` does the
// same): the project and NAME.conf are read again and taken only when they
// pass the checks of a start. False with the reason (no such service, not
// running).
bool ReloadService(std::string_view name, std::string& why);

// What the service body is given: the SCM's side of ServiceManager, and the
// events the SCM's controls set.
class ServiceSession final : public ServiceManager {
public:
    ~ServiceSession() override;
    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    // START_PENDING ends: RUNNING, the stop, pre-shutdown and parameter-change
    // controls accepted.
    void Ready(std::string_view status) override;
    // The SCM keeps no status text.
    void Status(std::string_view status) override;
    // STOP_PENDING, with a wait hint longer than the stop takes (the relays
    // off and the MQTT link's goodbye), when the SCM asked for the stop.
    void Stopping(std::string_view status) override;
    void Tick(std::chrono::steady_clock::time_point now) override;
    // Reports the SCM did not take.
    std::uint64_t Dropped() const override;

    // Manual-reset event, set by SERVICE_CONTROL_STOP and
    // SERVICE_CONTROL_PRESHUTDOWN; stays set.
    void* StopEvent() const;
    // Auto-reset event, set by SERVICE_CONTROL_PARAMCHANGE: a wait that
    // returns it has taken it.
    void* ReloadEvent() const;
    // Whether the SCM asked for the stop (a stop or the shutdown), rather
    // than the body ending on its own.
    bool StopAsked() const;
    // What asked for it, the start of the stop's line in the log:
    // "SERVICE_CONTROL_STOP" or "SERVICE_CONTROL_PRESHUTDOWN" (the system
    // shuts down); empty while no stop was asked for.
    std::string StopReason() const;
    // The last report: STOPPED with `exitStatus` (0: NO_ERROR; otherwise
    // ERROR_SERVICE_SPECIFIC_ERROR with the status as the service's own
    // code). RunService makes it; once made, later calls do nothing.
    void Stopped(int exitStatus);

    class State;

private:
    friend class ServiceRun;
    explicit ServiceSession(State& state);
    State& state_;
};

// Runs `body` as the service NAME under the SCM: the calling thread becomes
// the SCM's dispatcher (StartServiceCtrlDispatcherW), `body` runs in the
// service's own thread. Returns the body's exit status after STOPPED was
// reported. A body that ended on its own with a status the SCM restarts
// after (RestartsAfter) ends the process there and then with that status,
// without STOPPED: the SCM counts that as a failure and runs its recovery
// actions. -1 with the reason when the program was not started by the SCM.
int RunService(std::string_view name, const std::function<int(ServiceSession&)>& body,
               std::string& why);

// The Windows event log as a RunLog: errors as errors, warnings as
// warnings, the rest as information, each line "tav4100-run@NAME: text",
// from the source "tav4100-run". Problems go there too: a service has no
// standard error.
class EventLog final : public RunLog {
public:
    explicit EventLog(std::string_view name);
    ~EventLog() override;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void Line(Priority priority, const std::string& text) override;
    void Problem(Priority priority, const std::string& text) override;

    // Whether the source could be opened; lines are dropped (and counted)
    // otherwise.
    bool Open() const { return handle_ != nullptr; }
    std::uint64_t Dropped() const { return dropped_; }

private:
    void* handle_ = nullptr;
    std::wstring prefix_;
    std::uint64_t dropped_ = 0;
};

// The event log's source and the identifiers of its messages (EventMessages.mc).
inline constexpr wchar_t kEventSource[] = L"tav4100-run";

}  // namespace tav::run
