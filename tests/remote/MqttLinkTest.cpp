// The MQTT link against a real broker (mosquitto on a free loopback port):
// what it publishes and keeps retained, the commands it hands over in order,
// the answers to refused ones, a wrong password, a broker that goes away and
// comes back, and a TLS broker whose certificate the CA does not sign; a base
// another instance announces, a client id taken over again and again, the
// back-off, a retained command, a backlog taken whole, and the library's
// failures said.

#include <gtest/gtest.h>
#include <mosquitto.h>
#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#else
#include <dirent.h>
#include <poll.h>
#endif

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <iterator>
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

class MqttLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing_support::UniqueTempFolder("tav-mqtt-");
        std::filesystem::create_directories(dir_);
        base_ = "tav4100/t" + std::to_string(getpid());
    }
    void TearDown() override {
        link_.reset();
        broker_.reset();
        std::filesystem::remove_all(dir_);
    }
    bool StartBroker(bool tls = false) {
        if (tls && !testing_support::MakeCertificates(dir_)) return false;
        broker_ = std::make_unique<Broker>(dir_, tls);
        return broker_->Start();
    }
    LinkOptions Options(const std::string& password = testing_support::kBrokerPassword) {
        LinkOptions o;
        std::string why;
        EXPECT_TRUE(ParseBrokerUrl(broker_->Url(), o, why)) << why;
        o.user = testing_support::kBrokerUser;
        o.password = password;
        o.base = base_;
        o.discoveryPrefix = "ha" + std::to_string(getpid());
        o.device = {"shed", "9.9", DeviceId("test-machine", "shed" + std::to_string(getpid())),
                    true};
        o.retryFirst = 100ms;
        o.retryLongest = 400ms;
        return o;
    }
    void StartLink(LinkOptions o) {
        link_ = std::make_unique<MqttLink>(std::move(o));
        std::string why;
        ASSERT_TRUE(link_->Start(why)) << why;
    }
    // Collects the link's events until one satisfies `match`.
    std::optional<Event> WaitEvent(const std::function<bool(const Event&)>& match,
                                   std::chrono::milliseconds patience = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (true) {
            for (; seen_ < events_.size(); ++seen_) {
                if (match(events_[seen_])) return events_[seen_++];
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            Ready(*link_, left);
            for (Event& e : link_->TakeEvents(1000)) events_.push_back(std::move(e));
        }
    }
    std::optional<Event> WaitLog(const std::string& text,
                                 std::chrono::milliseconds patience = 15s) {
        return WaitEvent(
            [&](const Event& e) {
                return e.kind == Event::Kind::Log && e.text.find(text) != std::string::npos;
            },
            patience);
    }
    // The link's next change of the kind `kind`.
    std::optional<Event> WaitFor(Event::Kind kind, std::chrono::milliseconds patience = 15s) {
        return WaitEvent([&](const Event& e) { return e.kind == kind; }, patience);
    }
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
    // The waits said in the link's lines that hold `text`, in tenths of a
    // second ("trying again in 0.4 s" gives 4), in order.
    std::vector<int> Waits(const std::string& text) const {
        std::vector<int> waits;
        for (const Event& e : events_) {
            if (e.text.find(text) == std::string::npos) continue;
            const std::size_t at = e.text.rfind("trying again in ");
            if (at == std::string::npos) continue;
            const double seconds = std::stod(e.text.substr(at + 16));
            waits.push_back(static_cast<int>(seconds * 10 + 0.5));
        }
        return waits;
    }
    // Connects with `clientId` and goes again at once: the broker pushes off
    // the connection that had it.
    void TakeOver(const std::string& clientId) {
        mosquitto* m = mosquitto_new(clientId.c_str(), true, nullptr);
        ASSERT_NE(m, nullptr);
        mosquitto_username_pw_set(m, testing_support::kBrokerUser,
                                  testing_support::kBrokerPassword);
        bool answered = false;
        mosquitto_user_data_set(m, &answered);
        mosquitto_connect_callback_set(
            m, [](mosquitto*, void* user, int) { *static_cast<bool*>(user) = true; });
        ASSERT_EQ(mosquitto_connect(m, "127.0.0.1", broker_->Port(), 30), MOSQ_ERR_SUCCESS);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!answered && std::chrono::steady_clock::now() < deadline) mosquitto_loop(m, 50, 1);
        EXPECT_TRUE(answered);
        mosquitto_disconnect(m);
        mosquitto_loop(m, 50, 1);
        mosquitto_destroy(m);
    }
    // Whether the link has events for the caller within `wait`, as the
    // runner waits for them.
    static bool Ready(const MqttLink& link, std::chrono::milliseconds wait) {
#ifdef _WIN32
        return WaitForSingleObject(static_cast<HANDLE>(link.EventHandle()),
                                   static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
#else
        pollfd fd{link.EventFd(), POLLIN, 0};
        return poll(&fd, 1, static_cast<int>(wait.count())) == 1;
#endif
    }
    static int OpenDescriptors() {
        int count = 0;
#ifdef _WIN32
        // Every handle value the process has open (the handle count Windows
        // gives is not kept by Wine).
        for (std::uintptr_t h = 4; h < (1u << 14); h += 4) {
            DWORD flags = 0;
            count += GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags) != 0;
        }
#else
        DIR* dir = opendir("/proc/self/fd");
        while (dirent* e = readdir(dir)) count += e->d_name[0] != '.';
        closedir(dir);
#endif
        return count;
    }

    std::vector<Event> events_;
    // Index of the first event no wait has looked at yet; it never goes back.
    std::size_t seen_ = 0;
};

