#include "run/Core.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/CommandLine.h"
#include "base/Hex.h"
#include "control/RelayControl.h"
#include "instance/SingleInstance.h"
#include "port/PortIO.h"
#include "run/FileStamp.h"
#include "run/Remote.h"
#include "run/Runner.h"
#include "run/SimulatedPort.h"
#include "run/Texts.h"
#include "schedule/Clock.h"
#include "schedule/DateTime.h"
#include "schedule/RecordLines.h"
#include "schedule/Scheduler.h"
#include "schedule/TextFile.h"

namespace tav::run {

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A reloaded file is read once it has not changed for this long: an editor's
// save or a copy in progress is not caught half-way.
constexpr auto kReloadSettle = 500ms;
// How often a missing or busy port is tried again, and a failing one.
constexpr auto kPortRetry = 2s;
// A reason that stays the same is told again this often.
constexpr auto kRepeatReason = 5min;
// The pulses of toggling records are summed up this often.
constexpr auto kPulseSummary = 10min;
// The records that never switch that a start or a reload names in the log;
// --check lists them all.
constexpr std::size_t kNeverSwitchingLogged = 10;

// The controller's view without a display: every byte written when asked
// for, a port that starts or stops failing, and the record that stopped the
// system.
class LogView final : public ControlView {
public:
    LogView(RunLog& logs, const TPortIO& port, bool everyWrite)
        : logs_(logs), port_(port), everyWrite_(everyWrite) {}

    void PortWritten(std::uint8_t value) override {
        if (everyWrite_) logs_.Line(Priority::Debug, SwitchText(last_, value));
        last_ = value;
        attempted_ = true;
        // A byte that reached the port is what the relays hold; one that did
        // not may have reached them in part, or not at all.
        const bool reached =
            port_.ActiveHW() && !port_.SelectedUnavailable() && !port_.WriteFault();
        mayBeOn_ = reached ? value : static_cast<std::uint8_t>(mayBeOn_ | value);
        if (written) written(value);
    }
    void ShowStatus(const ControlStatus& status) override {
        // The messages of activation and the buttons mean nothing here; a
        // port that starts or stops failing does.
        if (status.kind == StatusKind::PortWriteError) {
            const std::optional<PortFault> fault = port_.WriteFault();
            logs_.Line(Priority::Error, status.text + (fault ? ": " + fault->text : std::string()));
        } else if (status.kind == StatusKind::PortOk) {
            logs_.Line(Priority::Notice, status.text);
        }
    }
    void ReportFatal(std::string_view /*text*/, int recordNumber) override {
        fatal_ = control_text::FatalText(recordNumber);
    }
    const std::string& Fatal() const { return fatal_; }
    // Whether anything was written to the port (it was opened and usable).
    bool Attempted() const { return attempted_; }
    // The relays that may be on: those of the last byte that reached the
    // port and of every byte tried since; all of them before a byte reached
    // it, as a copy before this one may have left any of them on.
    std::uint8_t MayBeOn() const { return mayBeOn_; }
    // Told of every byte after it went to the port (the remote side).
    std::function<void(std::uint8_t)> written;

private:
    RunLog& logs_;
    const TPortIO& port_;
    bool everyWrite_;
    std::uint8_t last_ = 0;
    bool attempted_ = false;
    std::uint8_t mayBeOn_ = 0xFF;
    std::string fatal_;
};

// The records' own moments, read off the work list's state and phase lines
// after the passes: "record 3 relay 2 ON", "record 3 OFF", and the pulses of
// a toggling record summed up ("record 3: 57 pulses") instead of one line
// each.
class RecordEvents {
public:
    using Sink = std::function<void(Priority, const std::string&)>;

    RecordEvents(Sink sink, const RelayNames& names) : sink_(std::move(sink)), names_(names) {}

