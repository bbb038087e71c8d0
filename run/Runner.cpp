#include "run/Runner.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "base/Hex.h"
#include "base/UniqueFd.h"
#include "control/RelayControl.h"
#include "instance/SingleInstance.h"
#include "overview/status/Status.h"
#include "port/PortIO.h"
#include "preview/Preview.h"
#include "run/Log.h"
#include "run/Notify.h"
#include "run/Remote.h"
#include "run/SimulatedPort.h"
#include "schedule/Clock.h"
#include "schedule/DateTime.h"
#include "schedule/NumberText.h"
#include "schedule/ProjectCheck.h"
#include "schedule/RecordLines.h"
#include "schedule/Scheduler.h"
#include "schedule/TextFile.h"

namespace tav::run {

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kProgram[] = "tav4100-run";
// The main tick: one scheduler pass each.
constexpr long kTickNanoseconds = std::chrono::nanoseconds(kPassInterval).count();
// A reloaded file is read once it has not changed for this long: an editor's
// save or a copy in progress is not caught half-way.
constexpr auto kReloadSettle = 500ms;
// How often a missing or busy port is tried again, and a failing one.
constexpr auto kPortRetry = 2s;
// A reason that stays the same is told again this often.
constexpr auto kRepeatReason = 5min;
// The pulses of toggling records are summed up this often.
constexpr auto kPulseSummary = 10min;
// How long the last lines are given to go out at the end.
constexpr auto kFinalDrain = 1s;
// The records that never switch that a start or a reload names in the log;
// --check lists them all.
constexpr std::size_t kNeverSwitchingLogged = 10;
// The span of the next switching moments that --check prints.
constexpr std::int64_t kCheckSpanMs = 7 * kMsPerDay;
constexpr std::size_t kCheckEvents = 20;

std::string LocalTimeText(DateTime now) {
    const std::optional<CivilDateTime> c = DecodeDateTime(now);
    return c ? CivilText(*c, true) : "(no local time)";
}

// Whether two descriptors are the same stream (the journal's, say).
bool SameStream(int a, int b) {
    struct stat first = {};
    struct stat second = {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Standard output for the log, standard error for problems; the log's lines
// stamped with the local time, neither ever waiting.
class Logs {
public:
    explicit Logs(Clock& clock)
        : clock_(clock),
          out_(STDOUT_FILENO, IsJournalStream(STDOUT_FILENO, std::getenv("JOURNAL_STREAM")),
               [this] { return LocalTimeText(clock_.Now()) + ' '; }),
          err_(STDERR_FILENO, IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"))),
          oneStream_(SameStream(STDOUT_FILENO, STDERR_FILENO)) {}

    void Line(Priority priority, const std::string& text) { out_.Line(priority, text); }
    // A problem: on standard error as "tav4100-run: text" and in the log,
    // once where the two are one stream.
    void Problem(Priority priority, const std::string& text) {
        if (!oneStream_) err_.Line(priority, std::string(kProgram) + ": " + text);
        out_.Line(priority, text);
    }
    LogOutput& Out() { return out_; }
    LogOutput& Err() { return err_; }
    void Drain() {
        const auto deadline = Steady::now() + kFinalDrain;
        out_.Drain(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()));
        err_.Drain(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()));
    }

private:
    Clock& clock_;
    LogOutput out_;
    LogOutput err_;
    bool oneStream_;
};

// The controller's view without a display: every byte written when asked
// for, a port that starts or stops failing, and the record that stopped the
// system.
class LogView final : public ControlView {
public:
    LogView(Logs& logs, const TPortIO& port, bool everyWrite)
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
    Logs& logs_;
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

// What the file looks like from outside: a change of any of these is a change.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // ns
    std::int64_t changed = 0;   // ns
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp StampOf(const std::filesystem::path& file) {
    FileStamp stamp;
    struct stat status = {};
    if (::stat(file.c_str(), &status) != 0) return stamp;
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec;
    stamp.changed = status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec;
    return stamp;
}

std::string SeparatorText(const CheckedProject& project) {
    const std::string c = std::string("'") + project.separator + "'";
    switch (project.source) {
        case SeparatorSource::Forced:
            return "decimal separator " + c + " (--separator)";
        case SeparatorSource::File:
            return "decimal separator " + c + " (the file's)";
        case SeparatorSource::Default:
            return "decimal separator " + c + " (the file has none)";
    }
    return {};
}

std::string RecordCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}
std::string RecordCount(const RecordList& lines) { return RecordCount(lines.size() / kRecordLines); }

std::string SignalName(int number) {
    switch (number) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(number);
    }
}

// The exit status of a project refused at start, and of --check refusing it.
int RefusalStatus(const ProjectProblem& problem) {
    return problem.kind == ProjectProblem::Kind::BadRecord ? kExitFatalRecord : kExitBadInput;
}

// Every check of the options that a start makes before it claims anything
// or connects: the link's options (the password read) and the client the
// link sets up with them (the TLS files); --check and a reload make the same.
// False with the reason.
bool CheckOptions(const Options& options, std::string& why) {
    if (options.remote.url.empty()) return true;
    const std::optional<remote::LinkOptions> link =
        MakeLinkOptions(options.remote, InstanceName(options.file), why);
    return link && remote::CheckClient(*link, why);
}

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

// "relays 3 6", "relay 1"; "any relay" for 0xFF.
std::string RelaysText(std::uint8_t byte) {
    if (byte == 0xFF) return "any relay (1 to 8)";
    std::string numbers;
    int count = 0;
    for (int k = 0; k < kRelayCount; ++k) {
        if (((byte >> k) & 1) == 0) continue;
        numbers += ' ' + std::to_string(k + 1);
        ++count;
    }
    return (count == 1 ? "relay" : "relays") + numbers;
}

// The records that never switch, each with the schedule window's reason:
// "record 2 never runs: OFF time of day before ON".
std::vector<std::string> NeverSwitching(const RecordList& lines, DateTime now, char separator) {
    std::vector<std::string> found;
    // One record at a time: nothing the size of the project is held.
    for (std::size_t first = 0; first < lines.size(); first += kRecordLines) {
        const overview::RecordStatus status =
            overview::ClassifyRecord(lines, first, now, separator);
        if (status.kind != overview::StatusKind::NeverRuns) continue;
        found.push_back("record " + std::to_string(first / kRecordLines) + " " +
                        overview::StatusText(status));
    }
    return found;
}

// One descriptor the loop waits on, and what it does when it is ready.
struct Watch {
    int fd = -1;
    std::function<short()> events;  // 0: not waited on this time
    std::function<void(short revents)> ready;
};

// Descriptors that come and go (the status socket's clients): `add` appends
// the ones to wait on this time, `serve` gets the same slice back after every
// poll, ready or not, after the single watches were served.
struct WatchGroup {
    std::function<void(std::vector<pollfd>&)> add;
    std::function<void(const pollfd* fds, std::size_t count)> serve;
};

// ------------------------------------------------------------------ the runner

class Runner {
public:
    Runner(const Options& options, CheckedProject project, Logs& logs, int signalFd, int timerFd)
        : options_(options),
          project_(std::move(project)),
          logs_(logs),
          signalFd_(signalFd),
          timerFd_(timerFd),
          port_(MakeBackend(options),
                [](std::chrono::milliseconds) {
                    // The closing pauses are for the Windows driver's service;
                    // ppdev and the simulated board need none, and the tick must
                    // not wait for them when the port is opened again.
                }),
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