TEST_F(MqttLinkTest, AnnouncesItselfAndKeepsTheStateRetained) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options());
    ASSERT_TRUE(WaitFor(Event::Kind::Connected));
    link_->Publish(Written(0x04));
    const std::string prefix = "ha" + std::to_string(getpid());
    {
        // Everything is out before the late subscriber comes: what it then
        // gets can only be what the broker kept.
        Watcher first;
        ASSERT_TRUE(first.Connect(broker_->Port(), {base_ + "/byte", prefix + "/#"}));
        ASSERT_TRUE(first.WaitFor(base_ + "/byte", "0x04"));
        std::set<std::string> sent;
        first.WaitFor([&](const Watcher::Got& g) {
            if (g.topic.starts_with(prefix + "/") && !g.payload.empty()) sent.insert(g.topic);
            return sent.size() == 10;
        });
        ASSERT_EQ(sent.size(), 10u);
    }
    // A subscriber that comes later gets the retained state at once.
    Watcher late;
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
    std::set<std::string> configs;
    late.WaitFor([&](const Watcher::Got& g) {
        if (g.topic.starts_with(prefix + "/") && g.retained) configs.insert(g.topic);
        return configs.size() == 10;
    });
    EXPECT_EQ(configs.size(), 10u);
    EXPECT_TRUE(configs.contains(prefix + "/switch/" + Options().device.id + "/relay3/config"));
    // An orderly stop says offline, retained.
    link_->Stop(5s);
    const auto offline = late.WaitFor(base_ + "/availability", "offline");
    ASSERT_TRUE(offline);
}

TEST_F(MqttLinkTest, CommandsComeInOrderAndBadOnesAreAnsweredWithTheReason) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options());
    ASSERT_TRUE(WaitFor(Event::Kind::Connected));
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
    for (const char* reason :
         {"no relay '9'", "'SOMETIMES' is not ON, OFF or TOGGLE", "no relay 'x'",
          "unknown command topic 'bogus/set'", "5000 bytes is too long"}) {
        const auto answer = w.WaitFor(
            [&](const Watcher::Got& g) { return g.payload.find(reason) != std::string::npos; });
        ASSERT_TRUE(answer) << reason;
        EXPECT_FALSE(answer->retained);
        EXPECT_TRUE(answer->payload.starts_with("refused " + base_ + "/")) << answer->payload;
    }
}

// A command published with retain, stored before the link connects or sent
// while it is connected: removed from the broker, answered, never obeyed.
class RetainedCommand : public MqttLinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RetainedCommand, IsRemovedFromTheBrokerAndNeverObeyed) {
    const bool beforeTheLink = GetParam();
    ASSERT_TRUE(StartBroker());
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/error"}));
    if (beforeTheLink) {
        w.Send(base_ + "/relay/4/set", "ON", true);
        // The broker has stored it before the link connects.
        ASSERT_TRUE(testing_support::SomethingRetained(broker_->Port(), base_ + "/relay/4/set"));
    }
    StartLink(Options());
    ASSERT_TRUE(WaitFor(Event::Kind::Connected));
    if (!beforeTheLink) w.Send(base_ + "/relay/4/set", "ON", true);
    const auto warning = WaitLog("a retained command is not taken");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->level, Event::Level::Warning);
    ASSERT_TRUE(w.WaitFor([&](const Watcher::Got& g) {
        return g.payload.starts_with("refused " + base_ + "/relay/4/set: a retained command") &&
               g.payload.find("removed from the broker") != std::string::npos;
    }));
    // Gone from the broker: a later subscriber gets nothing retained there.
    EXPECT_TRUE(testing_support::NothingRetained(broker_->Port(), base_ + "/relay/4/set"));
    EXPECT_FALSE(WaitEvent([](const Event& e) { return e.kind == Event::Kind::Command; }, 300ms));
    // Its own removal is no command either, and nothing is answered for it.
    EXPECT_FALSE(w.WaitFor(
        [](const Watcher::Got& g) { return g.payload.find("payload ''") != std::string::npos; },
        300ms));
}