    // A fresh activation copy: every record starts off.
    void Restart(const RecordList& work) {
        Summarize();
        seen_.assign(work.size() / kRecordLines, Seen{});
        Update(work);
    }
    void Update(const RecordList& work) {
        const std::size_t count = std::min(seen_.size(), work.size() / kRecordLines);
        for (std::size_t r = 0; r < count; ++r) {
            const std::string* const record = work.data() + r * kRecordLines;
            const bool on = lines::IsOne(record[kStateLine]);
            const bool onPhase = lines::IsOne(record[kPhaseLine]);
            Seen& seen = seen_[r];
            const std::string name = "record " + std::to_string(r);
            if (on && !seen.on) {
                sink_(Priority::Info,
                      name + " " +
                          remote::RelayLabel(lines::RelayNumber(record[kRelayLine]), names_) +
                          " ON");
            } else if (!on && seen.on) {
                SummarizeOne(r);
                sink_(Priority::Info, name + " OFF");
            } else if (on && onPhase && !seen.onPhase) {
                ++seen.pulses;
            }
            seen.on = on;
            seen.onPhase = onPhase;
        }
    }
    // The pulses counted since the last summary, for each record that pulsed.
    void Summarize() {
        for (std::size_t r = 0; r < seen_.size(); ++r) SummarizeOne(r);
    }

private:
    struct Seen {
        bool on = false;
        bool onPhase = false;
        std::uint64_t pulses = 0;
    };

    void SummarizeOne(std::size_t r) {
        if (seen_[r].pulses == 0) return;
        sink_(Priority::Info,
              "record " + std::to_string(r) + ": " + std::to_string(seen_[r].pulses) + " pulses");
        seen_[r].pulses = 0;
    }

    Sink sink_;
    const RelayNames& names_;
    std::vector<Seen> seen_;
};

// The options a reload cannot change in a running instance: named, when the
// options file changed them, as taking effect at the next start.
std::vector<std::string> RestartOnlyChanges(const Options& running, const Options& fresh) {
    std::vector<std::string> changed;
    if (running.lpt != fresh.lpt) changed.push_back("--lpt");
    if (running.mode != fresh.mode) changed.push_back("--mode");
    if (running.logEveryWrite != fresh.logEveryWrite) changed.push_back("--log-every-write");
    if (running.relayNames != fresh.relayNames) changed.push_back("--relay-name");
    const RemoteOptions& a = running.remote;
    const RemoteOptions& b = fresh.remote;
    if (a.url != b.url || a.user != b.user || a.passwordFile != b.passwordFile ||
        a.caFile != b.caFile || a.certFile != b.certFile || a.keyFile != b.keyFile ||
        a.base != b.base || a.discovery != b.discovery || a.clientId != b.clientId ||
        a.keepalive != b.keepalive) {
        changed.push_back("the MQTT options");
    }
    return changed;
}

}  // namespace

class RunnerCore::Impl {
public:
    Impl(const Options& options, CheckedProject project, RunLog& logs, ServiceManager& service,
         std::string reloadName)
        : options_(options),
          project_(std::move(project)),
          logs_(logs),
          service_(service),
          reloadName_(std::move(reloadName)),
          port_(MakeBackend(options), ClosingPauses(options)),
          view_(logs, port_, options.logEveryWrite),
          control_(port_, clock_, project_.separator, view_),
          events_(
              [this](Priority priority, const std::string& text) { logs_.Line(priority, text); },
              options.relayNames),
          remote_(InstanceName(options.file), options.lpt, options.simulated, project_.separator,
                  control_, port_, clock_, [this](int level, const std::string& line) {
                      logs_.Line(static_cast<Priority>(level), line);
                  }) {
        view_.written = [this](std::uint8_t byte) { remote_.Written(byte); };
        never_ = NeverSwitching(project_.lines, clock_.Now(), project_.separator);
        remote_.SetNames(options.relayNames);
    }

    bool Begin(Steady::time_point now) {
        // The window's start-up order; a port that cannot be used yet leaves
        // the start to be made when it can (OnTick).
        // The records move into the work list: they are never held twice.
        const bool started = control_.StartUp(std::move(project_.lines), [this] {
            return TryPort() ? std::optional<StartUpChoice>(StartChoice()) : std::nullopt;
        });
        // The status server answers from here on, while the port is waited
        // for too.
        if (std::string why; !remote_.Start(options_.remote, why)) {
            logs_.Problem(Priority::Error, why);
            RequestStop(why, kExitBadInput);
            return false;
        }
        if (started) {
            StartSchedule(now);
            // The first pass runs now, before a command can be taken, so the
            // port holds the schedule's whole byte from the start.
            RunTick(now);
        } else {
            TellWaiting(now);
        }
        // The project is checked: the service is up, whether it runs or
        // waits for its port (a state it tells, not a start that never ends).
        service_.Ready(serviceStatus_);
        remote_.Flush();
        return phase_ != Phase::Stopping;
    }

