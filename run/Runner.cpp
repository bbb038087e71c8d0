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

#include "control/RelayControl.h"
#include "instance/SingleInstance.h"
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
// The span of the next switching moments that --check prints.
constexpr std::int64_t kCheckSpanMs = 7 * kMsPerDay;
constexpr std::size_t kCheckEvents = 20;

std::string LocalTimeText(DateTime now) {
    const std::optional<CivilDateTime> c = DecodeDateTime(now);
    return c ? CivilText(*c, true) : "(no local time)";
}

std::string Hex3(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%03X", value);
    return text;
}

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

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
        if (written) written(value);
    }
    void ShowStatus(std::string_view text) override {
        // The messages of activation and the buttons mean nothing here; a
        // port that starts or stops failing does.
        if (text.starts_with(control_text::kPortWriteError)) {
            const std::optional<PortFault> fault = port_.WriteFault();
            logs_.Line(Priority::Error,
                       std::string(text) + (fault ? ": " + fault->text : std::string()));
        } else if (text.starts_with(control_text::kPortOk)) {
            logs_.Line(Priority::Notice, std::string(text));
        }
    }
    void ReportFatal(std::string_view text, int recordNumber) override {
        fatal_ = std::string(text);
        if (recordNumber != kNoRecord) fatal_ += " Record " + std::to_string(recordNumber) + ".";
    }
    const std::string& Fatal() const { return fatal_; }
    // Told of every byte after it went to the port (the remote side).
    std::function<void(std::uint8_t)> written;

private:
    Logs& logs_;
    const TPortIO& port_;
    bool everyWrite_;
    std::uint8_t last_ = 0;
    std::string fatal_;
};

// The records' own moments, read off the work list's state and phase lines
// after the passes: "record 3 relay 2 ON", "record 3 OFF", and the pulses of
// a toggling record summed up ("record 3: 57 pulses") instead of one line
// each.
class RecordEvents {
public:
    using Sink = std::function<void(Priority, const std::string&)>;

    explicit RecordEvents(Sink sink) : sink_(std::move(sink)) {}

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
                sink_(Priority::Info, name + " relay " +
                                          std::to_string(lines::RelayNumber(record[kRelayLine])) +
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
std::string RecordCount(const RecordList& lines) {
    return RecordCount(lines.size() / kRecordLines);
}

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
              [this](Priority priority, const std::string& text) { logs_.Line(priority, text); }),
          remote_(InstanceName(options.file), options.lpt, options.simulated, project_.separator,
                  control_, port_, clock_, [this](int level, const std::string& line) {
                      logs_.Line(static_cast<Priority>(level), line);
                  }) {
        view_.written = [this](std::uint8_t byte) { remote_.Written(byte); };
        projectText_ = JoinLines(project_.lines);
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
        } else {
            TellWaiting(now);
        }
        remote_.Flush();
        RunLoop();
        return Finish();
    }