INSTANTIATE_TEST_SUITE_P(When, RetainedCommand, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "StoredBeforeTheLink" : "SentWhileConnected");
});

TEST_F(MqttLinkTest, AFloodOfCommandsComesWholeAndInOrder) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options());
    ASSERT_TRUE(WaitFor(Event::Kind::Connected));
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {}));
    constexpr int kCount = 1000;
    for (int i = 0; i < kCount; ++i) {
        w.Send(base_ + "/relay/" + std::to_string(i % 8 + 1) + "/set", i % 2 ? "OFF" : "ON");
    }
    for (int i = 0; i < kCount; ++i) {
        const auto e = WaitEvent([](const Event& e) { return e.kind == Event::Kind::Command; });
        ASSERT_TRUE(e) << "command " << i << " did not come";
        ASSERT_EQ(e->command,
                  (Command{i % 2 ? Command::Kind::RelayOff : Command::Kind::RelayOn, i % 8 + 1}))
            << "command " << i;
    }
}

TEST_F(MqttLinkTest, WrongPasswordIsSaidAndTriedAgainWithoutShowingThePassword) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options("not-the-password"));
    const auto first = WaitFor(Event::Kind::Refused);
    ASSERT_TRUE(first);
    EXPECT_NE(first->text.find("Not authorized"), std::string::npos) << first->text;
    EXPECT_EQ(first->level, Event::Level::Error);
    ASSERT_TRUE(WaitFor(Event::Kind::Refused)) << "no second attempt";
    EXPECT_FALSE(link_->Connected());
    for (const Event& e : events_) EXPECT_EQ(e.text.find("not-the-password"), std::string::npos);
}

TEST_F(MqttLinkTest, BrokerGoneAndBackGetsTheStateAgain) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options());
    ASSERT_TRUE(WaitFor(Event::Kind::Connected));
    link_->Publish(Written(0x81));
    {
        Watcher w;
        ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/byte"}));
        ASSERT_TRUE(w.WaitFor(base_ + "/byte", "0x81"));
    }
    broker_->Kill();
    ASSERT_TRUE(WaitFor(Event::Kind::Lost));
    ASSERT_TRUE(WaitFor(Event::Kind::CannotConnect)) << "no attempt while the broker is gone";
    // The broker keeps nothing over a restart: all that comes is published afresh.
    ASSERT_TRUE(broker_->Restart());
    ASSERT_TRUE(WaitFor(Event::Kind::Connected));
    {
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
    const auto refused = WaitFor(Event::Kind::CannotConnect);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->text.find("cannot connect to mqtts://127.0.0.1:"), std::string::npos)
        << refused->text;
    EXPECT_NE(refused->text.find("certificate verify failed"), std::string::npos) << refused->text;
    EXPECT_FALSE(link_->Connected());
    link_.reset();
    // The CA that signed it: connected.
    LinkOptions right = Options();
    right.caFile = (dir_ / "ca.crt").string();
    StartLink(right);
    const auto connected = WaitFor(Event::Kind::Connected);
    ASSERT_TRUE(connected);
    EXPECT_NE(connected->text.find("connected to mqtts://127.0.0.1:"), std::string::npos)
        << connected->text;
}

