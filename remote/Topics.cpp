#include "remote/Topics.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "base/Hex.h"
#include "schedule/Duration.h"

namespace tav::remote {

namespace {

std::string Upper(std::string_view text) {
    std::string up(text);
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return up;
}

Parsed Refuse(std::string why) {
    return Parsed{std::nullopt, std::move(why)};
}

// The word of a relay or all command; nullopt when it is none of them.
std::optional<Command::Kind> RelayWord(std::string_view word) {
    const std::string up = Upper(word);
    if (up == "ON") return Command::Kind::RelayOn;
    if (up == "OFF") return Command::Kind::RelayOff;
    if (up == "TOGGLE") return Command::Kind::RelayToggle;
    return std::nullopt;
}

std::optional<Command::Kind> AllWord(std::string_view word) {
    const std::string up = Upper(word);
    if (up == "ON") return Command::Kind::AllOn;
    if (up == "OFF") return Command::Kind::AllOff;
    return std::nullopt;
}

// "3" gives 3; anything but one digit 1..8 gives a reason.
std::optional<int> RelayNumber(std::string_view text, std::string& why) {
    if (text.size() == 1 && text[0] >= '1' && text[0] <= '0' + kRelayCount) return text[0] - '0';
    why = "no relay '" + std::string(text.substr(0, kMaxPayload)) + "' (relays are 1 to 8)";
    return std::nullopt;
}

std::string Printable(std::string_view text) {
    std::string shown;
    for (const char c : text.substr(0, kMaxPayload)) {
        shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return shown;
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// On for a while: the duration as people type it ("30m").
Parsed OnFor(int relay, std::string_view duration) {
    const ParsedDuration parsed = ParseDuration(duration);
    if (!parsed.duration) {
        return Refuse("on-for: " + DurationFaultText(*parsed.fault, Printable(duration)));
    }
    return Parsed{Command{Command::Kind::RelayOnFor, relay, *parsed.duration}, {}};
}

std::string RelayTopic(std::string_view base, int relay) {
    return std::string(base) + "/relay/" + std::to_string(relay);
}

}  // namespace

std::uint8_t Apply(const Command& command, std::uint8_t portOut) {
    const auto bit = static_cast<std::uint8_t>(command.relay >= 1 ? 1u << (command.relay - 1) : 0u);
    switch (command.kind) {
        case Command::Kind::RelayOn:
        case Command::Kind::RelayOnFor:
            return static_cast<std::uint8_t>(portOut | bit);
        case Command::Kind::RelayOff:
            return static_cast<std::uint8_t>(portOut & ~bit);
        case Command::Kind::RelayToggle:
            return static_cast<std::uint8_t>(portOut ^ bit);
        case Command::Kind::AllOn:
            return 0xFF;
        case Command::Kind::AllOff:
            return 0x00;
    }
    return portOut;
}

std::uint8_t ApplyAll(const std::vector<Command>& commands, std::uint8_t portOut) {
    for (const Command& c : commands) portOut = Apply(c, portOut);
    return portOut;
}

std::string CommandText(const Command& command) {
    switch (command.kind) {
        case Command::Kind::RelayOn:
            return "relay " + std::to_string(command.relay) + " ON";
        case Command::Kind::RelayOff:
            return "relay " + std::to_string(command.relay) + " OFF";
        case Command::Kind::RelayToggle:
            return "relay " + std::to_string(command.relay) + " TOGGLE";
        case Command::Kind::RelayOnFor:
            return "relay " + std::to_string(command.relay) + " ON for " +
                   DurationText(command.duration);
        case Command::Kind::AllOn:
            return "all ON";
        case Command::Kind::AllOff:
            return "all OFF";
    }
    return "?";
}

Parsed ParseTopicCommand(std::string_view base, std::string_view topic, std::string_view payload) {
    const std::string prefix = std::string(base) + "/";
    if (!topic.starts_with(prefix)) return Refuse("not a topic of this instance");
    const std::string_view rest = topic.substr(prefix.size());
    if (payload.size() > kMaxPayload) {
        return Refuse("payload of " + std::to_string(payload.size()) + " bytes is too long (" +
                      std::to_string(kMaxPayload) + " at most)");
    }
    if (rest == "all/set") {
        if (const auto kind = AllWord(payload)) return Parsed{Command{*kind, 0}, {}};
        return Refuse("payload '" + Printable(payload) + "' is not ON or OFF");
    }
    if (rest.starts_with("relay/") && rest.ends_with("/set")) {
        const std::string_view number = rest.substr(6, rest.size() - 6 - 4);
        std::string why;
        const std::optional<int> relay = RelayNumber(number, why);
        if (!relay) return Refuse(why);
        if (const auto kind = RelayWord(payload)) return Parsed{Command{*kind, *relay}, {}};
        const std::vector<std::string_view> words = Words(payload);
        if (words.size() == 2 && Upper(words[0]) == "ON-FOR") return OnFor(*relay, words[1]);
        return Refuse("payload '" + Printable(payload) +
                      "' is not ON, OFF or TOGGLE, nor ON-FOR and a duration (ON-FOR 30m)");
    }
    return Refuse("unknown command topic '" + Printable(rest) + "'");
}

Parsed ParseWords(std::string_view text) {
    const std::vector<std::string_view> words = Words(text);
    if (words.empty()) return Refuse("no command given");
    const std::string what = Upper(words[0]);
    if (what == "RELAY") {
        const bool onFor = words.size() == 4 && Upper(words[2]) == "ON-FOR";
        if (words.size() != 3 && !onFor) {
            return Refuse("expected: relay N on|off|toggle or relay N on-for DURATION");
        }
        std::string why;
        const std::optional<int> relay = RelayNumber(words[1], why);
        if (!relay) return Refuse(why);
        if (onFor) return OnFor(*relay, words[3]);
        if (Upper(words[2]) == "ON-FOR") return Refuse("expected: relay N on-for DURATION (30m)");
        if (const auto kind = RelayWord(words[2])) return Parsed{Command{*kind, *relay}, {}};
        return Refuse("'" + Printable(words[2]) + "' is not on, off, toggle or on-for");
    }
    if (what == "ALL") {
        if (words.size() != 2) return Refuse("expected: all on|off");
        if (const auto kind = AllWord(words[1])) return Parsed{Command{*kind, 0}, {}};
        return Refuse("'" + Printable(words[1]) + "' is not on or off");
    }
    return Refuse("unknown command '" + Printable(words[0]) + "'");
}

std::string RelayLabel(int relay, const RelayNames& names) {
    std::string text = RelayText(relay, names);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string DefaultBase(std::string_view name) {
    return "tav4100/" + std::string(name);
}

bool ValidTopicPart(std::string_view topic, std::string_view what, std::string& why) {
    const std::string w(what);
    if (topic.empty()) {
        why = w + " is empty";
    } else if (topic.find_first_of("+#") != std::string_view::npos) {
        why = w + " '" + std::string(topic) + "' holds an MQTT wildcard (+ or #)";
    } else if (topic.find('\0') != std::string_view::npos) {
        why = w + " holds a NUL";
    } else if (topic.front() == '/' || topic.back() == '/') {
        why = w + " '" + std::string(topic) + "' starts or ends with /";
    } else {
        return true;
    }
    return false;
}

bool ValidBase(std::string_view base, std::string& why) {
    return ValidTopicPart(base, "the topic base", why);
}

std::string EscapeId(std::string_view text) {
    std::string id;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) && u < 0x80) {
            id += c;
        } else if (c == '-') {
            id += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "_%02X", static_cast<unsigned>(u));
            id += hex;
        }
    }
    return id;
}

