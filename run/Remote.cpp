#include "run/Remote.h"

#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>

#include "base/Hex.h"
#include "control/RelayControl.h"
#include "port/PortIO.h"
#include "preview/Preview.h"
#include "base/System.h"
#include "schedule/DateTime.h"
#include "schedule/Duration.h"
#include "schedule/RecordStep.h"
#include "schedule/Scheduler.h"

namespace tav::run {

namespace {

constexpr int kErr = 3;
constexpr int kWarning = 4;
constexpr int kInfo = 6;
// The link's events taken in one round of the poll loop; the rest wait for
// the next round, so a flood never delays a tick. The commands among them
// cost one write however many they are.
constexpr std::size_t kCommandsPerRound = 4096;
// How far the preview looks for the next switch: an hour pass by pass, then
// eight days by the records' own moments.
constexpr preview::Ms kNearSpan = 10 * 60'000;
// A pulsing record switches at every pass: the preview is then taken again at
// most this often.
constexpr auto kPreviewEvery = std::chrono::milliseconds(500);
constexpr preview::Ms kFarSpan = 8 * kMsPerDay;

// The ISO 8601 text of a local moment (milliseconds since 30 December 1899
// local time) with the offset the system's time zone has then.
std::string LocalIso(preview::Ms ms) {
    const std::optional<CivilDateTime> c = DecodeDateTime(preview::ClockValue(ms));
    if (!c) return {};
    std::tm tm = {};
    tm.tm_year = c->year - 1900;
    tm.tm_mon = c->month - 1;
    tm.tm_mday = c->day;
    tm.tm_hour = c->hour;
    tm.tm_min = c->minute;
    tm.tm_sec = c->second;
    tm.tm_isdst = -1;
    const long offset = UtcOffsetOf(tm);
    return remote::IsoTime(c->year, c->month, c->day, c->hour, c->minute, c->second, c->millisecond,
                           offset);
}

// The moment a record names for a switch the preview found at the pass
// `e.at`: its ON or OFF moment (in weekday mode that time of day on the
// pass's day) when it lies in the pass interval before `e.at`; otherwise the
// pass's own moment. It stays the same however the passes fall.
preview::Ms RecordMoment(const RecordList& work, const preview::RecordEvent& e, char separator) {
    const std::size_t first = e.record * kRecordLines;
    RecordReading reading;
    if (first + kRecordLines > work.size() || !ReadRecord(&work[first], separator, reading)) {
        return e.at;
    }
    double moment = e.kind == preview::RecordEvent::Kind::On ? reading.on : reading.off;
    if (reading.weekdayMode) {
        moment = std::floor(static_cast<double>(e.at) / kMillisecondsPerDay) + TimeOfDay(moment);
    }
    const preview::Ms ms = MillisecondsOfDateTime(moment);
    return ms <= e.at && ms > e.at - kPassIntervalMs ? ms : e.at;
}

bool Value(const std::vector<std::string>& args, std::size_t& i, std::string& value,
           std::string& error) {
    if (i + 1 >= args.size()) {
        error = "missing value after " + args[i];
        return false;
    }
    value = args[++i];
    return true;
}

}  // namespace

int ParseRemoteOption(const std::vector<std::string>& args, std::size_t& i, RemoteOptions& r,
                      Mode& mode, std::string& error) {
    const std::string& arg = args[i];
    struct Text {
        const char* name;
        std::string* value;
    };
    const Text texts[] = {{"--mqtt", &r.url},
                          {"--mqtt-user", &r.user},
                          {"--mqtt-password-file", &r.passwordFile},
                          {"--mqtt-ca", &r.caFile},
                          {"--mqtt-cert", &r.certFile},
                          {"--mqtt-key", &r.keyFile},
                          {"--mqtt-base", &r.base},
                          {"--mqtt-discovery", &r.discovery},
                          {"--mqtt-client-id", &r.clientId}};
    for (const Text& t : texts) {
        if (arg != t.name) continue;
        if (!Value(args, i, *t.value, error)) return -1;
        if (t.value->empty()) {
            error = std::string("empty value for ") + t.name;
            return -1;
        }
        if (t.value == &r.url) {
            remote::LinkOptions check;
            if (!remote::ParseBrokerUrl(r.url, check, error)) return -1;
        }
        if (t.value == &r.base && !remote::ValidBase(r.base, error)) return -1;
        if (t.value == &r.discovery && r.discovery != "off" &&
            !remote::ValidTopicPart(r.discovery, "the discovery prefix", error)) {
            return -1;
        }
        return 1;
    }
    if (arg == "--mqtt-password") {
        error =
            "--mqtt-password is not taken: a password on the command line can be seen by "
            "every user; give --mqtt-password-file FILE";
        return -1;
    }
    if (arg == "--mqtt-keepalive") {
        std::string value;
        if (!Value(args, i, value, error)) return -1;
        char* end = nullptr;
        const long seconds = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || seconds < 5 || seconds > 3600) {
            error = "bad value for --mqtt-keepalive: '" + value + "' (5 to 3600 seconds)";
            return -1;
        }
        r.keepalive = static_cast<int>(seconds);
        return 1;
    }
    if (arg == "--mqtt-clear") {
        r.clear = true;
        return 1;
    }
    if (arg == "--mode") {
        std::string value;
        if (!Value(args, i, value, error)) return -1;
        const std::optional<Mode> m = remote::ModeFromWord(value);
        if (!m) {
            error = "bad value for --mode: '" + value + "' (expected timer, manual or both)";
            return -1;
        }
        mode = *m;
        return 1;
    }
    return 0;
}

