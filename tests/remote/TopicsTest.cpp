// The remote interface's rules: command topics and words with the reasons a
// command is refused, the state payloads, the discovery documents Home
// Assistant reads, the times, the broker URL and the status socket's peers.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>

#include "remote/MqttLink.h"
#include "remote/Topics.h"
#ifndef _WIN32
#include "remote/StatusSocket.h"
#endif

namespace tav::remote {
namespace {

using Kind = Command::Kind;

struct TopicCase {
    const char* name;
    const char* topic;
    std::string payload;
    std::optional<Command> command;
    const char* refusal;  // a part of the reason
};

class TopicCommands : public ::testing::TestWithParam<TopicCase> {};

TEST_P(TopicCommands, ReadOrRefuseWithReason) {
    const TopicCase& c = GetParam();
    const Parsed parsed = ParseTopicCommand("tav4100/shed", c.topic, c.payload);
    EXPECT_EQ(parsed.command, c.command);
    if (c.command) {
        EXPECT_TRUE(parsed.refusal.empty()) << parsed.refusal;
    } else {
        EXPECT_NE(parsed.refusal.find(c.refusal), std::string::npos) << parsed.refusal;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TopicCommands,
    ::testing::Values(
        TopicCase{"relay3_on", "tav4100/shed/relay/3/set", "ON", Command{Kind::RelayOn, 3}, ""},
        TopicCase{"relay8_off_lower", "tav4100/shed/relay/8/set", "off", Command{Kind::RelayOff, 8},
                  ""},
        TopicCase{"relay1_toggle", "tav4100/shed/relay/1/set", "Toggle",
                  Command{Kind::RelayToggle, 1}, ""},
        TopicCase{"all_on", "tav4100/shed/all/set", "ON", Command{Kind::AllOn, 0}, ""},
        TopicCase{"all_off", "tav4100/shed/all/set", "OFF", Command{Kind::AllOff, 0}, ""},
        TopicCase{"relay3_on_for", "tav4100/shed/relay/3/set", "ON-FOR 30m",
                  Command{Kind::RelayOnFor, 3, std::chrono::minutes(30)}, ""},
        TopicCase{"relay8_on_for_lower", "tav4100/shed/relay/8/set", "on-for 1h30m",
                  Command{Kind::RelayOnFor, 8, std::chrono::minutes(90)}, ""},
        TopicCase{"on_for_no_unit", "tav4100/shed/relay/3/set", "ON-FOR 30", std::nullopt,
                  "on-for: '30' needs a unit"},
        TopicCase{"on_for_too_long", "tav4100/shed/relay/3/set", "ON-FOR 25h", std::nullopt,
                  "on-for: "},
        TopicCase{"on_for_zero", "tav4100/shed/relay/3/set", "ON-FOR 0s", std::nullopt, "on-for: "},
        TopicCase{"on_for_alone", "tav4100/shed/relay/3/set", "ON-FOR", std::nullopt,
                  "is not ON, OFF or TOGGLE, nor ON-FOR and a duration"},
        TopicCase{"on_for_two_durations", "tav4100/shed/relay/3/set", "ON-FOR 1m 2m", std::nullopt,
                  "is not ON, OFF or TOGGLE"},
        TopicCase{"all_on_for", "tav4100/shed/all/set", "ON-FOR 5m", std::nullopt,
                  "is not ON or OFF"},
        TopicCase{"relay0", "tav4100/shed/relay/0/set", "ON", std::nullopt, "no relay '0'"},
        TopicCase{"relay9", "tav4100/shed/relay/9/set", "ON", std::nullopt, "no relay '9'"},
        TopicCase{"relay10", "tav4100/shed/relay/10/set", "ON", std::nullopt, "no relay '10'"},
        TopicCase{"relay_word", "tav4100/shed/relay/x/set", "ON", std::nullopt, "no relay 'x'"},
        TopicCase{"relay_empty", "tav4100/shed/relay//set", "ON", std::nullopt, "no relay ''"},
        TopicCase{"payload_word", "tav4100/shed/relay/3/set", "MAYBE", std::nullopt,
                  "is not ON, OFF or TOGGLE"},
        TopicCase{"payload_empty", "tav4100/shed/relay/3/set", "", std::nullopt,
                  "is not ON, OFF or TOGGLE"},
        TopicCase{"payload_spaced", "tav4100/shed/relay/3/set", " ON", std::nullopt,
                  "is not ON, OFF or TOGGLE"},
        TopicCase{"payload_nul", "tav4100/shed/relay/3/set", std::string("ON\0", 3), std::nullopt,
                  "'ON?' is not"},
        TopicCase{"all_toggle", "tav4100/shed/all/set", "TOGGLE", std::nullopt, "is not ON or OFF"},
        TopicCase{"oversized", "tav4100/shed/relay/3/set", std::string(100'000, 'O'), std::nullopt,
                  "100000 bytes is too long"},
        TopicCase{"unknown_topic", "tav4100/shed/mode/set", "both", std::nullopt,
                  "unknown command topic 'mode/set'"},
        TopicCase{"state_topic", "tav4100/shed/relay/3", "ON", std::nullopt,
                  "unknown command topic"},
        TopicCase{"other_base", "tav4100/barn/relay/3/set", "ON", std::nullopt,
                  "not a topic of this instance"},
        TopicCase{"base_prefix_only", "tav4100/shedding/relay/3/set", "ON", std::nullopt,
                  "not a topic of this instance"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WordsCase {
    const char* name;
    const char* words;
    std::optional<Command> command;
    const char* refusal;
};

class StatusWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(StatusWords, ReadOrRefuseWithReason) {
    const WordsCase& c = GetParam();
    const Parsed parsed = ParseWords(c.words);
    EXPECT_EQ(parsed.command, c.command);
    if (!c.command) {
        EXPECT_NE(parsed.refusal.find(c.refusal), std::string::npos) << parsed.refusal;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusWords,
    ::testing::Values(
        WordsCase{"relay_on", "relay 3 on", Command{Kind::RelayOn, 3}, ""},
        WordsCase{"spaces", "  relay\t5   TOGGLE ", Command{Kind::RelayToggle, 5}, ""},
        WordsCase{"all_off", "all off", Command{Kind::AllOff, 0}, ""},
        WordsCase{"on_for", "relay 3 on-for 30m",
                  Command{Kind::RelayOnFor, 3, std::chrono::minutes(30)}, ""},
        WordsCase{"on_for_upper", "RELAY 1 ON-FOR 45S",
                  Command{Kind::RelayOnFor, 1, std::chrono::seconds(45)}, ""},
        WordsCase{"on_for_no_duration", "relay 3 on-for", std::nullopt,
                  "expected: relay N on-for DURATION"},
        WordsCase{"on_for_bad_duration", "relay 3 on-for 30x", std::nullopt, "on-for: "},
        WordsCase{"on_for_too_long", "relay 3 on-for 25h", std::nullopt, "on-for: "},
        WordsCase{"on_for_relay_nine", "relay 9 on-for 30m", std::nullopt, "no relay '9'"},
        WordsCase{"nothing", "", std::nullopt, "no command"},
        WordsCase{"relay_nine", "relay 9 on", std::nullopt, "no relay '9'"},
        WordsCase{"missing_word", "relay 3", std::nullopt, "expected: relay N"},
        WordsCase{"extra_word", "all on now", std::nullopt, "expected: all on|off"},
        WordsCase{"bad_word", "relay 2 up", std::nullopt, "'up' is not"},
        WordsCase{"unknown", "reboot", std::nullopt, "unknown command 'reboot'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Apply, ChangesOnlyTheNamedRelay) {
    EXPECT_EQ(Apply({Kind::RelayOn, 3}, 0x81), 0x85);
    EXPECT_EQ(Apply({Kind::RelayOn, 1}, 0x81), 0x81);
    EXPECT_EQ(Apply({Kind::RelayOff, 8}, 0x81), 0x01);
    EXPECT_EQ(Apply({Kind::RelayToggle, 2}, 0x81), 0x83);
    EXPECT_EQ(Apply({Kind::RelayToggle, 1}, 0x81), 0x80);
    EXPECT_EQ(Apply({Kind::AllOn, 0}, 0x10), 0xFF);
    EXPECT_EQ(Apply({Kind::AllOff, 0}, 0x10), 0x00);
}

TEST(StateMessages, RelaysAndByteOnlyAfterAByteReachedThePort) {
    Snapshot s;
    s.mode = Mode::Both;
    s.active = true;
    s.holder[2] = 4;
    std::set<std::string> topics;
    for (const Message& m : StateMessages("b", s)) topics.insert(m.topic);
    EXPECT_FALSE(topics.contains("b/relay/3"));
    EXPECT_FALSE(topics.contains("b/byte"));
    EXPECT_TRUE(topics.contains("b/mode"));

    s.written = true;
    s.byte = 0x84;
    s.portFault = "Port write error: LPT 1";
    std::map<std::string, std::string> payload;
    for (const Message& m : StateMessages("b", s)) {
        EXPECT_TRUE(m.retain) << m.topic;
        payload[m.topic] = m.payload;
    }
    EXPECT_EQ(payload["b/relay/3"], "ON");
    EXPECT_EQ(payload["b/relay/8"], "ON");
    EXPECT_EQ(payload["b/relay/1"], "OFF");
    EXPECT_EQ(payload["b/byte"], "0x84");
    EXPECT_EQ(payload["b/relay/3/record"], "4");
    EXPECT_EQ(payload["b/relay/1/record"], "none");
    EXPECT_EQ(payload["b/mode"], "both");
    EXPECT_EQ(payload["b/active"], "ON");
    EXPECT_EQ(payload["b/port"], "Port write error: LPT 1");
    EXPECT_EQ(payload["b/port/problem"], "ON");
    EXPECT_EQ(payload["b/next"], R"({"time":null,"relay":null,"state":null})");
}

TEST(StateMessages, ChangedOnesOnly) {
    Snapshot before;
    before.written = true;
    before.byte = 0x01;
    Snapshot after = before;
    after.byte = 0x03;
    after.next = NextSwitch{"2026-12-21T08:00:00.000+01:00", 2, false};
    std::map<std::string, std::string> changed;
    for (const Message& m : ChangedMessages("b", before, after)) changed[m.topic] = m.payload;
    EXPECT_EQ(
        changed,
        (std::map<std::string, std::string>{
            {"b/relay/2", "ON"},
            {"b/byte", "0x03"},
            {"b/next", R"({"time":"2026-12-21T08:00:00.000+01:00","relay":2,"state":"OFF"})"}}));
    EXPECT_EQ(ChangedMessages("b", std::nullopt, after).size(), StateMessages("b", after).size());
}

QJsonObject Json(const std::string& payload) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << payload;
    EXPECT_TRUE(doc.isObject()) << payload;
    return doc.object();
}

std::string Text(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString().toStdString();
}

// One instance as Home Assistant's MQTT discovery reads it today, in a mode
// that takes commands (switches) and in Timer mode (binary sensors).
class Discovery : public ::testing::TestWithParam<bool> {};

TEST_P(Discovery, EightRelaysASensorAndAProblemSensorOnOneDevice) {
    const bool commands = GetParam();
    const std::string node = DeviceId("0123abcd", "green house");
    ASSERT_EQ(node, "0123abcd__green_20house");
    const DeviceInfo device{"green house", "1.61203", node, commands};
    const std::vector<Message> messages =
        DiscoveryMessages("homeassistant", "tav4100/green house", device);
    const std::string kind = commands ? "switch" : "binary_sensor";
    const std::string other = commands ? "binary_sensor" : "switch";
    std::set<std::string> uniqueIds;
    std::set<std::string> identifiers;
    int relays = 0;
    int gone = 0;
    for (const Message& m : messages) {
        SCOPED_TRACE(m.topic);
        EXPECT_TRUE(m.retain);
        if (m.payload.empty()) {
            // The relays as the other kind, from a run in another mode.
            EXPECT_TRUE(m.topic.starts_with("homeassistant/" + other + "/" + node + "/relay"));
            ++gone;
            continue;
        }
        const QJsonObject o = Json(m.payload);
        // What every discovered entity needs to be registered with its device.
        EXPECT_FALSE(Text(o, "unique_id").empty());
        EXPECT_TRUE(uniqueIds.insert(Text(o, "unique_id")).second);
        EXPECT_FALSE(Text(o, "name").empty());
        EXPECT_FALSE(Text(o, "state_topic").empty());
        // object_id is deprecated: default_entity_id, DOMAIN.slug, instead.
        EXPECT_FALSE(o.contains("object_id"));
        const std::string component = m.topic.substr(14, m.topic.find('/', 14) - 14);
        EXPECT_TRUE(Text(o, "default_entity_id").starts_with(component + ".tav4100_green_house_"))
            << Text(o, "default_entity_id");
        EXPECT_EQ(Text(o, "availability_topic"), "tav4100/green house/availability");
        const QJsonObject dev = o.value("device").toObject();
        ASSERT_TRUE(dev.value("identifiers").isArray());
        identifiers.insert(dev.value("identifiers").toArray().at(0).toString().toStdString());
        EXPECT_EQ(Text(dev, "name"), "TAV4100 green house");
        EXPECT_FALSE(Text(dev, "model").empty());
        EXPECT_EQ(Text(dev, "sw_version"), "1.61203");
        if (m.topic.starts_with("homeassistant/" + kind + "/" + node + "/relay")) {
            ++relays;
            const std::string n = m.topic.substr(m.topic.find("/relay") + 6, 1);
            EXPECT_EQ(m.topic, "homeassistant/" + kind + "/" + node + "/relay" + n + "/config");
            EXPECT_EQ(Text(o, "state_topic"), "tav4100/green house/relay/" + n);
            EXPECT_EQ(Text(o, "unique_id"), node + "_relay" + n);
            EXPECT_EQ(Text(o, "default_entity_id"), kind + ".tav4100_green_house_relay" + n);
            EXPECT_EQ(Text(o, "payload_on"), "ON");
            EXPECT_EQ(Text(o, "payload_off"), "OFF");
            if (commands) {
                EXPECT_EQ(Text(o, "command_topic"), "tav4100/green house/relay/" + n + "/set");
                // The state is the board's, never assumed from a command; a
                // command is never left retained.
                ASSERT_TRUE(o.value("optimistic").isBool());
                EXPECT_FALSE(o.value("optimistic").toBool());
                ASSERT_TRUE(o.value("retain").isBool());
                EXPECT_FALSE(o.value("retain").toBool());
            } else {
                EXPECT_FALSE(o.contains("command_topic"));
            }
        } else if (m.topic == "homeassistant/sensor/" + node + "/next/config") {
            EXPECT_EQ(Text(o, "device_class"), "timestamp");
            EXPECT_EQ(Text(o, "state_topic"), "tav4100/green house/next");
            EXPECT_EQ(Text(o, "value_template"), "{{ value_json.time }}");
        } else if (m.topic == "homeassistant/binary_sensor/" + node + "/port/config") {
            EXPECT_EQ(Text(o, "device_class"), "problem");
            EXPECT_EQ(Text(o, "entity_category"), "diagnostic");
            EXPECT_EQ(Text(o, "state_topic"), "tav4100/green house/port/problem");
        } else {
            ADD_FAILURE() << "unexpected discovery topic";
        }
    }
    EXPECT_EQ(relays, 8);
    EXPECT_EQ(gone, 8);
    EXPECT_EQ(uniqueIds.size(), 10u);
    EXPECT_EQ(identifiers, std::set<std::string>{"tav4100_" + node});
    // The same instance announces the same ids after a restart.
    EXPECT_EQ(DiscoveryMessages("homeassistant", "tav4100/green house", device), messages);
}

INSTANTIATE_TEST_SUITE_P(Modes, Discovery, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Commands" : "Timer");
});

TEST(Clearing, EmptiesEveryRetainedTopicOfTheInstance) {
    Snapshot all;
    all.written = true;
    std::set<std::string> expected;
    for (const bool commands : {true, false}) {
        for (const Message& m : DiscoveryMessages("ha", "b", {"x", "1", "dev", commands})) {
            expected.insert(m.topic);
        }
    }
    for (const Message& m : StateMessages("b", all)) expected.insert(m.topic);
    for (const std::string& t : CommandTopics("b")) expected.insert(t);
    expected.insert("b/availability");
    expected.insert("b/owner");
    for (const Message& m : FormerDiscoveryClears("ha", "b")) expected.insert(m.topic);
    std::set<std::string> cleared;
    for (const Message& m : ClearMessages("ha", "b", "dev")) {
        EXPECT_TRUE(m.payload.empty() && m.retain) << m.topic;
        cleared.insert(m.topic);
    }
    EXPECT_EQ(cleared, expected);
    EXPECT_TRUE(cleared.contains("b/relay/3/set"));
    EXPECT_TRUE(cleared.contains("b/all/set"));
    for (const Message& m : ClearMessages("", "b", "dev")) EXPECT_FALSE(m.topic.starts_with("ha/"));
}

TEST(Clearing, TheFormerVersionsDiscoveryTopicsOfTheBase) {
    std::set<std::string> topics;
    for (const Message& m : FormerDiscoveryClears("homeassistant", "tav4100/green house.2")) {
        EXPECT_TRUE(m.payload.empty() && m.retain) << m.topic;
        topics.insert(m.topic);
    }
    EXPECT_EQ(topics.size(), 10u);
    EXPECT_TRUE(topics.contains("homeassistant/switch/tav4100_green_house_2/relay1/config"));
    EXPECT_TRUE(topics.contains("homeassistant/switch/tav4100_green_house_2/relay8/config"));
    EXPECT_TRUE(topics.contains("homeassistant/sensor/tav4100_green_house_2/next/config"));
    EXPECT_TRUE(topics.contains("homeassistant/binary_sensor/tav4100_green_house_2/port/config"));
}

// Names a user typed, each trying to break the payload or a topic.
const RelayNames kOddNames = {"Pump\",\"name\":\"x",    // a quote that would end the string
                              "back\\slash\\",          // a backslash, one at the end
                              "a/b#c+d",                // the topic's separators and wildcards
                              "line\nbreak",            // a line break, escaped by the JSON writer
                              "\xF0\x9F\x8C\xB1 Beet",  // emoji
                              "\xC3\x84\xC3\x96\xC3\x9C"
                              "abcdefghijklmnopqrstuvwxyz012",  // 32 code points
                              "",                               // no name
                              "}{[]"};

TEST(Discovery, RelayNamesGoIntoTheEntityNamesIntactAndNeverIntoATopic) {
    const std::string node = DeviceId("0123abcd", "shed");
    DeviceInfo device{"shed", "1", node, true};
    device.relayNames = kOddNames;
    const std::vector<Message> named = DiscoveryMessages("ha", "tav4100/shed", device);
    const std::vector<Message> plain =
        DiscoveryMessages("ha", "tav4100/shed", {"shed", "1", node, true});
    ASSERT_EQ(named.size(), plain.size());
    int relays = 0;
    for (std::size_t i = 0; i < named.size(); ++i) {
        SCOPED_TRACE(named[i].topic);
        EXPECT_EQ(named[i].topic, plain[i].topic);
        if (!named[i].topic.starts_with("ha/switch/" + node + "/relay")) continue;
        const int relay = named[i].topic[named[i].topic.size() - 8] - '0';
        const QJsonObject o = Json(named[i].payload);
        const std::string& name = kOddNames[static_cast<std::size_t>(relay - 1)];
        EXPECT_EQ(Text(o, "name"), name.empty()
                                       ? "Relay " + std::to_string(relay)
                                       : "Relay " + std::to_string(relay) + " (" + name + ")");
        // Everything but the name is as without names.
        QJsonObject without = Json(plain[i].payload);
        without.remove("name");
        QJsonObject rest = o;
        rest.remove("name");
        EXPECT_EQ(rest, without);
        ++relays;
    }
    EXPECT_EQ(relays, 8);
}

TEST(StatusText, NamesTheRelaysAndWhenOneOnForAWhileGoesOff) {
    Snapshot s;
    s.written = true;
    s.byte = 0x84;
    s.holder[7] = 0;
    s.names[2] = "Pump";
    s.offAt[2] = "2027-01-01 22:30:00";
    s.next = NextSwitch{"2027-01-01T22:30:00.000+00:00", 3, false};
    const std::string text = StatusText("shed", s, 1, true);
    EXPECT_NE(text.find("\nrelay 3 (Pump) ON   off at 2027-01-01 22:30:00\n"), std::string::npos)
        << text;
    // Unnamed relays read as before.
    EXPECT_NE(text.find("\nrelay 8 ON   record 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nrelay 2 OFF\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nnext 2027-01-01T22:30:00.000+00:00 relay 3 (Pump) OFF\n"),
              std::string::npos)
        << text;
}

TEST(CommandText, OnForNamesItsDuration) {
    EXPECT_EQ(CommandText(Command{Kind::RelayOnFor, 3, std::chrono::minutes(90)}),
              "relay 3 ON for 1h30m");
    EXPECT_EQ(Apply(Command{Kind::RelayOnFor, 3, std::chrono::minutes(1)}, 0x81), 0x85);
}

TEST(Ids, NoTwoInstancesShareOne) {
    // Escaped without collisions: what was '_' before stays apart.
    const std::vector<std::string> names = {"a.b", "a_b", "a b", "a-b",      "a_2Eb",
                                            "ab",  "a/b", "A.b", "a\xc3\xa9"};
    std::set<std::string> escaped;
    for (const std::string& n : names) {
        const std::string id = EscapeId(n);
        EXPECT_TRUE(escaped.insert(id).second) << n << " gives " << id;
        for (const char c : id) {
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') << id;
        }
    }
    EXPECT_EQ(EscapeId("green-house.2"), "green-house_2E2");
    // The machine tells two boxes apart, the user two copies on one box.
    EXPECT_NE(DeviceId("m1", "greenhouse"), DeviceId("m2", "greenhouse"));
    EXPECT_NE(DeviceId("m1", "a.b"), DeviceId("m1", "a_b"));
    EXPECT_NE(DeviceId("m1_", "x"), DeviceId("m1", "_x"));
    EXPECT_EQ(DeviceId("m1", "greenhouse"), DeviceId("m1", "greenhouse"));
    EXPECT_NE(ClientId(DeviceId("m1", "g"), 0), ClientId(DeviceId("m1", "g"), 1000));
    EXPECT_EQ(ClientId("m1__g", 1000), "tav4100-m1__g-u1000");
}

TEST(Backlog, TheLastWordOnEachRelayWins) {
    using K = Command::Kind;
    EXPECT_EQ(ApplyAll({}, 0x81), 0x81);
    EXPECT_EQ(ApplyAll({{K::RelayOn, 3}, {K::RelayOff, 3}, {K::RelayOn, 3}}, 0x00), 0x04);
    EXPECT_EQ(ApplyAll({{K::RelayOn, 3}, {K::RelayOn, 1}, {K::RelayOff, 3}}, 0x00), 0x01);
    EXPECT_EQ(ApplyAll({{K::AllOn, 0}, {K::RelayOff, 8}}, 0x00), 0x7F);
    EXPECT_EQ(ApplyAll({{K::RelayOn, 2}, {K::AllOff, 0}}, 0xF0), 0x00);
    EXPECT_EQ(ApplyAll({{K::RelayToggle, 5}, {K::RelayToggle, 5}, {K::RelayToggle, 5}}, 0x00),
              0x10);
}

TEST(Json, StringsAreEscaped) {
    EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(Json("{\"x\":" + JsonString("q\"\\\t\x1f") + "}").value("x").toString().toStdString(),
              "q\"\\\t\x1f");
}

TEST(IsoTime, OffsetsOfBothSigns) {
    EXPECT_EQ(IsoTime(2026, 12, 21, 7, 5, 0, 0, 3600), "2026-12-21T07:05:00.000+01:00");
    EXPECT_EQ(IsoTime(2026, 3, 1, 23, 59, 59, 999, -16200), "2026-03-01T23:59:59.999-04:30");
    EXPECT_EQ(IsoTime(2026, 6, 1, 0, 0, 0, 5, 0), "2026-06-01T00:00:00.005+00:00");
}

TEST(Base, DefaultAndChecks) {
    EXPECT_EQ(DefaultBase("greenhouse"), "tav4100/greenhouse");
    std::string why;
    EXPECT_TRUE(ValidBase("site/a/b", why));
    EXPECT_TRUE(ValidTopicPart("homeassistant", "the discovery prefix", why));
    for (const char* bad : {"", "a/+/b", "a/#", "/a", "a/", "+", "#"}) {
        EXPECT_FALSE(ValidBase(bad, why)) << bad;
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(ValidTopicPart(bad, "the discovery prefix", why)) << bad;
        EXPECT_TRUE(why.starts_with("the discovery prefix")) << why;
    }
}

struct UrlCase {
    const char* url;
    bool ok;
    const char* host;
    int port;
    bool tls;
};

class BrokerUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BrokerUrl, HostPortAndTls) {
    const UrlCase& c = GetParam();
    LinkOptions o;
    std::string why;
    ASSERT_EQ(ParseBrokerUrl(c.url, o, why), c.ok) << why;
    if (!c.ok) {
        EXPECT_FALSE(why.empty());
        if (std::string_view(c.url).find('@') != std::string_view::npos) {
            // A user and password in the URL: told where they go, not "bad port".
            EXPECT_NE(why.find("--mqtt-password-file"), std::string::npos) << why;
            EXPECT_EQ(why.find("port"), std::string::npos) << why;
            EXPECT_EQ(why.find("p4ss"), std::string::npos) << why;
        }
        return;
    }
    EXPECT_EQ(o.host, c.host);
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.tls, c.tls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokerUrl,
    ::testing::Values(
        UrlCase{"mqtt://broker.lan", true, "broker.lan", 1883, false},
        UrlCase{"mqtts://broker.lan", true, "broker.lan", 8883, true},
        UrlCase{"mqtt://10.0.0.2:1884/", true, "10.0.0.2", 1884, false},
        UrlCase{"mqtts://[::1]:8884", true, "::1", 8884, true},
        UrlCase{"http://broker", false, "", 0, false}, UrlCase{"mqtt://", false, "", 0, false},
        UrlCase{"mqtt://h:0", false, "", 0, false}, UrlCase{"mqtt://h:65536", false, "", 0, false},
        UrlCase{"mqtt://h:", false, "", 0, false}, UrlCase{"mqtt://user@h", false, "", 0, false},
        UrlCase{"mqtt://u:p4ss@h:1883", false, "", 0, false},
        UrlCase{"mqtt://h/path", false, "", 0, false}),
    [](const auto& info) { return "url" + std::to_string(info.index); });

TEST(Loopback, OnlyThisMachine) {
    for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "::1"}) {
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    }
    for (const char* host : {"broker.lan", "10.0.0.1", "128.0.0.1", "::2", "localhost.evil"}) {
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
    }
}

#ifndef _WIN32
// The status socket is Linux's.
TEST(StatusPeers, OwnUserRootAndTheGroupOnly) {
    const uid_t self = 1000;
    const gid_t group = 990;
    EXPECT_TRUE(PeerAllowed(self, 1000, 100, {}, group));
    EXPECT_TRUE(PeerAllowed(self, 0, 0, {}, group));
    EXPECT_TRUE(PeerAllowed(self, 1001, group, {}, group));
    EXPECT_TRUE(PeerAllowed(self, 1001, 100, {27, group}, group));
    EXPECT_FALSE(PeerAllowed(self, 1001, 100, {27}, group));
    EXPECT_FALSE(PeerAllowed(self, 65534, 65534, {}, group));
    EXPECT_FALSE(PeerAllowed(self, 1001, 990, {990}, std::nullopt));
}

TEST(SocketPaths, ServiceFolderUserFolderAndTmp) {
    EXPECT_EQ(ServerSocketPath("shed", {"/run/tav4100-run/shed", "/run/user/7", 7}),
              "/run/tav4100-run/shed/status.sock");
    EXPECT_EQ(ServerSocketPath("shed", {"", "/run/user/7", 7}),
              "/run/user/7/tav4100-run/shed/status.sock");
    EXPECT_EQ(ServerSocketPath("shed", {"", "", 7}), "/tmp/tav4100-7/run/shed/status.sock");
    const std::vector<std::filesystem::path> client =
        ClientSocketPaths("shed", {"", "/run/user/7", 7});
    EXPECT_EQ(client,
              (std::vector<std::filesystem::path>{"/run/tav4100-run/shed/status.sock",
                                                  "/run/user/7/tav4100-run/shed/status.sock",
                                                  "/tmp/tav4100-7/run/shed/status.sock"}));
}
#endif

}  // namespace
}  // namespace tav::remote
