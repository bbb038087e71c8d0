// The MQTT link against a real broker (mosquitto on a free loopback port):
// what it publishes and keeps retained, the commands it hands over in order,
// the answers to refused ones, a wrong password, a broker that goes away and
// comes back, and a TLS broker whose certificate the CA does not sign.

#include <gtest/gtest.h>
#include <poll.h>

#include <set>

#include "TempFolder.h"
#include "remote/MqttLink.h"
#include "tests/remote/Broker.h"

namespace tav::remote {
namespace {

using namespace std::chrono_literals;
using testing_support::Broker;
using testing_support::Watcher;
using Event = MqttLink::Event;

// The tests share one sequence: StartBroker, then StartLink with the result of Options, then waits
// on what the link reports. Options reads the URL from broker_, so the broker has to exist first.
// Events taken from the link pile up in events_ and seen_ marks how far the waits have read, so
// successive waits walk forward through one history.
class MqttLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing_support::UniqueTempFolder("tav-mqtt-");
        std::filesystem::create_directories(dir_);
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process share this base, which works because each has its own broker in its own folder.
        base_ = "tav4100/t" + std::to_string(getpid());
    }
    void TearDown() override {
        // The link goes while its broker still exists, and the folder goes last because the broker
        // was given it to work in.
        link_.reset();
        broker_.reset();
        std::filesystem::remove_all(dir_);
    }
    bool StartBroker(bool tls = false) {
        // The certificates have to be there before a TLS broker starts. When making them fails,
        // broker_ stays null, so a test must stop on false before it calls Options.
        if (tls && !testing_support::MakeCertificates(dir_)) return false;
        broker_ = std::make_unique<Broker>(dir_, tls);
        return broker_->Start();
    }
    LinkOptions Options(const std::string& password = testing_support::kBrokerPassword) {
        LinkOptions o;
        std::string why;
        // Host, port and TLS come from the broker's own URL, so the same options fit a plain and a
        // TLS broker. EXPECT is used because gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_TRUE(ParseBrokerUrl(broker_->Url(), o, why)) << why;
        o.user = testing_support::kBrokerUser;
        o.password = password;
        o.base = base_;
        o.discoveryPrefix = "ha" + std::to_string(getpid());
        o.device = {"shed", "9.9"};
        // Short pauses between attempts keep the tests that need a second attempt well inside the
        // 15 s patience of the waits.
        o.retryFirst = 100ms;
        o.retryLongest = 400ms;
        return o;
    }
    void StartLink(LinkOptions o) {
        // Assigning over a link that is still held would build the new one before the old one is
        // destroyed, so a test that starts a second link resets link_ first.
        link_ = std::make_unique<MqttLink>(std::move(o));
        std::string why;
        ASSERT_TRUE(link_->Start(why)) << why;
    }
    // Collects the link's events until one satisfies `match`.
    std::optional<Event> WaitEvent(const std::function<bool(const Event&)>& match,
                                   std::chrono::milliseconds patience = 15s) {
        // The deadline is fixed once, so a stream of events that do not match cannot stretch the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (true) {
            // Events collected earlier are looked at before polling. Those that do not match are
            // passed for good: after a wait for a command has stepped over a log line, no later
            // wait finds that line.
            for (; seen_ < events_.size(); ++seen_) {
                // Returns a copy, which stays valid when events_ grows, and steps past the match
                // so that the same wait called again needs a further event.
                if (match(events_[seen_])) return events_[seen_++];
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Tested after the scan, so events taken in the last round are still looked at when
            // the time has run out.
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{link_->EventFd(), POLLIN, 0};
            // The result does not matter: readiness, timeout and an interrupting signal all lead
            // to taking what is there and checking the deadline again.
            poll(&fd, 1, static_cast<int>(left.count()));
            for (Event& e : link_->TakeEvents(1000)) events_.push_back(std::move(e));
        }
    }
    // Matches a part of the text. Calling it twice with the same text proves that the thing was
    // logged twice, since each call starts after the previous match.
    std::optional<Event> WaitLog(const std::string& text,
                                 std::chrono::milliseconds patience = 15s) {
        return WaitEvent(
            [&](const Event& e) {
                return e.kind == Event::Kind::Log && e.text.find(text) != std::string::npos;
            },
            patience);
    }
    // Relay N is bit N-1 of the byte: 0x04 means only relay 3 is on, 0x81 means relays 1 and 8.
    Snapshot Written(std::uint8_t byte) {
        Snapshot s;
        s.written = true;
        s.byte = byte;
        s.mode = Mode::Both;
        s.active = true;
        return s;
    }

