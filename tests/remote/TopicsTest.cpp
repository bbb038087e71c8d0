// The remote interface's rules: command topics and words with the reasons a
// command is refused, the state payloads, the discovery documents Home
// Assistant reads, the times, the broker URL and the status socket's peers.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>

#include "remote/MqttLink.h"
#include "remote/StatusSocket.h"
#include "remote/Topics.h"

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
    ::testing::Values(WordsCase{"relay_on", "relay 3 on", Command{Kind::RelayOn, 3}, ""},
                      WordsCase{"spaces", "  relay\t5   TOGGLE ", Command{Kind::RelayToggle, 5},
                                ""},
                      WordsCase{"all_off", "all off", Command{Kind::AllOff, 0}, ""},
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

TEST(Discovery, EightSwitchesASensorAndAProblemSensorOnOneDevice) {
    const std::vector<Message> messages =
        DiscoveryMessages("homeassistant", "tav4100/green house", {"green house", "1.61203"});
    ASSERT_EQ(messages.size(), 10u);
    std::set<std::string> uniqueIds;
    std::set<std::string> identifiers;
    int switches = 0;
    for (const Message& m : messages) {
        SCOPED_TRACE(m.topic);
        EXPECT_TRUE(m.retain);
        const QJsonObject o = Json(m.payload);
        // What every discovered entity needs to be registered with its device.
        EXPECT_FALSE(Text(o, "unique_id").empty());
        EXPECT_TRUE(uniqueIds.insert(Text(o, "unique_id")).second);
        EXPECT_FALSE(Text(o, "name").empty());
        EXPECT_FALSE(Text(o, "state_topic").empty());
        EXPECT_EQ(Text(o, "availability_topic"), "tav4100/green house/availability");
        const QJsonObject device = o.value("device").toObject();
        ASSERT_TRUE(device.value("identifiers").isArray());
        identifiers.insert(device.value("identifiers").toArray().at(0).toString().toStdString());
        EXPECT_EQ(Text(device, "name"), "TAV4100 green house");
        EXPECT_FALSE(Text(device, "model").empty());
        EXPECT_EQ(Text(device, "sw_version"), "1.61203");
        if (m.topic.starts_with("homeassistant/switch/tav4100_green_house/relay")) {
            ++switches;
            const std::string n = m.topic.substr(m.topic.find("/relay") + 6, 1);
            EXPECT_EQ(m.topic, "homeassistant/switch/tav4100_green_house/relay" + n + "/config");
            // The switch's required field.
            EXPECT_EQ(Text(o, "command_topic"), "tav4100/green house/relay/" + n + "/set");
            EXPECT_EQ(Text(o, "state_topic"), "tav4100/green house/relay/" + n);
            EXPECT_EQ(Text(o, "unique_id"), "tav4100_green_house_relay" + n);
            EXPECT_EQ(Text(o, "payload_on"), "ON");
            EXPECT_EQ(Text(o, "payload_off"), "OFF");
        } else if (m.topic == "homeassistant/sensor/tav4100_green_house/next/config") {
            EXPECT_EQ(Text(o, "device_class"), "timestamp");
            EXPECT_EQ(Text(o, "state_topic"), "tav4100/green house/next");
            EXPECT_EQ(Text(o, "value_template"), "{{ value_json.time }}");
        } else if (m.topic == "homeassistant/binary_sensor/tav4100_green_house/port/config") {
            EXPECT_EQ(Text(o, "device_class"), "problem");
            EXPECT_EQ(Text(o, "state_topic"), "tav4100/green house/port/problem");
        } else {
            ADD_FAILURE() << "unexpected discovery topic";
        }
    }
    EXPECT_EQ(switches, 8);
    EXPECT_EQ(identifiers, std::set<std::string>{"tav4100_tav4100_green_house"});
    // The same instance announces the same ids after a restart.
    EXPECT_EQ(DiscoveryMessages("homeassistant", "tav4100/green house", {"green house", "1.61203"}),
              messages);
}

TEST(Discovery, ClearingEmptiesEveryRetainedTopic) {
    Snapshot all;
    all.written = true;
    std::set<std::string> expected;
    for (const Message& m : DiscoveryMessages("ha", "b", {})) expected.insert(m.topic);
    for (const Message& m : StateMessages("b", all)) expected.insert(m.topic);
    expected.insert("b/availability");
    std::set<std::string> cleared;
    for (const Message& m : ClearMessages("ha", "b")) {
        EXPECT_TRUE(m.payload.empty() && m.retain) << m.topic;
        cleared.insert(m.topic);
    }
    EXPECT_EQ(cleared, expected);
    for (const Message& m : ClearMessages("", "b")) EXPECT_FALSE(m.topic.starts_with("ha/"));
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

TEST(Base, DefaultNodeAndChecks) {
    EXPECT_EQ(DefaultBase("greenhouse"), "tav4100/greenhouse");
    EXPECT_EQ(NodeId("tav4100/green-house.2"), "tav4100_green-house_2");
    std::string why;
    EXPECT_TRUE(ValidBase("site/a/b", why));
    for (const char* bad : {"", "a/+/b", "a/#", "/a", "a/"}) {
        EXPECT_FALSE(ValidBase(bad, why)) << bad;
        EXPECT_FALSE(why.empty());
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

}  // namespace
}  // namespace tav::remote