std::optional<bool> ParseAsk(const std::vector<std::string>& args, std::string& name,
                             std::string& request, std::string& error) {
    if (args.empty() || (args[0] != "--status" && args[0] != "--command")) return std::nullopt;
    if (args.size() < 2 || args[1].empty() || args[1].starts_with("-")) {
        error = "missing instance name after " + args[0];
        return false;
    }
    name = args[1];
    if (args[0] == "--status") {
        if (args.size() != 2) {
            error = "--status takes an instance name only";
            return false;
        }
        request = "status";
        return true;
    }
    request.clear();
    for (std::size_t i = 2; i < args.size(); ++i) request += (i > 2 ? " " : "") + args[i];
    if (const remote::Parsed parsed = remote::ParseWords(request); !parsed.command) {
        error = "bad command: " + parsed.refusal;
        return false;
    }
    return true;
}

std::string RemoteOptionsUsage() {
    return "  --mode timer|manual|both   which sources drive the relays (default timer);\n"
           "                     commands by MQTT or --command are taken in manual and both\n"
           "  --mqtt URL         publish to and take commands from the broker at\n"
           "                     mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS)\n"
           "  --mqtt-user NAME   the broker's user name\n"
           "  --mqtt-password-file FILE   the password, the first line of FILE\n"
           "  --mqtt-ca FILE     TLS: the CA certificate (default: the system's)\n"
           "  --mqtt-cert FILE   TLS: a client certificate, with --mqtt-key FILE\n"
           "  --mqtt-client-id ID   the client id (default: made from the machine, the\n"
           "                     instance and the user, so no two instances share one)\n"
           "  --mqtt-keepalive S seconds between keepalives (default 30)\n"
           "  --mqtt-base TOPIC  the topic base (default tav4100/NAME)\n"
           "  --mqtt-discovery PREFIX|off   Home Assistant discovery (default homeassistant)\n"
           "  --mqtt-clear       empty the instance's retained topics on the broker and exit\n";
}

std::string RemoteAskUsage(const std::string& program) {
    return "usage: " + program + " --status NAME\n" + "       " + program +
           " --command NAME relay N on|off|toggle\n" + "       " + program +
           " --command NAME relay N on-for DURATION\n" + "       " + program +
           " --command NAME all on|off\n" +
           "Asks the running instance NAME (the project file's name without .kmf) over its\n"
           "status socket: its byte, relays, records, mode, port, next switch and the last\n"
           "switches, or a manual command. on-for switches the relay on now and off after\n"
           "DURATION (such as 45s or 30m or 2h or 1h30m, from 1 s to 24 h); any later\n"
           "command for the relay cancels that.\n"
           "Exit status 0 when answered, 1 when refused or no such instance runs,\n"
           "2 bad arguments.";
}

