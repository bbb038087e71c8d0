#pragma once
// The runner's remote interface: its options (MQTT and the status socket's
// commands), and the part of the running instance that shows its state to the
// outside and takes manual commands from there. It runs in the runner's
// thread, served from the poll loop; the network work is the MQTT link's own.

#ifndef _WIN32
#include <poll.h>
#endif

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/MqttLink.h"
#ifdef _WIN32
#include "remote/StatusPipe.h"
#else
#include "remote/StatusSocket.h"
#endif
#include "remote/Topics.h"
#include "run/OnFor.h"
#include "schedule/Clock.h"
#include "schedule/Mode.h"

namespace tav {
class TRelayControl;
class TPortIO;
struct ManualOutcome;
}  // namespace tav

namespace tav::run {

struct RemoteOptions {
    std::string url;  // empty: no MQTT
    std::string user;
    std::string passwordFile;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string base;                         // empty: tav4100/NAME
    std::string discovery = "homeassistant";  // "off": none
    std::string clientId;
    int keepalive = 30;
    bool clear = false;  // --mqtt-clear
};

// Takes the option at args[i] (and its value) when it is one of the remote
// options or --mode: 1 when taken (i moved to its value), 0 when it is none
// of them, -1 with `error` when its value is bad.
int ParseRemoteOption(const std::vector<std::string>& args, std::size_t& i, RemoteOptions& remote,
                      Mode& mode, std::string& error);
// --status NAME or --command NAME WORDS as the whole command line: nullopt
// when it is neither; true with the instance's name and the request line;
// false with `error`.
std::optional<bool> ParseAsk(const std::vector<std::string>& args, std::string& name,
                             std::string& request, std::string& error);
// The usage lines of those options, and those of --status and --command.
std::string RemoteOptionsUsage();
std::string RemoteAskUsage(const std::string& program);
// The link's options from the runner's, with the password read from its
// file; nullopt with the reason.
std::optional<remote::LinkOptions> MakeLinkOptions(const RemoteOptions& options,
                                                   const std::string& name, std::string& why);

// What a remote command came to, and its words ("ok: relay 3 ON, byte
// 0x04", "refused: ...", "error: ..."), made in one place (RemoteSide).
struct CommandAnswer {
    enum class Kind {
        Taken,       // the byte reached the port
        NotWritten,  // the byte was sent but did not reach the port
        Refused,     // nothing done: not active, or Timer mode
        BadRequest,  // not a command
    };
    Kind kind = Kind::BadRequest;
    std::string text;
    bool Taken() const { return kind == Kind::Taken; }
};

// The instance as the outside sees it.
class RemoteSide {
public:
    // `log(level, line)` writes a log line (level: the syslog priority).
    using Log = std::function<void(int level, const std::string& line)>;

    RemoteSide(std::string name, int lpt, bool simulated, char separator, TRelayControl& control,
               TPortIO& port, Clock& clock, Log log);
    ~RemoteSide();

    // Opens the status socket and, when configured, starts the MQTT link.
    // False with the reason when the options cannot be used.
    bool Start(const RemoteOptions& options, std::string& why);
#ifdef _WIN32
    // The event handles the loop waits on (the MQTT link's events, the status
    // pipe's requests), and serving whichever is set.
    std::vector<void*> WaitHandles() const;
    void ServeWaiting();
#else
    // The descriptors for the poll loop, and serving them after poll.
    void AddTo(std::vector<pollfd>& fds) const;
    void Serve(const pollfd* fds, std::size_t count);
#endif

    // A byte went to the port (after the write).
    void Written(std::uint8_t byte);
    // The port cannot be had yet (missing, busy): `reason` is shown as the
    // port's fault until a byte reaches it.
    void PortWaiting(const std::string& reason) {
        snapshot_.portFault = reason;
    }
    // The relays' names, before Start.
    void SetNames(const RelayNames& names) {
        snapshot_.names = names;
    }
    // A tick at `now` on the monotonic clock: the relays switched on for a
    // while whose time is up go off, through the commands' write.
    void Tick(std::chrono::steady_clock::time_point now);
    // A reloaded project's decimal separator.
    void SetSeparator(char separator) {
        separator_ = separator;
    }
    // The schedule was read afresh or the relays may have changed.
    void Changed() {
        previewDirty_ = forcePreview_ = true;
    }
    // Publishes what changed since the last call.
    void Flush();
    // After the relays went off on an orderly stop: the last state, then
    // offline.
    void Stop();

    const remote::Snapshot& Current() const {
        return snapshot_;
    }
    CommandAnswer Execute(const remote::Command& command);
    // Commands that waited together, in one write of the byte they leave.
    CommandAnswer ExecuteBacklog(const std::vector<remote::Command>& commands);

private:
    // The link's waiting events: its log lines, and its commands, those that
    // waited together folded into one write.
    void ServeLink();
    // The answer to a command `what` that the controller's rule came to
    // `outcome` for.
    CommandAnswer Outcome(const ManualOutcome& outcome, const std::string& what);
    std::string Answer(std::string_view line);
    void ComputePreview();
    void ComputeScheduleNext();
    // The commands carried out at `now`, for the relays on for a while.
    void CommandsTaken(const std::vector<remote::Command>& commands,
                       std::chrono::steady_clock::time_point now);
    // The local times the relays on for a while go off, for the status.
    void ShowOffTimes(std::chrono::steady_clock::time_point now);

    std::string name_;
    int lpt_;
    bool simulated_;
    char separator_;
    TRelayControl& control_;
    TPortIO& port_;
    Clock& clock_;
    Log log_;
    remote::Snapshot snapshot_;
    bool previewDirty_ = true;
    bool forcePreview_ = true;
    std::chrono::steady_clock::time_point lastPreview_{};
    OnForTimers onFor_;
    // What reached the port, relay by relay, and why: the last day, in memory.
    SwitchHistory history_;
    // The local moment (ms) of snapshot_.next, when it has one.
    std::int64_t nextAt_ = 0;
    std::unique_ptr<remote::StatusServer> status_;
    std::unique_ptr<remote::MqttLink> link_;
    std::size_t statusFds_ = 0;
};

}  // namespace tav::run
