#include "app/run/Runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

#include "app/SingleInstance.h"
#include "app/control/RelayControl.h"
#include "app/run/Remote.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "schedule/Clock.h"
#include "schedule/DateTime.h"
#include "schedule/Scheduler.h"
#include "schedule/TextFile.h"

namespace tav::run {

namespace {

constexpr char kProgram[] = "tav4100-run";
constexpr long kTickNanoseconds = 100'000'000;  // the main tick, 100 ms
constexpr int kLptCount = 3;

std::string LocalTimeText(DateTime now) {
    const std::optional<CivilDateTime> c = DecodeDateTime(now);
    if (!c) return "(no local time)";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c->year, c->month,
                  c->day, c->hour, c->minute, c->second, c->millisecond);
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

// The controller's view without a display: a log line per port write, the
// port's write failures, and the record that stopped the system.
class LogView final : public ControlView {
public:
    LogView(std::ostream& out, Clock& clock) : out_(out), clock_(clock) {}

    void PortWritten(std::uint8_t value) override {
        Line(SwitchText(last_, value));
        last_ = value;
        if (written) written(value);
    }
    void ShowStatus(std::string_view text) override {
        // The messages of activation and the buttons mean nothing here; a
        // port that starts or stops failing does.
        if (text.starts_with(control_text::kPortWriteError) ||
            text.starts_with(control_text::kPortOk)) {
            Line(std::string(text));
        }
    }
    void ReportFatal(std::string_view text, int recordNumber) override {
        fatal_ = std::string(text);
        if (recordNumber != kNoRecord) fatal_ += " Record " + std::to_string(recordNumber) + ".";
        Line(fatal_);
    }

    void Line(const std::string& text) {
        out_ << LocalTimeText(clock_.Now()) << ' ' << text << '\n';
        out_.flush();
    }
    const std::string& Fatal() const { return fatal_; }
    // Told of every byte after it went to the port (the remote side).
    std::function<void(std::uint8_t)> written;

private:
    std::ostream& out_;
    Clock& clock_;
    std::uint8_t last_ = 0;
    std::string fatal_;
};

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

}  // namespace

std::string Usage() {
    return std::string("usage: ") + kProgram +
           " FILE.kmf [--lpt 1|2|3] [--simulated] [--separator C]\n"
           "Runs the project FILE.kmf in Timer mode on LPT n (default 1) or on the simulated\n"
           "board, a scheduler pass every 100 ms, and logs every port write to standard\n"
           "output. SIGTERM and SIGINT switch every relay off and end it; SIGHUP reads the\n"
           "project again and starts it afresh.\n"
           "Exit status: 0 stopped by a signal, 2 bad arguments or unreadable project,\n"
           "3 a record could not be read, 4 the port cannot be used, 5 already running.\n"
           "Options:\n" +
           RemoteUsage(kProgram);
}

std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string& error) {
    Options options;
    bool haveFile = false;
    if (const std::optional<bool> ask =
            ParseAsk(args, options.askName, options.askRequest, error)) {
        if (!*ask) return std::nullopt;
        return options;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        if (const int taken = ParseRemoteOption(args, i, options.remote, options.mode, error);
            taken != 0) {
            if (taken < 0) return std::nullopt;
            continue;
        }
        if (arg == "--simulated") {
            options.simulated = true;
        } else if (arg == "--lpt" || arg == "--separator") {
            if (i + 1 >= args.size()) {
                error = "missing value after " + arg;
                return std::nullopt;
            }
            const std::string& value = args[++i];
            if (arg == "--lpt") {
                if (value.size() != 1 || value[0] < '1' || value[0] > '0' + kLptCount) {
                    error = "bad value for --lpt: '" + value + "' (expected 1, 2 or 3)";
                    return std::nullopt;
                }
                options.lpt = value[0] - '0';
            } else {
                if (value.size() != 1) {
                    error = "bad value for --separator: '" + value + "' (expected one character)";
                    return std::nullopt;
                }
                options.separator = value[0];
            }
        } else if (arg.starts_with("-") && arg.size() > 1) {
            error = "unknown option " + arg;
            return std::nullopt;
        } else if (!haveFile) {
            options.file = arg;
            haveFile = true;
        } else {
            error = "more than one project file: '" + arg + "'";
            return std::nullopt;
        }
    }
    if (!haveFile) {
        error = "no project file given";
        return std::nullopt;
    }
    return options;
}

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