std::optional<remote::LinkOptions> MakeLinkOptions(const RemoteOptions& r, const std::string& name,
                                                   std::string& why) {
    remote::LinkOptions o;
    if (!remote::ParseBrokerUrl(r.url, o, why)) return std::nullopt;
    if (!r.caFile.empty() || !r.certFile.empty() || !r.keyFile.empty()) {
        if (!o.tls) {
            why = "--mqtt-ca, --mqtt-cert and --mqtt-key need an mqtts:// broker";
            return std::nullopt;
        }
    }
    if (r.certFile.empty() != r.keyFile.empty()) {
        why = "--mqtt-cert and --mqtt-key go together";
        return std::nullopt;
    }
    o.caFile = r.caFile;
    o.certFile = r.certFile;
    o.keyFile = r.keyFile;
    o.user = r.user;
    if (!r.passwordFile.empty()) {
        std::string warning;
        o.password = remote::ReadPasswordFile(r.passwordFile, why, &warning);
        if (!o.password) return std::nullopt;
        // MQTT 5 would carry a password alone, but brokers take a password
        // only with the user it belongs to: said here, not at every connect.
        if (r.user.empty()) {
            why = "--mqtt-password-file needs --mqtt-user: a broker checks a password for a user";
            return std::nullopt;
        }
        if (!warning.empty()) o.warnings.push_back("MQTT: " + warning);
    }
    o.keepalive = r.keepalive;
    o.base = r.base.empty() ? remote::DefaultBase(name) : r.base;
    if (!remote::ValidBase(o.base, why)) return std::nullopt;
    o.discoveryPrefix = r.discovery == "off" ? "" : r.discovery;
    if (!o.discoveryPrefix.empty() &&
        !remote::ValidTopicPart(o.discoveryPrefix, "the discovery prefix", why)) {
        return std::nullopt;
    }
    o.device = {name, TAV_VERSION, remote::DeviceId(MachineId(), name), true};
    o.clientId = r.clientId.empty() ? remote::ClientId(o.device.id, UserNumber()) : r.clientId;
    return o;
}

RemoteSide::RemoteSide(std::string name, int lpt, bool simulated, char separator,
                       TRelayControl& control, TPortIO& port, Clock& clock, Log log)
    : name_(std::move(name)),
      lpt_(lpt),
      simulated_(simulated),
      separator_(separator),
      control_(control),
      port_(port),
      clock_(clock),
      log_(std::move(log)),
      history_(clock.Now()) {
    control_.KeepHistory(&history_);
}

// The controller writes at the stop, after this side is gone: it keeps no
// pointer to a history that is no more.
RemoteSide::~RemoteSide() {
    control_.KeepHistory(nullptr);
}

bool RemoteSide::Start(const RemoteOptions& options, std::string& why) {
    status_ = std::make_unique<remote::StatusServer>(
        [this](std::string_view line) { return Answer(line); },
        [this](const std::string& line) { log_(kWarning, line); });
    std::string statusWhy;
#ifdef _WIN32
    const bool opened = status_->Open(name_, statusWhy);
#else
    const bool opened = status_->Open(
        remote::ServerSocketPath(name_, remote::Folders::FromEnvironment()), statusWhy);
#endif
    if (!opened) {
        // The schedule runs without it.
        log_(kWarning, statusWhy + "; --status and --command cannot reach this instance");
        status_.reset();
    }
    if (options.url.empty()) return true;
#ifndef _WIN32
    // A TLS write to a broker that has gone must fail, not end the runner.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::optional<remote::LinkOptions> link = MakeLinkOptions(options, name_, why);
    if (!link) return false;
    for (const std::string& warning : link->warnings) log_(kWarning, warning);
    link->device.relayNames = snapshot_.names;
    // In Timer mode the relays take no command: shown, not offered as switches.
    link->device.commands = control_.CurrentMode() != Mode::Timer;
    if (link->password && !link->tls && !remote::IsLoopbackHost(link->host)) {
        log_(kWarning, "MQTT: the password goes to " + link->host +
                           " over plain TCP, readable on the way; use mqtts:// for a broker "
                           "that is not on this machine");
    }
    log_(kInfo, "MQTT: broker " + options.url + ", topics under " + link->base +
                    (link->discoveryPrefix.empty() ? ", no discovery"
                                                   : ", discovery under " + link->discoveryPrefix));
    link_ = std::make_unique<remote::MqttLink>(std::move(*link));
    return link_->Start(why);
}