private:
    enum class Phase { WaitingForPort, Running, Stopping };

    static std::unique_ptr<PortBackend> MakeBackend(const Options& options) {
        if (options.simulated) {
            return MakeRunnerSimulatedBackend(std::getenv("TAV4100_BOARD_LOG"),
                                              std::getenv("TAV4100_BOARD_STATE"));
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
        portReason_ = std::string(control_text::kPortError) + std::to_string(options_.lpt) + ": " +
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
        // Three tries' worth: the next try pushes it out again.
        notifier_.Waiting(status, 3 * kPortRetry);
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
            notifier_.Status("schedule running, " + Lpt() + " failing: " + portReason_);
            return;
        }
        if (now < nextPortTry_) return;
        nextPortTry_ = now + kPortRetry;
        // The same descriptor first; then the port opened afresh.
        bool back = control_.RewriteOutput() && !WritesFailing();
        if (!back && TryPort()) back = control_.RewriteOutput() && !WritesFailing();
        if (back) {
            failing_ = false;
            logs_.Line(Priority::Notice, Lpt() + ": writes get through again");
            notifier_.Status(RunningStatus());
        } else if (now - toldAt_ >= kRepeatReason) {
            logs_.Line(Priority::Error, Lpt() + ": writes still do not get through");
            toldAt_ = now;
        }
    }

    // ---- the schedule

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
        events_.Restart(control_.WorkList());
        remote_.Changed();
        lastSummary_ = now;
        logs_.Line(Priority::Notice,
                   "started " + options_.file.string() + ": " + RecordCount(records_) + ", " +
                       std::string(ModeLabelText(options_.mode)) + " mode, " + Lpt() + " at " +
                       Hex3(port_.LPTBase()) + (options_.simulated ? " (simulated board)" : "") +
                       ", " + SeparatorText(project_));
        notifier_.Ready(RunningStatus());
    }

    void RunTick(Steady::time_point now) {
        const int result = control_.RunPass();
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
        if (result == kPassSwitched || failing_) WatchWrites(now);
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

    void OnHangUp(Steady::time_point now) {
        if (reloadPending_) return;  // one reload for a burst of signals
        reloadPending_ = true;
        reloadStamp_ = StampOf(options_.file);
        stillSince_ = now;
    }

    void CheckReload(Steady::time_point now) {
        const FileStamp stamp = StampOf(options_.file);
        if (stamp != reloadStamp_) {
            reloadStamp_ = stamp;
            stillSince_ = now;
            return;
        }
        if (now - stillSince_ < kReloadSettle) return;
        ProjectLoad load = LoadCheckedProject(options_.file, options_.separator);
        // Changed while it was read: read again once it is still.
        const FileStamp after = StampOf(options_.file);
        if (after != stamp) {
            reloadStamp_ = after;
            stillSince_ = now;
            return;
        }
        reloadPending_ = false;
        const std::string file = options_.file.string();
        const std::string goesOn = "; the running schedule goes on";
        if (!load.project) {
            const ProjectProblem& problem = *load.problem;
            if (problem.kind == ProjectProblem::Kind::Unreadable) {
                logs_.Line(Priority::Error,
                           "SIGHUP: cannot read project file " + problem.text + goesOn);
            } else {
                logs_.Line(Priority::Error,
                           "SIGHUP: project file " + file + " not taken: " + problem.text + goesOn);
            }
            return;
        }
        CheckedProject& fresh = *load.project;
        if (SameAsRunning(fresh.lines) && fresh.separator == project_.separator) {
            logs_.Line(Priority::Notice, "SIGHUP: " + file + " is unchanged (" +
                                             RecordCount(fresh.lines) + "): nothing restarted");
            return;
        }
        if (fresh.lines.empty()) {
            // Truncated to nothing: a copy that has only begun, most likely.
            logs_.Line(Priority::Error,
                       "SIGHUP: project file " + file + " not taken: it holds no records" + goesOn);
            return;
        }
        // The old text goes before the new one is made: the two lists, old and
        // fresh, are the most the reload holds at once.
        std::string().swap(projectText_);
        projectText_ = JoinLines(fresh.lines);
        project_ = std::move(fresh);
        control_.SetSeparator(project_.separator);
        remote_.SetSeparator(project_.separator);
        logs_.Line(Priority::Notice, "SIGHUP: reloaded " + file + ": " +
                                         RecordCount(project_.lines) + ", " +
                                         SeparatorText(project_));
        records_ = project_.lines.size() / kRecordLines;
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
            if (!failing_) notifier_.Status(RunningStatus());
        }
    }

    // ---- the end

    int Finish() {
        notifier_.Stopping("stopping: " + stopReason_);
        // The relays go off (a fatal record has already switched them off)
        // and the port is released.
        if (status_ != kExitFatalRecord) control_.BeginClose();
        // The last state and then offline, once the relays are off.
        remote_.Stop();
        control_.FinishClose();
        events_.Summarize();
        logs_.Line(status_ == kExitOk ? Priority::Notice : Priority::Error,
                   "stopped (" + stopReason_ + "): relays off, port released");
        return status_;
    }

    const Options& options_;
    // The lines until the work list takes them over (HoldCompactly).
    CheckedProject project_;
    // The text of the running project's file, as it was checked.
    std::string projectText_;
    std::size_t records_ = project_.lines.size() / kRecordLines;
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

    bool reloadPending_ = false;
    FileStamp reloadStamp_;
    Steady::time_point stillSince_{};

    Steady::time_point lastSummary_{};
};