    std::filesystem::path dir_;
    std::string base_;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<MqttLink> link_;
    std::vector<Event> events_;
    // Index of the first event no wait has looked at yet; it never goes back.
    std::size_t seen_ = 0;
};

TEST_F(MqttLinkTest, AnnouncesItselfAndKeepsTheStateRetained) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options());
    ASSERT_TRUE(WaitLog("connected to"));
    link_->Publish(Written(0x04));
    {
        // Proves the broker already holds the byte before the late subscriber connects. Otherwise
        // that one could get it live, without the retained flag checked below.
        Watcher first;
        ASSERT_TRUE(first.Connect(broker_->Port(), {base_ + "/byte"}));
        ASSERT_TRUE(first.WaitFor(base_ + "/byte", "0x04"));
    }
    // A subscriber that comes later gets the retained state at once.
    Watcher late;
    const std::string prefix = "ha" + std::to_string(getpid());
    ASSERT_TRUE(late.Connect(broker_->Port(), {base_ + "/#", prefix + "/#"}));
    for (const auto& [topic, payload] :
         std::vector<std::pair<std::string, std::string>>{{base_ + "/availability", "online"},
                                                          {base_ + "/relay/3", "ON"},
                                                          {base_ + "/relay/1", "OFF"},
                                                          {base_ + "/byte", "0x04"},
                                                          {base_ + "/mode", "both"},
                                                          {base_ + "/active", "ON"},
                                                          {base_ + "/port/problem", "OFF"}}) {
        const auto got = late.WaitFor(topic, payload);
        ASSERT_TRUE(got) << topic;
        EXPECT_TRUE(got->retained) << topic;
    }
    // The predicate collects as a side effect and ends the wait at ten: eight switches, the
    // next-switch sensor and the port problem sensor. A set counts a topic sent twice once.
    std::set<std::string> configs;
    late.WaitFor([&](const Watcher::Got& g) {
        if (g.topic.starts_with(prefix + "/") && g.retained) configs.insert(g.topic);
        return configs.size() == 10;
    });
    EXPECT_EQ(configs.size(), 10u);
    EXPECT_TRUE(configs.contains(prefix + "/switch/" + NodeId(base_) + "/relay3/config"));
    // An orderly stop says offline, retained.
    link_->Stop(5s);
    // The late watcher was subscribed before the stop, so this reaches it as a live message and
    // only the payload is checked.
    const auto offline = late.WaitFor(base_ + "/availability", "offline");
    ASSERT_TRUE(offline);
}

TEST_F(MqttLinkTest, CommandsComeInOrderAndBadOnesAreAnsweredWithTheReason) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options());
    ASSERT_TRUE(WaitLog("connected to"));
    // Subscribed before any command is sent: the answers are not retained, so a later subscriber
    // would miss them.
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/error"}));
    // Sent one after another: the good ones must come out in this order.
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"relay/3/set", "ON"},
        {"relay/9/set", "ON"},
        {"relay/3/set", "OFF"},
        {"relay/2/set", "SOMETIMES"},
        {"all/set", "ON"},
        {"relay/x/set", "ON"},
        {"bogus/set", "ON"},
        {"relay/8/set", "toggle"},
        {"relay/1/set", std::string(5000, 'x')},
        {"all/set", "OFF"}};
    for (const auto& [topic, payload] : sent) w.Send(base_ + "/" + topic, payload);
    // Five of the ten are good. Had a refused one come through as a command, it would take a place
    // in this list and break the comparison.
    std::vector<Command> commands;
    while (commands.size() < 5) {
        const auto e = WaitEvent([](const Event& e) { return e.kind == Event::Kind::Command; });
        ASSERT_TRUE(e) << "only " << commands.size() << " commands came";
        commands.push_back(e->command);
    }
    EXPECT_EQ(commands, (std::vector<Command>{{Command::Kind::RelayOn, 3},
                                              {Command::Kind::RelayOff, 3},
                                              {Command::Kind::AllOn, 0},
                                              {Command::Kind::RelayToggle, 8},
                                              {Command::Kind::AllOff, 0}}));
    // One reason for each refused command, in the order they were sent.
    for (const char* reason :
         {"no relay '9'", "'SOMETIMES' is not ON, OFF or TOGGLE", "no relay 'x'",
          "unknown command topic 'bogus/set'", "5000 bytes is too long"}) {
        const auto answer = w.WaitFor(
            [&](const Watcher::Got& g) { return g.payload.find(reason) != std::string::npos; });
        ASSERT_TRUE(answer) << reason;
        // A retained refusal would be handed to every later subscriber as if it had just happened.
        EXPECT_FALSE(answer->retained);
        EXPECT_TRUE(answer->payload.starts_with("refused " + base_ + "/")) << answer->payload;
    }
}