    int Execute() {
        // The window's start-up order; a port that cannot be used yet leaves
        // the start to be made when it can (OnTick).
        // The records move into the work list: they are never held twice.
        const bool started = control_.StartUp(std::move(project_.lines), [this] {
            return TryPort() ? std::optional<StartUpChoice>(StartChoice()) : std::nullopt;
        });
        // The status socket answers from here on, while the port is waited
        // for too.
        if (std::string why; !remote_.Start(options_.remote, why)) {
            logs_.Problem(Priority::Error, why);
            Stop(why, kExitBadInput);
            return Finish();
        }
        AddWatches();
        const Steady::time_point now = Steady::now();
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
        notifier_.Ready(serviceStatus_);
        remote_.Flush();
        RunLoop();
        return Finish();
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

    std::string Lpt() const { return "LPT " + std::to_string(options_.lpt); }

    // ---- the loop

    void AddWatches() {
        watches_.push_back({timerFd_, [] { return short{POLLIN}; }, [this](short) { OnTick(); }});
        watches_.push_back(
            {signalFd_, [] { return short{POLLIN}; }, [this](short) { OnSignals(); }});
        for (LogOutput* log : {&logs_.Out(), &logs_.Err()}) {
            watches_.push_back({log->PollFd(),
                                [log] { return log->Pending() ? short{POLLOUT} : short{0}; },
                                [log](short) { log->Flush(); }});
        }
        // The MQTT link's events and the status socket, after the tick's pass.
        groups_.push_back({[this](std::vector<pollfd>& fds) { remote_.AddTo(fds); },
                           [this](const pollfd* fds, std::size_t count) {
                               remote_.Serve(fds, count);
                               remote_.Flush();
                           }});
    }

    void RunLoop() {
        std::vector<pollfd> fds;
        std::vector<Watch*> waited;
        std::vector<std::size_t> groupStart;
        while (phase_ != Phase::Stopping) {
            fds.clear();
            waited.clear();
            groupStart.clear();
            for (Watch& watch : watches_) {
                const short events = watch.events();
                if (events == 0) continue;
                fds.push_back({watch.fd, events, 0});
                waited.push_back(&watch);
            }
            for (WatchGroup& group : groups_) {
                groupStart.push_back(fds.size());
                group.add(fds);
            }
            groupStart.push_back(fds.size());
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                Stop("poll failed: " + std::string(std::strerror(errno)), kExitSystem);
                break;
            }
            for (std::size_t i = 0; i < waited.size() && phase_ != Phase::Stopping; ++i) {
                if (fds[i].revents != 0) waited[i]->ready(fds[i].revents);
            }
            for (std::size_t g = 0; g < groups_.size() && phase_ != Phase::Stopping; ++g) {
                groups_[g].serve(fds.data() + groupStart[g], groupStart[g + 1] - groupStart[g]);
            }
        }
    }