    void RequestStop(const std::string& reason, int status) {
        if (phase_ == Phase::Stopping) return;
        phase_ = Phase::Stopping;
        stopReason_ = reason;
        status_ = status;
    }
    bool Stopped() const { return phase_ == Phase::Stopping; }
    RemoteSide& Remote() { return remote_; }

    void OnTick(Steady::time_point now) {
        // Ticks missed while the machine was busy are not made up: one pass
        // reads the clock once, as the window's tick does.
        service_.Tick(now);
        if (service_.Dropped() > 0 && !toldDrops_) {
            toldDrops_ = true;
            logs_.Line(Priority::Warning,
                       "the service manager takes no notifications (its socket is full or "
                       "gone): they are dropped, and counted");
        }
        if (phase_ == Phase::WaitingForPort && now >= nextPortTry_) {
            if (TryPort()) {
                logs_.Line(Priority::Notice, Lpt() + " is usable now");
                const StartUpChoice choice = StartChoice();
                control_.FinishStartUp(choice.modeNumber, choice.autoActive,
                                       std::move(project_.lines));
                StartSchedule(now);
            } else {
                TellWaiting(now);
            }
        }
        if (phase_ == Phase::Running) RunTick(now);
        if (reloadPending_ && phase_ != Phase::Stopping) CheckReload(now);
    }

    void OnReload(Steady::time_point now) {
        if (reloadPending_) return;  // one reload for a burst of requests
        reloadPending_ = true;
        reloadStamp_ = ReloadStamps();
        stillSince_ = now;
    }

private:
    enum class Phase { WaitingForPort, Running, Stopping };

    static std::unique_ptr<PortBackend> MakeBackend(const Options& options) {
        if (options.simulated) {
            return MakeRunnerSimulatedBackend(std::getenv("TAV4100_BOARD_LOG"),
                                              std::getenv("TAV4100_BOARD_STATE"),
                                              std::getenv("TAV4100_BOARD_OPENS"));
        }
        return MakePlatformBackend();
    }

    // The closing pauses are for the Windows driver's service; ppdev and the
    // simulated board need none, and the tick must not wait for them when the
    // port is opened again.
    static TPortIO::Sleeper ClosingPauses(const Options& options) {
#ifdef _WIN32
        if (!options.simulated) return TPortIO::RealSleep;
#endif
        (void)options;
        return [](std::chrono::milliseconds) {};
    }

    std::string Lpt() const {
        return "LPT " + std::to_string(options_.lpt);
    }

    // ---- the port

    // Opens and selects the port; true when it can be used. Otherwise the
    // reason is kept and the driver closed, so that the next try looks at the
    // ports afresh (a device that has appeared since, say).
    bool TryPort() {
        if (!port_.ActiveHW()) port_.OpenDriver();
        if (port_.ActiveHW() && control_.SetUpPort(static_cast<std::uint8_t>(options_.lpt)) &&
            port_.LPTNumber() == options_.lpt) {
            return true;
        }
        // The component keeps LPT1 for a number it cannot use; unattended,
        // another port than the one asked for is not driven.
        std::optional<PortFault> fault = port_.Unavailable(static_cast<std::uint8_t>(options_.lpt));
        if (!fault && port_.ActiveHW()) fault = port_.SelectedUnavailable();
        portReason_ = MakeStatus(StatusKind::PortError, options_.lpt).text + ": " +
                      (fault ? fault->text : "there is no " + Lpt());
        remote_.PortWaiting("waiting: " + portReason_);
        port_.CloseDriver();
        return false;
    }

    void TellWaiting(Steady::time_point now) {
        nextPortTry_ = now + kPortRetry;
        const std::string status = "waiting for " + Lpt() + ": " + portReason_;
        if (portReason_ != toldReason_ || now - toldAt_ >= kRepeatReason) {
            logs_.Line(Priority::Warning,
                       status + " (tried again every " +
                           std::to_string(std::chrono::seconds(kPortRetry).count()) + " s)");
            toldReason_ = portReason_;
            toldAt_ = now;
        }
        SetServiceStatus(status);
    }

    // Writes that stopped getting through, while the schedule goes on.
    bool WritesFailing() const {
        return !port_.ActiveHW() || port_.WriteFault().has_value() ||
               port_.SelectedUnavailable().has_value();
    }