std::string DeviceId(std::string_view machineId, std::string_view name) {
    return EscapeId(machineId) + "__" + EscapeId(name);
}

std::string ClientId(std::string_view deviceId, unsigned long uid) {
    return "tav4100-" + std::string(deviceId) + "-u" + std::to_string(uid);
}

std::string OwnerTopic(std::string_view base) {
    return std::string(base) + "/owner";
}

std::vector<std::string> CommandTopics(std::string_view base) {
    std::vector<std::string> topics;
    for (int relay = 1; relay <= kRelayCount; ++relay)
        topics.push_back(RelayTopic(base, relay) + "/set");
    topics.push_back(std::string(base) + "/all/set");
    return topics;
}

std::string ModeWord(Mode mode) {
    switch (mode) {
        case Mode::Manual:
            return "manual";
        case Mode::Timer:
            return "timer";
        case Mode::Both:
        case Mode::None:
            break;
    }
    return "both";
}

std::optional<Mode> ModeFromWord(std::string_view word) {
    if (word == "timer") return Mode::Timer;
    if (word == "manual") return Mode::Manual;
    if (word == "both") return Mode::Both;
    return std::nullopt;
}

std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                json += "\\\"";
                break;
            case '\\':
                json += "\\\\";
                break;
            case '\n':
                json += "\\n";
                break;
            case '\t':
                json += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    json += escaped;
                } else {
                    json += c;
                }
        }
    }
    return json + "\"";
}

std::string NextJson(const std::optional<NextSwitch>& next) {
    if (!next) return R"({"time":null,"relay":null,"state":null})";
    return "{\"time\":" + JsonString(next->time) + ",\"relay\":" + std::to_string(next->relay) +
           ",\"state\":\"" + (next->on ? "ON" : "OFF") + "\"}";
}