    void Stop(const std::string& reason, int status) {
        phase_ = Phase::Stopping;
        stopReason_ = reason;
        status_ = status;
    }

    void OnSignals() {
        signalfd_siginfo info = {};
        while (read(signalFd_, &info, sizeof info) == sizeof info) {
            const int number = static_cast<int>(info.ssi_signo);
            if (number == SIGHUP) {
                OnHangUp(Steady::now());
            } else {
                Stop(SignalName(number), kExitOk);
                return;
            }
        }
    }

    void OnTick() {
        // Ticks missed while the machine was busy are not made up: one pass
        // reads the clock once, as the window's tick does.
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t got = read(timerFd_, &expirations, sizeof expirations);
        const Steady::time_point now = Steady::now();
        notifier_.Tick(now);
        if (notifier_.Dropped() > 0 && !toldDrops_) {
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
        notifier_.Status(status);
    }

    std::string RunningStatus() const {
        return "running " + options_.file.string() + ": " + RecordCount(records_) + " on " +
               (options_.simulated ? "the simulated board" : Lpt());
    }

    // The start the runner makes: the mode asked for, active at once.
    StartUpChoice StartChoice() const { return {ModeNumber(options_.mode), true}; }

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
        logs_.Line(Priority::Notice,
                   "started " + options_.file.string() + ": " + RecordCount(records_) + ", " +
                       std::string(ModeLabelText(options_.mode)) + " mode, " + Lpt() + " at " +
                       HexText(port_.LPTBase(), 3) + (options_.simulated ? " (simulated board)" : "") +
                       ", " + SeparatorText(project_));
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
            Stop("fatal error", kExitFatalRecord);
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
        // The lines' room goes back to the system, not only to the heap.
        malloc_trim(0);
    }
    bool SameAsRunning(const RecordList& lines) const { return JoinsTo(lines, projectText_); }