    void WatchWrites(Steady::time_point now) {
        if (!failing_) {
            if (!WritesFailing()) return;
            failing_ = true;
            const std::optional<PortFault> fault =
                port_.WriteFault() ? port_.WriteFault() : port_.SelectedUnavailable();
            portReason_ = fault ? fault->text : "the port was lost";
            logs_.Line(Priority::Error, Lpt() + ": writes do not get through (" + portReason_ +
                                            "); the schedule goes on, and the relays are "
                                            "written again once the port is back");
            toldReason_ = portReason_;
            toldAt_ = now;
            nextPortTry_ = now + kPortRetry;
            SetServiceStatus("schedule running, " + Lpt() + " failing: " + portReason_);
            return;
        }
        if (now < nextPortTry_) return;
        nextPortTry_ = now + kPortRetry;
        // The same descriptor first; then the port opened afresh, as a
        // descriptor may have died (a port that went and came back).
        bool back = control_.RewriteOutput() && !WritesFailing();
        if (!back) {
            port_.CloseDriver();
            if (TryPort()) back = control_.RewriteOutput() && !WritesFailing();
        }
        if (back) {
            failing_ = false;
            logs_.Line(Priority::Notice, Lpt() + ": writes get through again");
            SetServiceStatus(RunningStatus());
        } else if (now - toldAt_ >= kRepeatReason) {
            logs_.Line(Priority::Error, Lpt() + ": writes still do not get through");
            toldAt_ = now;
        }
    }

    // ---- the schedule

    // What systemd's STATUS= says from now on.
    void SetServiceStatus(const std::string& status) {
        serviceStatus_ = status;
        service_.Status(status);
    }

    std::string RunningStatus() const {
        return "running " + PathText(options_.file) + ": " + RecordCount(records_) + " on " +
               (options_.simulated ? "the simulated board" : Lpt());
    }

    // The start the runner makes: the mode asked for, active at once.
    StartUpChoice StartChoice() const {
        return {ModeNumber(options_.mode), true};
    }

    // The start has been made: the schedule runs.
    void StartSchedule(Steady::time_point now) {
        phase_ = Phase::Running;
        HoldCompactly();
        // The first pass writes the whole byte, whatever it finds: the port
        // holds what a copy before this one left there.
        firstPass_ = true;
        events_.Restart(control_.WorkList());
        remote_.Changed();
        lastSummary_ = now;
        logs_.Line(Priority::Notice, "started " + PathText(options_.file) + ": " +
                                         RecordCount(records_) + ", " +
                                         std::string(ModeLabelText(options_.mode)) + " mode, " +
                                         Lpt() + " at " + HexText(port_.LPTBase(), 3) +
                                         (options_.simulated ? " (simulated board)" : "") + ", " +
                                         SeparatorText(project_));
        TellNeverSwitching("");
        SetServiceStatus(RunningStatus());
    }

    // The records that never switch, as warnings: the first few, and how
    // many more.
    void TellNeverSwitching(const std::string& prefix) {
        const std::vector<std::string>& never = never_;
        for (std::size_t i = 0; i < never.size() && i < kNeverSwitchingLogged; ++i) {
            logs_.Line(Priority::Warning, prefix + never[i]);
        }
        if (never.size() > kNeverSwitchingLogged) {
            const std::size_t more = never.size() - kNeverSwitchingLogged;
            logs_.Line(Priority::Warning, prefix + std::to_string(more) +
                                              (more == 1 ? " more record never switches"
                                                         : " more records never switch") +
                                              " (--check lists them all)");
        }
    }

    void RunTick(Steady::time_point now) {
        const int result = control_.RunPass();
        // The relays on for a while whose time is up, after the pass.
        if (view_.Fatal().empty()) remote_.Tick(now);
        bool wrote = result == kPassSwitched;
        if (firstPass_ && view_.Fatal().empty()) {
            firstPass_ = false;
            if (!wrote) control_.RewriteOutput();
            wrote = true;
        }
        if (result == kPassSwitched) {
            events_.Update(control_.WorkList());
            remote_.Changed();
        }
        if (!view_.Fatal().empty()) {
            events_.Update(control_.WorkList());
            logs_.Problem(Priority::Error, view_.Fatal());
            RequestStop("fatal error", kExitFatalRecord);
            return;
        }
        if (wrote || failing_) WatchWrites(now);
        if (now - lastSummary_ >= kPulseSummary) {
            events_.Summarize();
            lastSummary_ = now;
        }
    }