#ifdef _WIN32

std::vector<void*> RemoteSide::WaitHandles() const {
    std::vector<void*> handles;
    if (link_) handles.push_back(link_->EventHandle());
    if (status_) handles.push_back(status_->WaitHandle());
    return handles;
}

void RemoteSide::ServeWaiting() {
    if (link_) ServeLink();
    if (status_) status_->Serve();
}

#else

void RemoteSide::AddTo(std::vector<pollfd>& fds) const {
    if (link_) fds.push_back({link_->EventFd(), POLLIN, 0});
    const std::size_t before = fds.size();
    if (status_) status_->AddTo(fds);
    const_cast<RemoteSide*>(this)->statusFds_ = fds.size() - before;
}

void RemoteSide::Serve(const pollfd* fds, std::size_t count) {
    std::size_t at = 0;
    if (link_ && count > 0) {
        if (fds[0].revents & POLLIN) ServeLink();
        at = 1;
    }
    if (status_ && count >= at + statusFds_) status_->Serve(fds + at, statusFds_);
}

#endif

void RemoteSide::ServeLink() {
    std::vector<remote::MqttLink::Event> events = link_->TakeEvents(kCommandsPerRound);
    std::vector<remote::MqttLink::Event> waiting;
    // Commands that waited together (a backlog after an outage) are folded
    // into one write: the last word on each relay wins.
    const auto run = [&] {
        if (waiting.empty()) return;
        if (waiting.size() == 1) {
            const remote::MqttLink::Event& e = waiting.front();
            const CommandAnswer answer = Execute(e.command);
            if (!answer.Taken()) {
                link_->PublishError(remote::CommandText(e.command) + " from " + e.text + ": " +
                                    answer.text);
            }
        } else {
            std::vector<remote::Command> commands;
            for (const auto& e : waiting) commands.push_back(e.command);
            const CommandAnswer answer = ExecuteBacklog(commands);
            if (!answer.Taken()) {
                for (const auto& e : waiting) {
                    link_->PublishError(remote::CommandText(e.command) + " from " + e.text + ": " +
                                        answer.text);
                }
            }
        }
        waiting.clear();
    };
    for (remote::MqttLink::Event& e : events) {
        if (e.kind == remote::MqttLink::Event::Kind::Command) {
            waiting.push_back(std::move(e));
            continue;
        }
        run();
        log_(static_cast<int>(e.level), e.text);
    }
    run();
}

CommandAnswer RemoteSide::Outcome(const ManualOutcome& outcome, const std::string& what) {
    switch (outcome.kind) {
        case ManualOutcomeKind::Written:
        case ManualOutcomeKind::NotWritten:
            // The preview follows within kPreviewEvery: a flood of commands
            // does not take one each.
            previewDirty_ = true;
            if (outcome.kind == ManualOutcomeKind::NotWritten) {
                const std::optional<PortFault> fault = port_.WriteFault();
                const std::string why = fault ? fault->text : "the port does not take writes";
                log_(kErr, "command " + what + " did not reach the port: " + why);
                return {CommandAnswer::Kind::NotWritten,
                        "error: " + what + " did not reach the port: " + why};
            }
            log_(kInfo, "command " + what);
            return {CommandAnswer::Kind::Taken,
                    "ok: " + what + ", byte " + ByteText(outcome.portOut)};
        case ManualOutcomeKind::NoSuchRelay:
            return {CommandAnswer::Kind::BadRequest, "error: " + what + ": there is no such relay"};
        case ManualOutcomeKind::RefusedInactive:
        case ManualOutcomeKind::RefusedTimerMode:
            break;
    }
    const std::string reason =
        outcome.kind == ManualOutcomeKind::RefusedInactive
            ? "refused: the schedule is not active"
            : "refused: " + remote::ModeWord(control_.CurrentMode()) +
                  " mode takes no manual output (run with --mode manual or --mode both)";
    log_(kWarning, "command " + what + " " + reason);
    return {CommandAnswer::Kind::Refused, reason};
}