    // The project and its options file, as a reload watches them settle.
    std::pair<FileStamp, FileStamp> ReloadStamps() const {
        return {StampOf(options_.file), StampOf(OptionsFilePath(options_.file))};
    }

    void OnHangUp(Steady::time_point now) {
        if (reloadPending_) return;  // one reload for a burst of signals
        reloadPending_ = true;
        reloadStamp_ = ReloadStamps();
        stillSince_ = now;
    }

    void RefuseReload(const std::string& reason) {
        logs_.Line(Priority::Error,
                   "SIGHUP: not taken: " + reason + "; the running schedule goes on.");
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
        const std::string file = options_.file.string();
        if (!load) {
            RefuseReload(why);
            return;
        }
        if (!load->project) {
            RefuseReload(RefusalText(*load->problem, file));
            return;
        }
        for (const std::string& option : RestartOnlyChanges(options_, *fresh)) {
            logs_.Line(Priority::Warning, "SIGHUP: " + OptionsFilePath(options_.file).string() +
                                              " changes " + option +
                                              ": that takes effect at the next start");
        }
        CheckedProject& project = *load->project;
        if (SameAsRunning(project.lines) && project.separator == project_.separator) {
            logs_.Line(Priority::Notice, "SIGHUP: " + file + " is unchanged (" +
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
        logs_.Line(Priority::Notice, "SIGHUP: reloaded " + file + ": " +
                                         RecordCount(project_.lines) + ", " +
                                         SeparatorText(project_));
        TellNeverSwitching("SIGHUP: ");
        if (phase_ == Phase::Running) {
            events_.Summarize();
            control_.Reactivate(std::move(project_.lines));
            HoldCompactly();
            events_.Restart(control_.WorkList());
            remote_.Changed();
            if (!view_.Fatal().empty()) {
                logs_.Problem(Priority::Error, view_.Fatal());
                Stop("fatal error", kExitFatalRecord);
                return;
            }
            WatchWrites(now);
            if (!failing_) SetServiceStatus(RunningStatus());
        }
    }

    // ---- the end

    int Finish() {
        notifier_.Stopping("stopping: " + stopReason_);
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
        if (notifier_.Dropped() > 0) {
            logs_.Line(Priority::Warning, std::to_string(notifier_.Dropped()) +
                                              " notifications to the service manager dropped");
        }
        logs_.Line(status_ == kExitOk ? Priority::Notice : Priority::Error,
                   "stopped (" + stopReason_ + "): " + outcome);
        return status_;
    }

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
    Logs& logs_;
    int signalFd_;
    int timerFd_;
    SystemClock clock_;
    TPortIO port_;
    LogView view_;
    TRelayControl control_;
    RecordEvents events_;
    RemoteSide remote_;
    ServiceNotifier notifier_;
    std::vector<Watch> watches_;
    std::vector<WatchGroup> groups_;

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

// "relay 3, 2026-12-24 18:00:00 to 2026-12-26 08:30:00, toggling 1.5 s on and 0.5 s off"
std::string RecordText(const std::string* record, char separator, const RelayNames& names) {
    const auto moment = [&](const std::string& line, bool timeOnly) {
        const std::optional<double> value = ParseNumber(line, separator);
        const std::optional<CivilDateTime> c = value ? DecodeDateTime(*value) : std::nullopt;
        if (!c) return line;
        const std::string text = CivilText(*c, false);
        return timeOnly ? text.substr(text.size() - 8) : text;
    };
    std::string text = remote::RelayLabel(lines::RelayNumber(record[kRelayLine]), names) + ", ";
    const std::string& days = record[kDaysLine];
    const bool weekdays = lines::IsWeekdayMode(days);
    if (weekdays) {
        static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        std::string chosen;
        for (int w = 1; w <= lines::kDaysInWeek; ++w) {
            if (lines::WorksOnDay(days, w))
                chosen += std::string(chosen.empty() ? "" : " ") + kDays[w - 1];
        }
        text += (chosen.empty() ? std::string("no day") : chosen) + " ";
    }
    text += moment(record[kOnLine], weekdays) + " to " + moment(record[kOffLine], weekdays);
    if (!lines::IsZero(record[kToggleOnLine])) {
        text += ", toggling " + record[kToggleOnLine] + " s on and " + record[kToggleOffLine] +
                " s off";
    }
    return text;
}

}  // namespace

std::string SwitchText(std::uint8_t before, std::uint8_t after) {
    std::string text = ByteText(after);
    std::string on;
    std::string off;
    for (int k = 0; k < kRelayCount; ++k) {
        const bool was = (before >> k) & 1;
        const bool is = (after >> k) & 1;
        if (was == is) continue;
        (is ? on : off) += ' ' + std::to_string(k + 1);
    }
    if (!on.empty()) text += " on" + on;
    if (!off.empty()) text += " off" + off;
    return text;
}

void OpenStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is `fd` itself, as the lower ones are open.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int Check(const Options& options, std::ostream& out, std::ostream& err) {
    // On the journal's streams each line carries its priority, as the
    // running instance's do: a refusal is an error there.
    const char* const journal = std::getenv("JOURNAL_STREAM");
    const std::string errorMark = IsJournalStream(STDERR_FILENO, journal) ? "<3>" : "";
    const std::string warningMark = IsJournalStream(STDOUT_FILENO, journal) ? "<4>" : "";
    const std::string file = options.file.string();
    // The options first, as a start checks them before it reads the project.
    if (std::string why; !CheckOptions(options, why)) {
        err << errorMark << kProgram << ": " << why << '\n';
        return kExitBadInput;
    }
    ProjectLoad load = LoadRunnableProject(options.file, options.separator, options.mode);
    if (!load.project) {
        err << errorMark << kProgram << ": " << RefusalText(*load.problem, file) << '\n';
        return RefusalStatus(*load.problem);
    }
    CheckedProject& project = *load.project;
    out << file << ": " << RecordCount(project.lines) << ", " << SeparatorText(project) << '\n';
    for (std::size_t first = 0; first < project.lines.size(); first += kRecordLines) {
        out << "record " << first / kRecordLines << ": "
            << RecordText(project.lines.data() + first, project.separator, options.relayNames)
            << '\n';
    }
    // The next switching moments from now, as the passes of a start now
    // would meet them.
    SystemClock clock;
    const DateTime now = clock.Now();
    const std::vector<std::string> never = NeverSwitching(project.lines, now, project.separator);
    for (const std::string& line : never) out << warningMark << "warning: " << line << '\n';
    const std::int64_t nowMs = MillisecondsOfDateTime(now);
    preview::Options previewOptions;
    previewOptions.collectSwitches = false;
    previewOptions.collectEvents = true;
    previewOptions.collectLanes = false;
    previewOptions.eventLimit = kCheckEvents;
    previewOptions.separator = project.separator;
    const preview::Span span{nowMs, nowMs + kCheckSpanMs, kPassIntervalMs};
    // The lines go to the preview, which needs no copy of them.
    const preview::Result result = preview::Run(std::move(project.lines), 0, span, previewOptions);
    out << "next switching moments (7 days from now):\n";
    for (const preview::RecordEvent& event : result.events) {
        out << LocalTimeText(preview::ClockValue(event.at)) << " record " << event.record
            << (event.kind == preview::RecordEvent::Kind::On
                    ? " " + remote::RelayLabel(event.relay, options.relayNames) + " ON"
                    : std::string(" OFF"))
            << '\n';
    }
    if (result.eventsLeftOut > 0) out << "... (" << result.eventsLeftOut << " more)\n";
    if (result.events.empty()) out << "none\n";
    if (never.empty()) {
        out << file << " runs.\n";
    } else {
        out << file << " runs, but " << never.size()
            << (never.size() == 1 ? " record never switches" : " records never switch")
            << " (see the warnings).\n";
    }
    return kExitOk;
}

int Ask(const Options& options, std::ostream& out, std::ostream& err) {
    return remote::AskInstance(options.askName, options.askRequest, out, err);
}

int ClearRetained(const Options& options, std::ostream& out, std::ostream& err) {
    if (options.remote.url.empty()) {
        err << kProgram << ": --mqtt-clear needs --mqtt URL\n";
        return kExitBadInput;
    }
    const std::string name = InstanceName(options.file);
    std::string why;
    const std::optional<remote::LinkOptions> link = MakeLinkOptions(options.remote, name, why);
    if (!link) {
        err << kProgram << ": " << why << '\n';
        return kExitBadInput;
    }
    if (!remote::ClearRetained(*link, std::chrono::seconds(10), why)) {
        err << kProgram << ": MQTT: " << why << '\n';
        return kExitSystem;
    }
    out << kProgram << ": cleared the retained topics of " << name << " under " << link->base
        << '\n';
    return kExitOk;
}

int Run(const Options& options) {
    SystemClock clock;
    Logs logs(clock);
    const auto finish = [&logs](int status) {
        logs.Drain();
        return status;
    };

    // The options are checked (and the MQTT password read) before anything
    // is claimed, as --check checks them.
    if (std::string why; !CheckOptions(options, why)) {
        logs.Problem(Priority::Error, why);
        return finish(kExitBadInput);
    }

    // The signals wait in a descriptor from the very start, so that one that
    // comes while the program starts is still handled by the loop: relays off,
    // port released, status 0.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, number);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        logs.Problem(Priority::Error, std::string("cannot block signals: ") + std::strerror(errno));
        return finish(kExitSystem);
    }
    const UniqueFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    const UniqueFd timerFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!signalFd.Valid()) {
        logs.Problem(Priority::Error,
                     std::string("cannot wait for signals: ") + std::strerror(errno));
        return finish(kExitSystem);
    }
    if (!timerFd.Valid()) {
        logs.Problem(Priority::Error,
                     std::string("cannot make the tick timer: ") + std::strerror(errno));
        return finish(kExitSystem);
    }
    itimerspec tick = {};
    tick.it_interval.tv_nsec = kTickNanoseconds;
    tick.it_value.tv_nsec = kTickNanoseconds;
    // A timer that does not run would leave the loop waiting for ever, the
    // schedule never passed.
    if (timerfd_settime(timerFd.Get(), 0, &tick, nullptr) != 0) {
        logs.Problem(Priority::Error,
                     std::string("cannot start the tick timer: ") + std::strerror(errno));
        return finish(kExitSystem);
    }

    ProjectLoad load = LoadRunnableProject(options.file, options.separator, options.mode);
    if (!load.project) {
        logs.Problem(Priority::Error, RefusalText(*load.problem, options.file.string()));
        return finish(RefusalStatus(*load.problem));
    }

    // One copy drives the relays: the window and the runner take the same guard.
    const SingleInstance guard(kInstanceName);
    if (guard.AlreadyRunning()) {
        logs.Err().Line(Priority::Error, kAlreadyRunningText);
        return finish(kExitAlreadyRunning);
    }
    if (!guard.Problem().empty()) {
        logs.Problem(Priority::Warning, "single-instance guard: " + guard.Problem());
    }

    Runner runner(options, std::move(*load.project), logs, signalFd.Get(), timerFd.Get());
    return finish(runner.Execute());
}

}  // namespace tav::run