TEST_F(MqttLinkTest, ARetainedCommandIsNotReplayedAtConnection) {
    ASSERT_TRUE(StartBroker());
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/error"}));
    w.Send(base_ + "/relay/4/set", "ON", true);
    // The broker has stored it before the link connects: a later subscriber
    // gets it as a retained message. (A link that subscribed first would get
    // it live, as the command it then is.)
    Watcher stored;
    ASSERT_TRUE(stored.Connect(broker_->Port(), {base_ + "/relay/4/set"}));
    ASSERT_TRUE(stored.WaitFor([](const Watcher::Got& g) { return g.retained; }));
    StartLink(Options());
    ASSERT_TRUE(WaitLog("connected to"));
    // This answer shows that the link did receive the stored command. Only then does the silence
    // checked next mean that it was dropped rather than not yet delivered.
    ASSERT_TRUE(w.WaitFor([](const Watcher::Got& g) {
        return g.payload.find("refused " + std::string()) == 0 &&
               g.payload.find("a retained command is not taken") != std::string::npos;
    }));
    // Passes by running out of time, so it costs the full 300 ms.
    EXPECT_FALSE(WaitEvent([](const Event& e) { return e.kind == Event::Kind::Command; }, 300ms));
}

TEST_F(MqttLinkTest, AFloodOfCommandsComesWholeAndInOrder) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options());
    ASSERT_TRUE(WaitLog("connected to"));
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {}));
    constexpr int kCount = 1000;
    for (int i = 0; i < kCount; ++i) {
        // Relays go round from 1 to 8 while ON and OFF alternate: i = 0 is relay 1 ON, i = 9 is
        // relay 2 OFF. The pattern repeats after eight, so one lost command shows as a mismatch at
        // the next, and a lost block of eight as a wait at the end that gets nothing.
        w.Send(base_ + "/relay/" + std::to_string(i % 8 + 1) + "/set", i % 2 ? "OFF" : "ON");
    }
    for (int i = 0; i < kCount; ++i) {
        const auto e = WaitEvent([](const Event& e) { return e.kind == Event::Kind::Command; });
        ASSERT_TRUE(e) << "command " << i << " did not come";
        // Stops at the first mismatch, since after one gap the commands that follow are shifted as
        // well.
        ASSERT_EQ(e->command,
                  (Command{i % 2 ? Command::Kind::RelayOff : Command::Kind::RelayOn, i % 8 + 1}))
            << "command " << i;
    }
}

TEST_F(MqttLinkTest, WrongPasswordIsSaidAndTriedAgainWithoutShowingThePassword) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options("not-the-password"));
    const auto first = WaitLog("refused the connection");
    ASSERT_TRUE(first);
    EXPECT_NE(first->text.find("not authorised"), std::string::npos) << first->text;
    EXPECT_EQ(first->level, Event::Level::Error);
    // The first refusal has been consumed, so this needs another one, from a new attempt.
    ASSERT_TRUE(WaitLog("refused the connection")) << "no second attempt";
    EXPECT_FALSE(link_->Connected());
    // Goes through everything collected, not only the lines the waits matched.
    for (const Event& e : events_) EXPECT_EQ(e.text.find("not-the-password"), std::string::npos);
}