#ifdef _WIN32
// The test's CA in the user's trusted root store ("Root") while it lives.
class TrustedCa {
public:
    explicit TrustedCa(const std::filesystem::path& pem) {
        std::ifstream in(pem, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        DWORD size = 0;
        if (CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                                 CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                 nullptr) == 0) {
            return;
        }
        der_.resize(size);
        if (CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                                 CRYPT_STRING_BASE64HEADER, der_.data(), &size, nullptr,
                                 nullptr) == 0) {
            return;
        }
        HCERTSTORE root = Root();
        added_ = root != nullptr &&
                 CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der_.data(), size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != 0;
        if (root != nullptr) CertCloseStore(root, 0);
    }
    ~TrustedCa() {
        if (!added_) return;
        HCERTSTORE root = Root();
        if (root == nullptr) return;
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                             static_cast<DWORD>(der_.size()));
        std::wstring key;
        if (wanted != nullptr) {
            BYTE hash[20];
            DWORD size = sizeof hash;
            if (CertGetCertificateContextProperty(wanted, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
                key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
                for (DWORD i = 0; i < size; ++i) {
                    wchar_t two[3];
                    swprintf(two, 3, L"%02X", hash[i]);
                    key += two;
                }
            }
            PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0,
                                                              CERT_FIND_EXISTING, wanted, nullptr);
            // The deletion frees the context found.
            EXPECT_TRUE(found != nullptr && CertDeleteCertificateFromStore(found) != 0);
            CertFreeCertificateContext(wanted);
        }
        CertCloseStore(root, 0);
        // Wine's store keeps a deleted certificate in the registry, where
        // the user's Root store lives: taken out there too (on Windows the
        // key is gone already).
        if (!key.empty()) RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }
    bool Added() const { return added_; }

private:
    static HCERTSTORE Root() {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                             L"Root");
    }
    std::vector<BYTE> der_;
    bool added_ = false;
};

// Without a CA file the link trusts Windows' root store: the test's CA is
// refused until it is in the user's Root store, and trusted then.
TEST_F(MqttLinkTest, TlsWithoutACaFileTrustsWindowsRootStore) {
    ASSERT_TRUE(StartBroker(true));
    StartLink(Options());
    const auto refused = WaitFor(Event::Kind::CannotConnect);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->text.find("cannot connect to mqtts://127.0.0.1:"), std::string::npos)
        << refused->text;
    EXPECT_NE(refused->text.find("certificate verify failed"), std::string::npos) << refused->text;
    link_.reset();
    const TrustedCa trusted(dir_ / "ca.crt");
    ASSERT_TRUE(trusted.Added());
    StartLink(Options());
    const auto connected = WaitFor(Event::Kind::Connected);
    ASSERT_TRUE(connected);
    EXPECT_NE(connected->text.find("connected to mqtts://127.0.0.1:"), std::string::npos)
        << connected->text;
}
#endif

TEST_F(MqttLinkTest, ClearingLeavesNoRetainedTopic) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options());
    ASSERT_TRUE(WaitFor(Event::Kind::Connected));
    link_->Publish(Written(0x04));
    const std::string prefix = "ha" + std::to_string(getpid());
    {
        Watcher w;
        ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/byte"}));
        ASSERT_TRUE(w.WaitFor(base_ + "/byte", "0x04"));
    }
    link_->Stop(5s);
    std::string why;
    ASSERT_TRUE(ClearRetained(Options(), 10s, why)) << why;
    Watcher after;
    ASSERT_TRUE(after.Connect(broker_->Port(), {base_ + "/#", prefix + "/#"}));
    // Retained messages come right after the subscription; none is left.
    EXPECT_FALSE(after.WaitFor([](const Watcher::Got& g) { return g.retained; }, 500ms));
}

TEST_F(MqttLinkTest, AnUpgradeLeavesNoGhostOfTheFormerDiscoveryNode) {
    ASSERT_TRUE(StartBroker());
    const std::string prefix = Options().discoveryPrefix;
    // What the former version left: its node was the base, escaped by '_'.
    std::string former = base_;
    std::replace(former.begin(), former.end(), '/', '_');
    const std::string topic = prefix + "/switch/" + former + "/relay1/config";
    Watcher old;
    ASSERT_TRUE(old.Connect(broker_->Port(), {}));
    old.Send(topic, R"({"name":"Relay 1"})", true);
    // The broker has stored it before the link connects.
    ASSERT_TRUE(testing_support::SomethingRetained(broker_->Port(), topic));
    StartLink(Options());
    ASSERT_TRUE(WaitFor(Event::Kind::Connected));
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {prefix + "/#"}));
    // Its own discovery is out, the former node's before it.
    const std::string node = Options().device.id;
    ASSERT_TRUE(w.WaitFor([&](const Watcher::Got& g) {
        return g.topic == prefix + "/binary_sensor/" + node + "/port/config" && !g.payload.empty();
    }));
    Watcher after;
    ASSERT_TRUE(after.Connect(broker_->Port(), {topic}));
    EXPECT_FALSE(after.WaitFor([](const Watcher::Got& g) { return g.retained; }, 500ms));
}