CommandAnswer RemoteSide::ExecuteBacklog(const std::vector<remote::Command>& commands) {
    const std::string what =
        std::to_string(commands.size()) + " commands that waited together, folded into one write";
    const std::uint8_t wanted =
        remote::ApplyAll(commands, static_cast<std::uint8_t>(control_.PortOut() & 0xFF));
    const ManualOutcome outcome = control_.SetOutput(wanted, SwitchReason::Remote);
    if (outcome.Acted()) CommandsTaken(commands, std::chrono::steady_clock::now());
    return Outcome(outcome, what);
}

CommandAnswer RemoteSide::Execute(const remote::Command& command) {
    const std::string what = remote::CommandText(command);
    ManualOutcome outcome{ManualOutcomeKind::NoSuchRelay, 0};
    switch (command.kind) {
        case remote::Command::Kind::AllOn:
            outcome = control_.SetAll(SwitchReason::Remote);
            break;
        case remote::Command::Kind::AllOff:
            outcome = control_.ClearAll(SwitchReason::Remote);
            break;
        default:
            outcome = control_.SetOutput(
                remote::Apply(command, static_cast<std::uint8_t>(control_.PortOut() & 0xFF)),
                SwitchReason::Remote);
            break;
    }
    if (outcome.Acted()) CommandsTaken({command}, std::chrono::steady_clock::now());
    return Outcome(outcome, what);
}

void RemoteSide::CommandsTaken(const std::vector<remote::Command>& commands,
                               std::chrono::steady_clock::time_point now) {
    for (const remote::Command& command : commands) onFor_.Taken(command, now);
    ShowOffTimes(now);
    Changed();
}

void RemoteSide::ShowOffTimes(std::chrono::steady_clock::time_point now) {
    const DateTime wall = clock_.Now();
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        std::string& text = snapshot_.offAt[static_cast<std::size_t>(relay - 1)];
        text.clear();
        const std::optional<OnForTimers::Timer>& timer = onFor_.Of(relay);
        if (!timer) continue;
        // The monotonic clock counts the time; the wall clock only names it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timer->end - now);
        if (const std::optional<DateTime> end = DateTimeAfter(wall, left)) {
            if (const std::optional<CivilDateTime> c = DecodeDateTime(*end)) {
                text = CivilText(*c, false);
            }
        }
        if (text.empty())
            text = "in " + DurationText(std::chrono::duration_cast<std::chrono::seconds>(left));
    }
}

void RemoteSide::Tick(std::chrono::steady_clock::time_point now) {
    const std::vector<OnForTimers::Ended> ended = onFor_.Due(now);
    if (ended.empty()) return;
    for (const OnForTimers::Ended& e : ended) {
        const std::string what = remote::RelayLabel(e.relay, snapshot_.names) + " OFF (on-for " +
                                 DurationText(e.duration) + " ended)";
        Outcome(control_.SetRelay(e.relay, false, SwitchReason::Remote), what);
    }
    ShowOffTimes(now);
    Changed();
}

std::string RemoteSide::Answer(std::string_view line) {
    if (line == "status") {
        forcePreview_ = previewDirty_;
        Flush();
        history_.DropBefore(clock_.Now());
        return remote::StatusText(name_, snapshot_, lpt_, simulated_) +
               remote::SwitchedText(history_.Entries(), snapshot_.names, remote::kStatusSwitches);
    }
    const remote::Parsed parsed = remote::ParseWords(line);
    if (!parsed.command) return "error: " + parsed.refusal + "\n";
    const CommandAnswer answer = Execute(*parsed.command);
    Flush();
    return answer.text + "\n";
}