    // ---- reloads

    // The work list holds the records, moved there: the runner keeps the
    // project's lines only as its file's text (projectText_), which tells
    // whether a reload changes them; a record list takes several times the
    // room of its file.
    void HoldCompactly() {
        RecordList().swap(project_.lines);
#ifdef __GLIBC__
        // The lines' room goes back to the system, not only to the heap.
        malloc_trim(0);
#endif
    }
    bool SameAsRunning(const RecordList& lines) const {
        return JoinsTo(lines, projectText_);
    }

    // The project and its options file, as a reload watches them settle.
    std::pair<FileStamp, FileStamp> ReloadStamps() const {
        return {StampOf(options_.file), StampOf(OptionsFilePath(options_.file))};
    }

    void RefuseReload(const std::string& reason) {
        logs_.Line(Priority::Error,
                   reloadName_ + ": not taken: " + reason + "; the running schedule goes on.");
    }

    void CheckReload(Steady::time_point now) {
        const auto stamp = ReloadStamps();
        if (stamp != reloadStamp_) {
            reloadStamp_ = stamp;
            stillSince_ = now;
            return;
        }
        if (now - stillSince_ < kReloadSettle) return;
        // The options as a start would take them now: the options file is
        // read again under the command line, and checked as a start checks
        // them.
        std::string why;
        const std::optional<Options> fresh = ResolveOptions(options_.args, why);
        std::optional<ProjectLoad> load;
        if (fresh && CheckOptions(*fresh, why)) {
            load = LoadRunnableProject(options_.file, fresh->separator, fresh->mode);
        }
        // Changed while it was read: read again once it is still.
        const auto after = ReloadStamps();
        if (after != stamp) {
            reloadStamp_ = after;
            stillSince_ = now;
            return;
        }
        reloadPending_ = false;
        const std::string file = PathText(options_.file);
        if (!load) {
            RefuseReload(why);
            return;
        }
        if (!load->project) {
            RefuseReload(RefusalText(*load->problem, file));
            return;
        }
        for (const std::string& option : RestartOnlyChanges(options_, *fresh)) {
            logs_.Line(Priority::Warning,
                       reloadName_ + ": " + PathText(OptionsFilePath(options_.file)) + " changes " +
                           option + ": that takes effect at the next start");
        }
        CheckedProject& project = *load->project;
        if (SameAsRunning(project.lines) && project.separator == project_.separator) {
            logs_.Line(Priority::Notice, reloadName_ + ": " + file + " is unchanged (" +
                                             RecordCount(project.lines) + "): nothing restarted");
            return;
        }
        // The old text goes before the new one is made: the two lists, old and
        // fresh, are the most the reload holds at once.
        std::string().swap(projectText_);
        projectText_ = JoinLines(project.lines);
        project_ = std::move(project);
        records_ = project_.lines.size() / kRecordLines;
        never_ = NeverSwitching(project_.lines, clock_.Now(), project_.separator);
        control_.SetSeparator(project_.separator);
        remote_.SetSeparator(project_.separator);
        logs_.Line(Priority::Notice, reloadName_ + ": reloaded " + file + ": " +
                                         RecordCount(project_.lines) + ", " +
                                         SeparatorText(project_));
        TellNeverSwitching(reloadName_ + ": ");
        if (phase_ == Phase::Running) {
            events_.Summarize();
            control_.Reactivate(std::move(project_.lines));
            HoldCompactly();
            events_.Restart(control_.WorkList());
            remote_.Changed();
            if (!view_.Fatal().empty()) {
                logs_.Problem(Priority::Error, view_.Fatal());
                RequestStop("fatal error", kExitFatalRecord);
                return;
            }
            WatchWrites(now);
            if (!failing_) SetServiceStatus(RunningStatus());
        }
    }

public:
    int Finish() {
        service_.Stopping("stopping: " + stopReason_);
        // The relays go off (a fatal record has already switched them off)
        // and the port is released.
        if (status_ != kExitFatalRecord) control_.BeginClose();
        const std::uint8_t mayBeOn = view_.MayBeOn();
        const bool relaysOn = view_.Attempted() && mayBeOn != 0;
        std::string outcome = "relays off, port released";
        if (relaysOn) {
            // Told as the port's fault before the last will goes out, and as
            // an error in the log; the exit status records a failure.
            const std::optional<PortFault> fault =
                port_.WriteFault() ? port_.WriteFault() : port_.SelectedUnavailable();
            const std::string relays = RelaysText(mayBeOn);
            const std::string why = fault ? fault->text : "the port was lost";
            remote_.PortWaiting("stopped: the relays could not be switched off, " + relays +
                                " may still be on: " + why);
            logs_.Problem(Priority::Error, Lpt() + ": the relays could not be switched off: " +
                                               relays + " may still be on (" + why + ")");
            outcome = relays + " may still be on, port released";
            status_ = kExitRelaysOn;
        } else if (!view_.Attempted()) {
            outcome = Lpt() + " was never opened: nothing was switched";
        }
        // The last state and then offline, once the relays are off.
        remote_.Stop();
        control_.FinishClose();
        events_.Summarize();
        if (service_.Dropped() > 0) {
            logs_.Line(Priority::Warning, std::to_string(service_.Dropped()) +
                                              " notifications to the service manager dropped");
        }
        logs_.Line(status_ == kExitOk ? Priority::Notice : Priority::Error,
                   "stopped (" + stopReason_ + "): " + outcome);
        return status_;
    }

private:
    const Options& options_;
    // The lines until the work list takes them over (HoldCompactly).
    CheckedProject project_;
    // The text of the running project's file, as it was checked: whether a
    // reload changes it, told without a second record list.
    std::string projectText_ = JoinLines(project_.lines);
    std::size_t records_ = project_.lines.size() / kRecordLines;
    // The texts of the records that never switch, found while the lines are
    // at hand.
    std::vector<std::string> never_;
    RunLog& logs_;
    ServiceManager& service_;
    std::string reloadName_;
    SystemClock clock_;
    TPortIO port_;
    LogView view_;
    TRelayControl control_;
    RecordEvents events_;
    RemoteSide remote_;