std::vector<Message> StateMessages(std::string_view base, const Snapshot& s) {
    const std::string b(base);
    std::vector<Message> messages;
    if (s.written) {
        for (int relay = 1; relay <= kRelayCount; ++relay) {
            messages.push_back(
                {RelayTopic(base, relay), (s.byte >> (relay - 1)) & 1 ? "ON" : "OFF"});
        }
        messages.push_back({b + "/byte", ByteText(s.byte)});
    }
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const int holder = s.holder[static_cast<std::size_t>(relay - 1)];
        messages.push_back(
            {RelayTopic(base, relay) + "/record", holder < 0 ? "none" : std::to_string(holder)});
    }
    messages.push_back({b + "/mode", ModeWord(s.mode)});
    messages.push_back({b + "/active", s.active ? "ON" : "OFF"});
    messages.push_back({b + "/port", s.portFault});
    messages.push_back({b + "/port/problem", s.portFault.empty() ? "OFF" : "ON"});
    messages.push_back({b + "/next", NextJson(s.next)});
    return messages;
}

std::vector<Message> ChangedMessages(std::string_view base, const std::optional<Snapshot>& before,
                                     const Snapshot& after) {
    std::vector<Message> now = StateMessages(base, after);
    if (!before) return now;
    const std::vector<Message> old = StateMessages(base, *before);
    std::vector<Message> changed;
    for (Message& m : now) {
        bool same = false;
        for (const Message& o : old) {
            if (o.topic == m.topic) {
                same = o.payload == m.payload;
                break;
            }
        }
        if (!same) changed.push_back(std::move(m));
    }
    return changed;
}

namespace {

std::string DeviceJson(std::string_view node, const DeviceInfo& device) {
    return "{\"identifiers\":[" + JsonString("tav4100_" + std::string(node)) +
           "],\"name\":" + JsonString("TAV4100 " + device.name) +
           ",\"model\":\"TAV4100 eight-relay board\",\"manufacturer\":\"TAV4100\""
           ",\"sw_version\":" +
           JsonString(device.version) + "}";
}

std::string Availability(std::string_view base) {
    return "\"availability_topic\":" + JsonString(std::string(base) + "/availability") +
           ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"";
}

std::string ConfigTopic(std::string_view prefix, std::string_view component, std::string_view node,
                        std::string_view object) {
    return std::string(prefix) + "/" + std::string(component) + "/" + std::string(node) + "/" +
           std::string(object) + "/config";
}

// The entity id Home Assistant is asked to give: DOMAIN.tav4100_NAME_OBJECT,
// in the lower-case letters, digits and '_' of an entity id.
std::string EntityId(std::string_view component, std::string_view name, std::string_view object) {
    std::string slug = "tav4100_" + std::string(name) + "_" + std::string(object);
    for (char& c : slug) {
        const auto u = static_cast<unsigned char>(c);
        c = std::isalnum(u) && u < 0x80 ? static_cast<char>(std::tolower(u)) : '_';
    }
    return std::string(component) + "." + slug;
}

// The fields every entity of the instance has.
std::string Common(std::string_view component, std::string_view node, const DeviceInfo& device,
                   std::string_view object, std::string_view name) {
    return "{\"name\":" + JsonString(name) +
           ",\"unique_id\":" + JsonString(std::string(node) + "_" + std::string(object)) +
           ",\"default_entity_id\":" + JsonString(EntityId(component, device.name, object));
}

}  // namespace

std::vector<Message> DiscoveryMessages(std::string_view prefix, std::string_view base,
                                       const DeviceInfo& device) {
    const std::string node = device.id;
    const std::string deviceJson = DeviceJson(node, device);
    const std::string b(base);
    const char* relayComponent = device.commands ? "switch" : "binary_sensor";
    std::vector<Message> messages;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const std::string object = "relay" + std::to_string(relay);
        const std::string topic = RelayTopic(base, relay);
        std::string json =
            Common(relayComponent, node, device, object, RelayText(relay, device.relayNames)) +
            ",\"state_topic\":" + JsonString(topic) +
            ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\"";
        if (device.commands) {
            // The state comes from the board, never assumed from the command.
            json +=
                ",\"command_topic\":" + JsonString(topic + "/set") +
                ",\"state_on\":\"ON\",\"state_off\":\"OFF\",\"optimistic\":false,\"retain\":false";
        }
        messages.push_back({ConfigTopic(prefix, relayComponent, node, object),
                            json + "," + Availability(base) + ",\"device\":" + deviceJson + "}"});
    }
    messages.push_back(
        {ConfigTopic(prefix, "sensor", node, "next"),
         Common("sensor", node, device, "next", "Next switch") +
             ",\"device_class\":\"timestamp\",\"state_topic\":" + JsonString(b + "/next") +
             ",\"value_template\":\"{{ value_json.time }}\"," +
             "\"json_attributes_topic\":" + JsonString(b + "/next") + "," + Availability(base) +
             ",\"device\":" + deviceJson + "}"});
    messages.push_back(
        {ConfigTopic(prefix, "binary_sensor", node, "port"),
         Common("binary_sensor", node, device, "port", "Port") +
             ",\"device_class\":\"problem\",\"entity_category\":\"diagnostic\",\"state_topic\":" +
             JsonString(b + "/port/problem") + ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\"," +
             Availability(base) + ",\"device\":" + deviceJson + "}"});
    // The relays as the other kind, from a run in another mode: gone.
    const char* other = device.commands ? "binary_sensor" : "switch";
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        messages.push_back(
            {ConfigTopic(prefix, other, node, "relay" + std::to_string(relay)), "", true});
    }
    return messages;
}

