#pragma once
// The remote interface's rules as pure functions: the topics under an
// instance's base, the commands and the reasons one is refused, the state
// payloads, the Home Assistant discovery documents and the times they carry.
// Shared by the MQTT link and the status socket.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/SwitchHistory.h"
#include "names/RelayNames.h"
#include "schedule/Mode.h"
#include "schedule/RecordList.h"

namespace tav::remote {

// A command's payload is one short word; anything longer is refused unread.
inline constexpr std::size_t kMaxPayload = 16;
// A status socket request is one line of at most this many bytes.
inline constexpr std::size_t kMaxRequestLine = 256;

// A manual command: relay N on, off or toggle, on for a while (on now, off
// after `duration`), or every relay on or off.
struct Command {
    enum class Kind { RelayOn, RelayOff, RelayToggle, RelayOnFor, AllOn, AllOff };
    Kind kind = Kind::RelayOn;
    int relay = 0;                     // 1..8 for the relay commands, 0 for the all commands
    std::chrono::seconds duration{0};  // RelayOnFor only
    friend bool operator==(const Command&, const Command&) = default;
};

// A command, or the reason none could be read.
struct Parsed {
    std::optional<Command> command;
    std::string refusal;
};

// The output byte wanted after `command` from `portOut`.
std::uint8_t Apply(const Command& command, std::uint8_t portOut);
// The byte wanted after all of `commands`, in order: the last word on each
// relay wins (a backlog folded into one write).
std::uint8_t ApplyAll(const std::vector<Command>& commands, std::uint8_t portOut);
// "relay 3 ON", "relay 3 ON for 30m", "all OFF".
std::string CommandText(const Command& command);

// A message that arrived on `topic` with `payload`: relay/N/set with ON, OFF,
// TOGGLE or "ON-FOR 30m" (a duration as ParseDuration reads it), all/set
// with ON or OFF (the words in any case).
Parsed ParseTopicCommand(std::string_view base, std::string_view topic, std::string_view payload);
// The words of the status command: "relay 3 on|off|toggle",
// "relay 3 on-for 30m", "all on|off".
Parsed ParseWords(std::string_view words);

// How the runner's texts name relay `relay`: "relay 3 (Pump)", or "relay 3"
// when it has no name (RelayText in lower case).
std::string RelayLabel(int relay, const RelayNames& names);

// The base topic of an instance when none is given: tav4100/NAME.
std::string DefaultBase(std::string_view name);
// Whether `base` can be a topic base (ValidTopicPart). On false `why` says why.
bool ValidBase(std::string_view base, std::string& why);
// `text` with letters, digits and '-' kept and every other byte written as
// '_' and two hex digits: two different texts never give the same id, and the
// id holds only what client ids and discovery node ids may hold.
std::string EscapeId(std::string_view text);
// The id of an instance on a broker shared by many machines: the machine's
// id (/etc/machine-id, passed in) and the instance's name, both escaped and
// joined by "__" (which neither can hold). The discovery node, the device's
// identifier and the entities' unique ids are made from it.
std::string DeviceId(std::string_view machineId, std::string_view name);
// The client id of that instance run by the user `uid`: two copies of one
// project on one machine (root and a user) never take each other's
// connection.
std::string ClientId(std::string_view deviceId, unsigned long uid);
// Whether `topic` can be the discovery prefix or the base: not empty, no
// wildcard, no NUL, no leading or trailing slash. On false `why` says why,
// naming `what`.
bool ValidTopicPart(std::string_view topic, std::string_view what, std::string& why);

// The next switching moment the preview engine sees.
struct NextSwitch {
    std::string time;  // ISO 8601 with offset
    int relay = 0;     // 1..8
    bool on = false;
    friend bool operator==(const NextSwitch&, const NextSwitch&) = default;
};

// What the instance shows to the outside.
struct Snapshot {
    bool written = false;  // a byte has reached the port since the start
    std::uint8_t byte = 0;
    Mode mode = Mode::Timer;
    bool active = false;
    std::string portFault;  // empty when the port is fine
    std::optional<NextSwitch> next;
    std::array<int, kRelayCount> holder{-1, -1, -1, -1, -1, -1, -1, -1};  // record or -1
    // The local time a relay switched on for a while goes off
    // ("2027-01-01 22:30:00"); empty for the others.
    std::array<std::string, kRelayCount> offAt{};
    RelayNames names{};
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// One message to publish.
struct Message {
    std::string topic;
    std::string payload;
    bool retain = true;
    friend bool operator==(const Message&, const Message&) = default;
};

std::string ModeWord(Mode mode);  // "timer", "manual", "both"
std::optional<Mode> ModeFromWord(std::string_view word);
std::string NextJson(const std::optional<NextSwitch>& next);

// The state topics and their payloads. The relays and the byte appear only
// after a byte reached the port.
std::vector<Message> StateMessages(std::string_view base, const Snapshot& snapshot);
// Only the messages whose payload differs from `before`'s (all of them when
// `before` is nullopt).
std::vector<Message> ChangedMessages(std::string_view base, const std::optional<Snapshot>& before,
                                     const Snapshot& after);

struct DeviceInfo {
    std::string name;     // the instance's name
    std::string version;  // the program's version
    std::string id;       // DeviceId
    // The relays take commands (Manual and Both mode): switches; otherwise
    // binary sensors that only show them.
    bool commands = true;
    // The relays' entities are named "Relay 3 (Pump)" (RelayText).
    RelayNames relayNames{};
};

// The retained discovery documents: eight switches (binary sensors when the
// relays take no command), the next switch's timestamp sensor and the port's
// problem binary sensor (diagnostic); then empty retained payloads on the
// relays' topics of the other kind, so a change of mode leaves no ghost.
std::vector<Message> DiscoveryMessages(std::string_view prefix, std::string_view base,
                                       const DeviceInfo& device);
// Empty retained payloads on the discovery topics an earlier version of the
// program announced for `base` (its node was the base with every character
// outside [A-Za-z0-9_-] turned into '_'), so an upgrade leaves no ghost
// device. The instance that announces the base clears them.
std::vector<Message> FormerDiscoveryClears(std::string_view prefix, std::string_view base);
// The topic that names the client that announces a base, and the topics
// commands come on.
std::string OwnerTopic(std::string_view base);
std::vector<std::string> CommandTopics(std::string_view base);
// Empty retained payloads for every discovery, state and command topic an
// instance `deviceId` leaves behind (`prefix` empty: no discovery topics).
std::vector<Message> ClearMessages(std::string_view prefix, std::string_view base,
                                   std::string_view deviceId);

// "2026-12-21T07:05:00.000+01:00": a local civil time and its offset from
// UTC in seconds.
std::string IsoTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                    long offsetSeconds);

// A JSON string literal of `text`, quotes included.
std::string JsonString(std::string_view text);

// The status socket's answer to "status".
std::string StatusText(std::string_view name, const Snapshot& snapshot, int lpt, bool simulated);

// How many of the last switches the status shows.
inline constexpr std::size_t kStatusSwitches = 10;

// The last `count` of `entries` (oldest first), one line each, oldest first:
// "switched 2027-01-01 22:30:00 relay 3 (Pump) ON, remote command"; "switched
// nothing yet" when there are none.
std::string SwitchedText(const std::deque<SwitchEntry>& entries, const RelayNames& names,
                         std::size_t count);

}  // namespace tav::remote