int Run(const Options& options, std::ostream& out, std::ostream& err) {
    if (!options.askName.empty()) {
        return remote::AskInstance(options.askName, options.askRequest, out, err);
    }
    const std::string file = options.file.string();
    const std::string name = options.file.stem().string();
    // The MQTT options are checked (and the password read) before anything
    // is claimed.
    if (!options.remote.url.empty()) {
        std::string why;
        const std::optional<remote::LinkOptions> link = MakeLinkOptions(options.remote, name, why);
        if (!link) {
            err << kProgram << ": " << why << '\n';
            return kExitBadInput;
        }
        if (options.remote.clear) {
            if (!remote::ClearRetained(*link, std::chrono::seconds(10), why)) {
                err << kProgram << ": MQTT: " << why << '\n';
                return kExitSystem;
            }
            out << kProgram << ": cleared the retained topics of " << name << " under "
                << link->base << '\n';
            return kExitOk;
        }
    } else if (options.remote.clear) {
        err << kProgram << ": --mqtt-clear needs --mqtt URL\n";
        return kExitBadInput;
    }
    std::optional<RecordList> records = ReadLinesFile(options.file);
    if (!records) {
        err << kProgram << ": cannot read project file " << file << '\n';
        return kExitBadInput;
    }

    // One copy drives the relays: the window and the runner take the same guard.
    const SingleInstance guard(kInstanceName);
    if (guard.AlreadyRunning()) {
        err << " 4100  is already running.\n";
        return kExitAlreadyRunning;
    }

    // The signals wait in a descriptor from here on, so one that comes during
    // the start still switches the relays off.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, number);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        err << kProgram << ": cannot block signals: " << std::strerror(errno) << '\n';
        return kExitSystem;
    }
    const Fd signalFd(signalfd(-1, &signals, SFD_CLOEXEC));
    const Fd timerFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
    if (signalFd.get() < 0 || timerFd.get() < 0) {
        err << kProgram << ": " << std::strerror(errno) << '\n';
        return kExitSystem;
    }

    auto board = std::make_shared<SimulatedBoard>();
    // TAV4100_BOARD_LOG names a file that gets every byte that reached the
    // simulated board, "address value" in hexadecimal ("0378 81"), as the
    // simulated window writes it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> boardLog(nullptr, &std::fclose);
    if (const char* logName = std::getenv("TAV4100_BOARD_LOG");
        options.simulated && logName != nullptr && *logName != '\0') {
        boardLog.reset(std::fopen(logName, "a"));
        if (!boardLog) {
            err << kProgram << ": the board log " << logName << " cannot be opened\n";
            return kExitBadInput;
        }
        board->SetListener([log = boardLog.get()](const SimulatedBoard::Write& w) {
            std::fprintf(log, "%04x %02x\n", static_cast<unsigned>(w.address),
                         static_cast<unsigned>(w.value));
            std::fflush(log);
        });
    }
    TPortIO port(options.simulated ? MakeSimulatedBackend(board) : MakePlatformBackend());
    SystemClock clock;
    LogView view(out, clock);
    TRelayControl control(port, clock, options.separator, view);
    RemoteSide remoteSide(name, options.lpt, options.simulated, options.separator, control, port,
                          clock, [&view](int, const std::string& line) { view.Line(line); });
    view.written = [&remoteSide](std::uint8_t byte) { remoteSide.Written(byte); };

    port.OpenDriver();
    control.BeginStartUp();
    const bool usable = control.SetUpPort(static_cast<std::uint8_t>(options.lpt));
    // The component keeps LPT1 for a number it cannot use; unattended, another
    // port than the one asked for is not driven.
    if (!usable || port.LPTNumber() != options.lpt) {
        // The same reason the window's port panel gives.
        std::optional<PortFault> fault = port.Unavailable(static_cast<std::uint8_t>(options.lpt));
        if (!fault && !usable) fault = port.SelectedUnavailable();
        err << kProgram << ": Port Error: LPT " << options.lpt << ": "
            << (fault ? fault->text : "there is no LPT " + std::to_string(options.lpt)) << '\n';
        control.FinishClose();
        return kExitPortUnusable;
    }
    control.FinishStartUp(ModeNumber(options.mode), true, *records);
    char base[8];
    std::snprintf(base, sizeof base, "0x%03X", static_cast<unsigned>(port.LPTBase()));
    view.Line(std::string("started ") + file + ": " +
              std::to_string(records->size() / kRecordLines) + " records, " +
              std::string(ModeLabelText(options.mode)) + " mode, LPT " +
              std::to_string(options.lpt) + " at " + base +
              (options.simulated ? " (simulated board)" : ""));

    if (std::string why; !remoteSide.Start(options.remote, why)) {
        err << kProgram << ": " << why << '\n';
        control.BeginClose();
        control.FinishClose();
        return kExitBadInput;
    }
    remoteSide.Flush();

    itimerspec tick = {};
    tick.it_interval.tv_nsec = kTickNanoseconds;
    tick.it_value.tv_nsec = kTickNanoseconds;
    timerfd_settime(timerFd.get(), 0, &tick, nullptr);

    int status = kExitOk;
    std::string stopReason;
    while (stopReason.empty()) {
        std::vector<pollfd> fds = {{timerFd.get(), POLLIN, 0}, {signalFd.get(), POLLIN, 0}};
        remoteSide.AddTo(fds);
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            stopReason = std::string("poll failed: ") + std::strerror(errno);
            status = kExitSystem;
            break;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info = {};
            if (read(signalFd.get(), &info, sizeof info) == sizeof info) {
                const int number = static_cast<int>(info.ssi_signo);
                if (number == SIGHUP) {
                    if (std::optional<RecordList> fresh = ReadLinesFile(options.file)) {
                        records = std::move(fresh);
                        view.Line("SIGHUP: reloaded " + file + ": " +
                                  std::to_string(records->size() / kRecordLines) + " records");
                        control.Reactivate(*records);
                        remoteSide.Changed();
                    } else {
                        view.Line("SIGHUP: cannot read project file " + file +
                                  "; the running schedule goes on");
                    }
                } else {
                    stopReason = SignalName(number);
                }
            }
        }
        if (stopReason.empty() && (fds[0].revents & POLLIN)) {
            // Ticks missed while the machine was busy are not made up: one pass
            // reads the clock once, as the window's tick does.
            std::uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t got =
                read(timerFd.get(), &expirations, sizeof expirations);
            if (control.RunPass() == kPassSwitched) remoteSide.Changed();
        }
        // Commands and status requests come after the tick's pass.
        if (stopReason.empty()) remoteSide.Serve(fds.data() + 2, fds.size() - 2);
        remoteSide.Flush();
        if (!view.Fatal().empty()) {
            err << kProgram << ": " << view.Fatal() << '\n';
            stopReason = "fatal error";
            status = kExitFatalRecord;
        }
    }

    // The relays go off (a fatal record has already switched them off) and the
    // port is released.
    if (status != kExitFatalRecord) control.BeginClose();
    remoteSide.Stop();
    control.FinishClose();
    view.Line("stopped (" + stopReason + "): relays off, port released");
    return status;
}

}  // namespace tav::run