std::vector<Message> FormerDiscoveryClears(std::string_view prefix, std::string_view base) {
    std::string node(base);
    for (char& c : node) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
    }
    std::vector<Message> messages;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        messages.push_back(
            {ConfigTopic(prefix, "switch", node, "relay" + std::to_string(relay)), "", true});
    }
    messages.push_back({ConfigTopic(prefix, "sensor", node, "next"), "", true});
    messages.push_back({ConfigTopic(prefix, "binary_sensor", node, "port"), "", true});
    return messages;
}

std::vector<Message> ClearMessages(std::string_view prefix, std::string_view base,
                                   std::string_view deviceId) {
    std::vector<Message> messages;
    if (!prefix.empty()) {
        for (Message& m : FormerDiscoveryClears(prefix, base)) messages.push_back(std::move(m));
        // The switches, and the relays as binary sensors with them.
        DeviceInfo device;
        device.id = std::string(deviceId);
        for (Message& m : DiscoveryMessages(prefix, base, device)) {
            messages.push_back({std::move(m.topic), "", true});
        }
    }
    Snapshot all;
    all.written = true;
    for (Message& m : StateMessages(base, all)) messages.push_back({std::move(m.topic), "", true});
    // A command left retained would come again at the next start.
    for (std::string& t : CommandTopics(base)) messages.push_back({std::move(t), "", true});
    messages.push_back({std::string(base) + "/availability", "", true});
    messages.push_back({OwnerTopic(base), "", true});
    return messages;
}

std::string IsoTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                    long offsetSeconds) {
    const char sign = offsetSeconds < 0 ? '-' : '+';
    const long offset = std::labs(offsetSeconds) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", year, month,
                  day, hour, minute, second, millisecond, sign, offset / 60, offset % 60);
    return text;
}

std::string SwitchedText(const std::deque<SwitchEntry>& entries, const RelayNames& names,
                         std::size_t count) {
    if (entries.empty()) return "switched nothing yet\n";
    std::string text;
    const std::size_t first = entries.size() > count ? entries.size() - count : 0;
    for (std::size_t i = first; i < entries.size(); ++i) {
        const SwitchEntry& e = entries[i];
        const std::optional<CivilDateTime> civil = DecodeDateTime(e.at);
        text += "switched " + (civil ? CivilText(*civil, false) : std::string("?")) + " " +
                RelayLabel(e.relay, names) + (e.on ? " ON, " : " OFF, ") + SwitchReasonText(e) +
                "\n";
    }
    return text;
}

std::string StatusText(std::string_view name, const Snapshot& s, int lpt, bool simulated) {
    std::string text = "instance " + std::string(name) + "\n";
    text += "byte " + (s.written ? ByteText(s.byte) : std::string("(nothing written yet)")) + "\n";
    text += "mode " + ModeWord(s.mode) + (s.active ? ", active" : ", not active") + "\n";
    text += "port LPT " + std::to_string(lpt) + (simulated ? " (simulated board)" : "") + ": " +
            (s.portFault.empty() ? "OK" : s.portFault) + "\n";
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const int holder = s.holder[static_cast<std::size_t>(relay - 1)];
        const std::string& offAt = s.offAt[static_cast<std::size_t>(relay - 1)];
        text += RelayLabel(relay, s.names) + " " + ((s.byte >> (relay - 1)) & 1 ? "ON " : "OFF") +
                (holder < 0 ? std::string() : "  record " + std::to_string(holder)) +
                (offAt.empty() ? std::string() : "  off at " + offAt) + "\n";
    }
    if (s.next) {
        text += "next " + s.next->time + " " + RelayLabel(s.next->relay, s.names) +
                (s.next->on ? " ON" : " OFF") + "\n";
    } else {
        text += "next none\n";
    }
    return text;
}

}  // namespace tav::remote