TEST_F(MqttLinkTest, BrokerGoneAndBackGetsTheStateAgain) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options());
    ASSERT_TRUE(WaitLog("connected to"));
    link_->Publish(Written(0x81));
    {
        // The byte must have reached the broker before the kill, so that its return later shows a
        // repeated publish and not a delayed first one.
        Watcher w;
        ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/byte"}));
        ASSERT_TRUE(w.WaitFor(base_ + "/byte", "0x81"));
    }
    broker_->Kill();
    ASSERT_TRUE(WaitLog("lost the connection"));
    // The broker has to stay down until this line is seen; restarting earlier could let the first
    // new attempt succeed.
    ASSERT_TRUE(WaitLog("cannot connect")) << "no attempt while the broker is gone";
    // The broker keeps nothing over a restart: all that comes is published afresh.
    ASSERT_TRUE(broker_->Restart());
    ASSERT_TRUE(WaitLog("connected to"));
    {
        // Being connected does not yet mean the byte is published. Waiting for it here lets the
        // next watcher find it stored and check the retained flag.
        Watcher live;
        ASSERT_TRUE(live.Connect(broker_->Port(), {base_ + "/byte"}));
        ASSERT_TRUE(live.WaitFor(base_ + "/byte", "0x81"));
    }
    Watcher again;
    ASSERT_TRUE(again.Connect(broker_->Port(), {base_ + "/#"}));
    for (const auto& [topic, payload] :
         std::vector<std::pair<std::string, std::string>>{{base_ + "/availability", "online"},
                                                          {base_ + "/byte", "0x81"},
                                                          {base_ + "/relay/8", "ON"}}) {
        const auto got = again.WaitFor(topic, payload);
        ASSERT_TRUE(got) << topic;
        EXPECT_TRUE(got->retained);
    }
}

TEST_F(MqttLinkTest, TlsBrokerWithACertificateTheCaDidNotSignIsRefused) {
    ASSERT_TRUE(StartBroker(true));
    LinkOptions wrong = Options();
    wrong.caFile = (dir_ / "other-ca.crt").string();
    StartLink(wrong);
    // Refused in the handshake, whether that ends in the connect or in the
    // loop after it.
    const auto refused = WaitLog("cannot connect to mqtts://127.0.0.1:");
    ASSERT_TRUE(refused);
    // Ties the refusal to the certificate check; a closed port or an unreadable CA file would also
    // end in "cannot connect".
    EXPECT_NE(refused->text.find("certificate verify failed"), std::string::npos) << refused->text;
    EXPECT_FALSE(link_->Connected());
    // Ends the attempts of the refused link before another takes its place. The collected events
    // stay, and the next wait reads on after the refusal.
    link_.reset();
    // The CA that signed it: connected.
    LinkOptions right = Options();
    right.caFile = (dir_ / "ca.crt").string();
    StartLink(right);
    ASSERT_TRUE(WaitLog("connected to mqtts://127.0.0.1:"));
}

TEST_F(MqttLinkTest, ClearingLeavesNoRetainedTopic) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options());
    ASSERT_TRUE(WaitLog("connected to"));
    link_->Publish(Written(0x04));
    const std::string prefix = "ha" + std::to_string(getpid());
    {
        // Without a state known to be stored, the final check would also pass on a broker that
        // never held anything.
        Watcher w;
        ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/byte"}));
        ASSERT_TRUE(w.WaitFor(base_ + "/byte", "0x04"));
    }
    // Stopped before clearing, because the stop itself leaves a retained "offline" behind, which
    // has to be cleared too.
    link_->Stop(5s);
    std::string why;
    // The same options give the same base and discovery prefix, and so the topics the link had
    // filled.
    ASSERT_TRUE(ClearRetained(Options(), 10s, why)) << why;
    Watcher after;
    ASSERT_TRUE(after.Connect(broker_->Port(), {base_ + "/#", prefix + "/#"}));
    // Retained messages come right after the subscription; none is left.
    EXPECT_FALSE(after.WaitFor([](const Watcher::Got& g) { return g.retained; }, 500ms));
}

}  // namespace
}  // namespace tav::remote