void RemoteSide::Written(std::uint8_t byte) {
    std::optional<PortFault> fault = port_.WriteFault();
    if (!fault) fault = port_.SelectedUnavailable();
    if (fault) {
        // The relays keep what the port last took.
        snapshot_.portFault = fault->text.empty() ? "the port does not take writes" : fault->text;
    } else {
        snapshot_.portFault.clear();
        if (!snapshot_.written || snapshot_.byte != byte) previewDirty_ = true;
        snapshot_.written = true;
        snapshot_.byte = byte;
    }
}

void RemoteSide::ComputePreview() {
    ComputeScheduleNext();
    // A relay on for a while goes off at its time, when that comes first.
    const std::optional<int> relay = onFor_.First();
    if (!relay) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        onFor_.Of(*relay)->end - std::chrono::steady_clock::now());
    const auto end = MillisecondsOfDateTime(clock_.Now()) + std::max<std::int64_t>(left.count(), 0);
    if (!snapshot_.next || end < nextAt_) {
        snapshot_.next = remote::NextSwitch{LocalIso(end), *relay, false};
        nextAt_ = end;
    }
}

void RemoteSide::ComputeScheduleNext() {
    previewDirty_ = false;
    snapshot_.next.reset();
    snapshot_.holder.fill(-1);
    if (!control_.Active() || control_.WorkList().empty()) return;
    const auto now = MillisecondsOfDateTime(clock_.Now());
    const std::int32_t portOut = control_.PortOut();
    preview::Options near;
    near.collectSwitches = true;
    near.collectEvents = true;
    near.separator = separator_;
    preview::Result first =
        preview::Run(control_.WorkList(), portOut, {now, now + kNearSpan, kPassIntervalMs}, near);
    for (int k = 0; k < kRelayCount; ++k) {
        const auto& lane = first.lanes[static_cast<std::size_t>(k)];
        if (!lane.empty() && lane.front().begin == now) {
            snapshot_.holder[static_cast<std::size_t>(k)] = static_cast<int>(lane.front().record);
        }
    }
    // The first pass at `now` does what the next tick does; a switch there is
    // the one about to happen.
    std::int32_t before = portOut;
    for (const preview::Switch& s : first.switches) {
        const std::int32_t changed = (before ^ s.portOut) & 0xFF;
        before = s.portOut;
        if (changed == 0) continue;
        int relay = 0;
        while (((changed >> relay) & 1) == 0) ++relay;
        const bool on = ((s.portOut >> relay) & 1) != 0;
        preview::Ms at = s.at;
        for (const preview::RecordEvent& e : first.events) {
            if (e.at == s.at && e.relay == relay + 1 &&
                (e.kind == preview::RecordEvent::Kind::On) == on) {
                at = RecordMoment(control_.WorkList(), e, separator_);
                break;
            }
        }
        snapshot_.next = remote::NextSwitch{LocalIso(at), relay + 1, on};
        nextAt_ = at;
        return;
    }
    if (first.invalidAt) return;
    preview::Options far;
    far.collectSwitches = false;
    far.collectEvents = true;
    far.separator = separator_;
    const preview::Result later =
        preview::Run(std::move(first.workList), first.portOut,
                     {now + kNearSpan, now + kFarSpan, kPassIntervalMs}, far);
    if (!later.events.empty()) {
        const preview::RecordEvent& e = later.events.front();
        nextAt_ = RecordMoment(control_.WorkList(), e, separator_);
        snapshot_.next = remote::NextSwitch{LocalIso(nextAt_), e.relay,
                                            e.kind == preview::RecordEvent::Kind::On};
    }
}

void RemoteSide::Flush() {
    snapshot_.mode = control_.CurrentMode();
    snapshot_.active = control_.Active();
    // The link publishes only what differs from what it had: the byte goes
    // out before the preview is taken.
    if (link_) link_->Publish(snapshot_);
    const auto now = std::chrono::steady_clock::now();
    if (previewDirty_ && (forcePreview_ || now - lastPreview_ >= kPreviewEvery)) {
        ComputePreview();
        lastPreview_ = now;
        forcePreview_ = false;
        if (link_) link_->Publish(snapshot_);
    }
}

void RemoteSide::Stop() {
    previewDirty_ = forcePreview_ = true;
    Flush();
    if (link_) link_->Stop(std::chrono::milliseconds(2000));
}

}  // namespace tav::run