TEST_F(MqttLinkTest, ABaseAnotherInstanceAnnouncesIsLeftToIt) {
    ASSERT_TRUE(StartBroker());
    LinkOptions first = Options();
    first.clientId = "box-a";
    first.device.id = "box-a-node";
    StartLink(first);
    ASSERT_TRUE(WaitFor(Event::Kind::Connected));
    // It has announced the base: the broker keeps its owner and "online"
    // (a second start before that would be a claim at the same moment).
    {
        Watcher announced;
        ASSERT_TRUE(
            announced.Connect(broker_->Port(), {base_ + "/owner", base_ + "/availability"}));
        ASSERT_TRUE(announced.WaitFor(base_ + "/availability", "online"));
        ASSERT_TRUE(announced.WaitFor(base_ + "/owner", "box-a"));
    }
    // Another box with a project of the same name, on the same base.
    LinkOptions second = Options();
    second.clientId = "box-b";
    second.device.id = "box-b-node";
    MqttLink other(second);
    std::string why;
    ASSERT_TRUE(other.Start(why)) << why;
    std::vector<Event> otherEvents;
    const auto otherSays = [&](Event::Kind kind, std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            Ready(other, 50ms);
            for (Event& e : other.TakeEvents(1000)) otherEvents.push_back(std::move(e));
            for (const Event& e : otherEvents) {
                if (e.kind == kind) return std::optional<Event>(e);
            }
        }
        return std::optional<Event>();
    };
    const auto refused = otherSays(Event::Kind::Yielded, 10s);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->text.find("is announced by another instance (client id box-a"),
              std::string::npos)
        << refused->text;
    EXPECT_EQ(refused->level, Event::Level::Error);
    // Nothing of the second is announced, and a command reaches the first alone.
    Watcher w;
    const std::string prefix = Options().discoveryPrefix;
    ASSERT_TRUE(w.Connect(broker_->Port(), {prefix + "/#", base_ + "/owner"}));
    ASSERT_TRUE(w.WaitFor(base_ + "/owner", "box-a"));
    w.Send(base_ + "/relay/2/set", "ON");
    ASSERT_TRUE(WaitEvent([](const Event& e) { return e.kind == Event::Kind::Command; }));
    EXPECT_FALSE(otherSays(Event::Kind::Connected, 1s));
    for (const Event& e : otherEvents) EXPECT_NE(e.kind, Event::Kind::Command);
    for (const Watcher::Got& g : w.All()) {
        EXPECT_EQ(g.topic.find("box-b-node"), std::string::npos) << g.topic;
    }
    // No connection was pushed off: the first never lost its own.
    EXPECT_FALSE(WaitFor(Event::Kind::Lost, 100ms));
    // The first goes: the base is the second's.
    link_->Stop(5s);
    ASSERT_TRUE(otherSays(Event::Kind::Connected, 10s));
    ASSERT_TRUE(w.WaitFor(base_ + "/owner", "box-b"));
}

TEST_F(MqttLinkTest, TakenOverAgainAndAgainIsSaidAsAnErrorAndTheBackOffGrows) {
    ASSERT_TRUE(StartBroker());
    LinkOptions o = Options();
    o.clientId = "tav4100-shared-id";
    o.heldAfter = 5s;
    o.retryFirst = 100ms;
    o.retryLongest = 800ms;
    StartLink(o);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(WaitFor(Event::Kind::Connected)) << "round " << round;
        TakeOver(o.clientId);
        ASSERT_TRUE(WaitFor(Event::Kind::Lost)) << "round " << round;
    }
    const auto error = WaitFor(Event::Kind::TakenOver);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->level, Event::Level::Error);
    EXPECT_NE(error->text.find("tav4100-shared-id"), std::string::npos) << error->text;
    EXPECT_NE(error->text.find("3 times in a row"), std::string::npos) << error->text;
    // Connections that did not hold do not start the back-off again.
    EXPECT_EQ(Waits("lost the connection"), (std::vector<int>{1, 2, 4}));
}