    Phase phase_ = Phase::WaitingForPort;
    int status_ = kExitOk;
    std::string stopReason_;

    std::string portReason_;
    std::string toldReason_;
    Steady::time_point toldAt_{};
    Steady::time_point nextPortTry_{};
    bool failing_ = false;

    bool firstPass_ = false;
    std::string serviceStatus_;
    bool toldDrops_ = false;

    bool reloadPending_ = false;
    std::pair<FileStamp, FileStamp> reloadStamp_;
    Steady::time_point stillSince_{};

    Steady::time_point lastSummary_{};
};

RunnerCore::RunnerCore(const Options& options, CheckedProject project, RunLog& log,
                       ServiceManager& service, std::string reloadName)
    : impl_(std::make_unique<Impl>(options, std::move(project), log, service,
                                   std::move(reloadName))) {}
RunnerCore::~RunnerCore() = default;
bool RunnerCore::Begin(Steady::time_point now) {
    return impl_->Begin(now);
}
void RunnerCore::OnTick(Steady::time_point now) {
    impl_->OnTick(now);
}
void RunnerCore::OnReload(Steady::time_point now) {
    impl_->OnReload(now);
}
void RunnerCore::RequestStop(const std::string& reason, int status) {
    impl_->RequestStop(reason, status);
}
bool RunnerCore::Stopped() const {
    return impl_->Stopped();
}
int RunnerCore::Finish() {
    return impl_->Finish();
}
RemoteSide& RunnerCore::Remote() {
    return impl_->Remote();
}

int StartInstance(const Options& options, RunLog& log,
                  const std::function<void(const std::string&)>& alreadyRunning,
                  const std::function<int(CheckedProject)>& run) {
    ProjectLoad load = LoadRunnableProject(options.file, options.separator, options.mode);
    if (!load.project) {
        log.Problem(Priority::Error, RefusalText(*load.problem, PathText(options.file)));
        return RefusalStatus(*load.problem);
    }
    // One copy drives the relays: the window and the runner take the same guard.
    const SingleInstance guard(kInstanceName);
    if (guard.AlreadyRunning()) {
        alreadyRunning(kAlreadyRunningText);
        return kExitAlreadyRunning;
    }
    if (!guard.Problem().empty()) {
        log.Problem(Priority::Warning, "single-instance guard: " + guard.Problem());
    }
    return run(std::move(*load.project));
}

}  // namespace tav::run