// "relay 3, 2026-12-24 18:00:00 to 2026-12-26 08:30:00, toggling 1.5 s on and 0.5 s off"
std::string RecordText(const std::string* record, char separator) {
    const auto moment = [&](const std::string& line, bool timeOnly) {
        const std::optional<double> value = ParseNumber(line, separator);
        const std::optional<CivilDateTime> c = value ? DecodeDateTime(*value) : std::nullopt;
        if (!c) return line;
        const std::string text = CivilText(*c, false);
        return timeOnly ? text.substr(text.size() - 8) : text;
    };
    std::string text = "relay " + std::to_string(lines::RelayNumber(record[kRelayLine])) + ", ";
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
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(after));
    std::string text = hex;
    std::string on;
    std::string off;
    for (int k = 0; k < TRelayControl::kRelayCount; ++k) {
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
    const std::string file = options.file.string();
    ProjectLoad load = LoadCheckedProject(options.file, options.separator);
    if (!load.project) {
        const ProjectProblem& problem = *load.problem;
        err << kProgram << ": "
            << (problem.kind == ProjectProblem::Kind::Unreadable
                    ? "cannot read project file " + problem.text
                    : file + " cannot run: " + problem.text)
            << '\n';
        return kExitFatalRecord;
    }
    CheckedProject& project = *load.project;
    out << file << ": " << RecordCount(project.lines) << ", " << SeparatorText(project) << '\n';
    for (std::size_t first = 0; first < project.lines.size(); first += kRecordLines) {
        out << "record " << first / kRecordLines << ": "
            << RecordText(project.lines.data() + first, project.separator) << '\n';
    }
    // The next switching moments from now, as the passes of a start now
    // would meet them.
    SystemClock clock;
    const std::int64_t nowMs = MillisecondsOfDateTime(clock.Now());
    preview::Options previewOptions;
    previewOptions.collectSwitches = false;
    previewOptions.collectEvents = true;
    previewOptions.collectLanes = false;
    previewOptions.eventLimit = kCheckEvents;
    previewOptions.separator = project.separator;
    const preview::Span span{nowMs, nowMs + kCheckSpanMs, preview::kPassMs};
    // The lines go to the preview, which needs no copy of them.
    const preview::Result result = preview::Run(std::move(project.lines), 0, span, previewOptions);
    out << "next switching moments (7 days from now):\n";
    for (const preview::RecordEvent& event : result.events) {
        out << LocalTimeText(preview::ClockValue(event.at)) << " record " << event.record
            << (event.kind == preview::RecordEvent::Kind::On
                    ? " relay " + std::to_string(event.relay) + " ON"
                    : std::string(" OFF"))
            << '\n';
    }
    if (result.eventsLeftOut > 0) out << "... (" << result.eventsLeftOut << " more)\n";
    if (result.events.empty()) out << "none\n";
    out << file << " runs.\n";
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

    // The MQTT options are checked (and the password read) before anything
    // is claimed.
    if (!options.remote.url.empty()) {
        std::string why;
        if (!MakeLinkOptions(options.remote, InstanceName(options.file), why)) {
            logs.Problem(Priority::Error, why);
            return finish(kExitBadInput);
        }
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
    const Fd signalFd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    const Fd timerFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (signalFd.get() < 0 || timerFd.get() < 0) {
        logs.Problem(Priority::Error, std::strerror(errno));
        return finish(kExitSystem);
    }
    itimerspec tick = {};
    tick.it_interval.tv_nsec = kTickNanoseconds;
    tick.it_value.tv_nsec = kTickNanoseconds;
    timerfd_settime(timerFd.get(), 0, &tick, nullptr);

    ProjectLoad load = LoadCheckedProject(options.file, options.separator);
    if (!load.project) {
        const ProjectProblem& problem = *load.problem;
        const std::string file = options.file.string();
        switch (problem.kind) {
            case ProjectProblem::Kind::Unreadable:
                logs.Problem(Priority::Error, "cannot read project file " + problem.text);
                return finish(kExitBadInput);
            case ProjectProblem::Kind::BadRecord:
                logs.Problem(Priority::Error,
                             std::string(control_text::kFatal) + " " + file + ": " + problem.text);
                return finish(kExitFatalRecord);
            default:
                logs.Problem(Priority::Error, "project file " + file + " refused: " + problem.text);
                return finish(kExitBadInput);
        }
    }

    // One copy drives the relays: the window and the runner take the same guard.
    const SingleInstance guard(kInstanceName);
    if (guard.AlreadyRunning()) {
        logs.Err().Line(Priority::Error, " 4100  is already running.");
        return finish(kExitAlreadyRunning);
    }
    if (!guard.Problem().empty()) {
        logs.Problem(Priority::Warning, "single-instance guard: " + guard.Problem());
    }

    Runner runner(options, std::move(*load.project), logs, signalFd.get(), timerFd.get());
    return finish(runner.Execute());
}

}  // namespace tav::run