TEST_F(MqttLinkTest, TheBackOffGrowsStopsAtItsCapAndStartsAgainAfterAConnectionHeld) {
    ASSERT_TRUE(StartBroker());
    broker_->Kill();
    LinkOptions o = Options();
    o.retryFirst = 100ms;
    o.retryLongest = 400ms;
    o.heldAfter = 300ms;
    StartLink(o);
    ASSERT_TRUE(WaitEvent([&](const Event&) { return Waits("cannot connect").size() >= 5; }));
    const std::vector<int> waits = Waits("cannot connect");
    EXPECT_EQ(std::vector<int>(waits.begin(), waits.begin() + 5),
              (std::vector<int>{1, 2, 4, 4, 4}));
    ASSERT_TRUE(broker_->Restart());
    ASSERT_TRUE(WaitFor(Event::Kind::Connected));
    // Held longer than heldAfter: the next wait is the first again.
    std::this_thread::sleep_for(o.heldAfter + 200ms);
    broker_->Kill();
    ASSERT_TRUE(WaitFor(Event::Kind::Lost));
    EXPECT_EQ(Waits("lost the connection"), (std::vector<int>{1}));
}

TEST_F(MqttLinkTest, ABacklogIsHandedOverInOneTakeAfterItsFirstCommand) {
    ASSERT_TRUE(StartBroker());
    StartLink(Options());
    ASSERT_TRUE(WaitFor(Event::Kind::Connected));
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {}));
    // The broker stalls while the commands are sent; then it sends them all,
    // one after another.
    broker_->Pause();
    constexpr std::size_t kCount = 300;
    for (std::size_t i = 0; i < kCount; ++i) {
        w.Send(base_ + "/relay/" + std::to_string(i % 8 + 1) + "/set", i % 2 ? "OFF" : "ON");
    }
    std::this_thread::sleep_for(1s);
    for (Event& e : link_->TakeEvents(1000)) events_.push_back(std::move(e));
    broker_->Resume();
    // The first as it came, the rest of the backlog together.
    std::vector<std::size_t> takes;
    std::size_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (total < kCount && std::chrono::steady_clock::now() < deadline) {
        if (!Ready(*link_, 100ms)) continue;
        std::size_t n = 0;
        for (const Event& e : link_->TakeEvents(10'000)) n += e.kind == Event::Kind::Command;
        if (n == 0) continue;
        takes.push_back(n);
        total += n;
    }
    ASSERT_EQ(total, kCount);
    EXPECT_LE(takes.size(), 2u) << "the backlog came in " << takes.size() << " pieces";
}

TEST_F(MqttLinkTest, AFailedStartLeavesNoDescriptorOpen) {
    LinkOptions o;
    o.host = "127.0.0.1";
    o.tls = true;
    o.caFile = "/nonexistent/ca.crt";
    o.base = base_;
    // Once first: what the library opens for itself, once, is not counted.
    {
        MqttLink first(o);
        std::string why;
        EXPECT_FALSE(first.Start(why));
    }
    const int before = OpenDescriptors();
    {
        MqttLink link(o);
        std::string why;
        EXPECT_FALSE(link.Start(why));
        EXPECT_NE(why.find("TLS files cannot be used"), std::string::npos) << why;
        EXPECT_EQ(OpenDescriptors(), before);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// A client certificate is used with the system's CAs too: one that cannot
// be read is said at the start, not dropped.
TEST_F(MqttLinkTest, AClientCertificateWithoutACaFileIsTakenUp) {
    ASSERT_TRUE(testing_support::MakeCertificates(dir_));
    LinkOptions o;
    o.host = "127.0.0.1";
    o.tls = true;
    o.base = base_;
    o.certFile = (dir_ / "missing.crt").string();
    o.keyFile = (dir_ / "missing.key").string();
    std::string why;
    EXPECT_FALSE(CheckClient(o, why));
    EXPECT_NE(why.find("TLS files cannot be used (CA of the system, certificate " + o.certFile),
              std::string::npos)
        << why;
    o.certFile = (dir_ / "server.crt").string();
    o.keyFile = (dir_ / "server.key").string();
    EXPECT_TRUE(CheckClient(o, why)) << why;
}

TEST_F(MqttLinkTest, WhatTheLibraryRefusesToSendIsSaid) {
    // A broker that takes no packet over 300 bytes: the discovery documents
    // are refused by the library before they go.
    broker_ = std::make_unique<Broker>(dir_);
    broker_->Configure("max_packet_size 300\n");
    ASSERT_TRUE(broker_->Start());
    StartLink(Options());
    const auto refused = WaitLog("cannot publish " + Options().discoveryPrefix + "/");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->level, Event::Level::Warning);
    EXPECT_NE(refused->text.find("larger than supported"), std::string::npos) << refused->text;
}

}  // namespace
}  // namespace tav::remote
