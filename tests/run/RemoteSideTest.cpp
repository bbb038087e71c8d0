// The runner's remote side in the process, on the simulated board: manual
// commands by the controller's rules in each mode, a write that does not reach
// the port, and the preview's next switch and the records that hold relays.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "base/Hex.h"
#include "control/RelayControl.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "run/Remote.h"
#include "run/Runner.h"
#include "schedule/NumberText.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/Records.h"

namespace tav::run {
namespace {

const DateTime kNow = test::ClockReading(2026, 12, 21, 12);

std::string At(double minutesFromNow) {
    return FormatNumber(kNow + minutesFromNow * 60'000.0 / kMillisecondsPerDay, '.');
}

// A record in date mode on `relay`, its ON and OFF minutes from now.
RecordList Record(int relay, double onMinutes, double offMinutes) {
    return test::Record(std::to_string(relay), At(onMinutes), At(offMinutes));
}

// Hands every write to the remote side, as the runner's view does.
class ForwardingView final : public ControlView {
public:
    void PortWritten(std::uint8_t value) override {
        if (side != nullptr) side->Written(value);
    }
    RemoteSide* side = nullptr;
};

class RemoteSideTest : public ::testing::Test {
protected:
    void Start(Mode mode, const RecordList& records) {
        port_.OpenDriver();
        control_.BeginStartUp();
        ASSERT_TRUE(control_.SetUpPort(1));
        control_.FinishStartUp(ModeNumber(mode), true, records);
        view_.side = &side_;
        control_.RunPass();
        side_.Flush();
    }

    std::shared_ptr<SimulatedBoard> board_ = std::make_shared<SimulatedBoard>();
    TPortIO port_{MakeSimulatedBackend(board_), [](std::chrono::milliseconds) {}};
    test::FakeClock clock_{kNow};
    ForwardingView view_;
    TRelayControl control_{port_, clock_, '.', view_};
    std::vector<std::string> log_;
    RemoteSide side_{
        "shed",   1,     true,   '.',
        control_, port_, clock_, [this](int, const std::string& line) { log_.push_back(line); }};
};

struct ModeCase {
    Mode mode;
    bool taken;
};

class ManualCommands : public RemoteSideTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ManualCommands, FollowTheModesManualRules) {
    const ModeCase& c = GetParam();
    Start(c.mode, Record(1, -60, 60));
    const std::uint8_t before = board_->Data(1);
    const std::int32_t setBits = control_.SetBits();
    const CommandAnswer answer = side_.Execute({remote::Command::Kind::RelayOn, 3});
    EXPECT_EQ(answer.kind, c.taken ? CommandAnswer::Kind::Taken : CommandAnswer::Kind::Refused);
    if (c.taken) {
        const std::uint8_t expected = static_cast<std::uint8_t>(before | 0x04);
        EXPECT_EQ(answer.text, "ok: relay 3 ON, byte " + tav::ByteText(expected));
        EXPECT_EQ(board_->Data(1), expected);
        EXPECT_EQ(side_.Current().byte, expected);
        EXPECT_EQ(side_.Execute({remote::Command::Kind::RelayToggle, 3}).text.substr(0, 3), "ok:");
        EXPECT_EQ(board_->Data(1), before);
        EXPECT_EQ(side_.Execute({remote::Command::Kind::AllOn, 0}).text, "ok: all ON, byte 0xFF");
        EXPECT_EQ(board_->Data(1), 0xFF);
    } else {
        EXPECT_EQ(answer.text,
                  "refused: timer mode takes no manual output (run with --mode manual or --mode "
                  "both)");
        EXPECT_EQ(board_->Data(1), before);
        // The SET buttons are as they were: a refused command leaves nothing behind.
        EXPECT_EQ(control_.SetBits(), setBits);
        EXPECT_EQ(side_.Execute({remote::Command::Kind::AllOff, 0}).text.substr(0, 8), "refused:");
        EXPECT_EQ(board_->Data(1), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ManualCommands,
                         ::testing::Values(ModeCase{Mode::Timer, false},
                                           ModeCase{Mode::Manual, true},
                                           ModeCase{Mode::Both, true}),
                         [](const auto& info) { return remote::ModeWord(info.param.mode); });

TEST_F(RemoteSideTest, AWriteThatFailsShowsTheFaultAndKeepsTheLastTrueState) {
    Start(Mode::Both, Record(1, -60, 60));
    ASSERT_EQ(side_.Current().byte, 0x01);
    board_->SetWritesFail(true);
    const CommandAnswer answer = side_.Execute({remote::Command::Kind::RelayOn, 3});
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::NotWritten);
    EXPECT_TRUE(answer.text.starts_with("error: relay 3 ON did not reach the port: "))
        << answer.text;
    EXPECT_EQ(side_.Current().byte, 0x01);
    EXPECT_FALSE(side_.Current().portFault.empty());
    board_->SetWritesFail(false);
    EXPECT_EQ(side_.Execute({remote::Command::Kind::RelayOn, 3}).text, "ok: relay 3 ON, byte 0x05");
    EXPECT_EQ(side_.Current().byte, 0x05);
    EXPECT_TRUE(side_.Current().portFault.empty());
}

TEST_F(RemoteSideTest, TheNextSwitchAndTheRecordsThatHoldTheRelays) {
    // Record 0 holds relay 2 now; record 1 switches relay 5 on in 5 minutes;
    // record 2 holds relay 7 until 3 hours from now.
    RecordList records = Record(2, -60, 60);
    for (const RecordList& r : {Record(5, 5, 30), Record(7, -10, 180)}) {
        records.insert(records.end(), r.begin(), r.end());
    }
    Start(Mode::Timer, records);
    const remote::Snapshot& s = side_.Current();
    EXPECT_EQ(s.holder, (std::array<int, 8>{-1, 0, -1, -1, -1, -1, 2, -1}));
    ASSERT_TRUE(s.next);
    EXPECT_EQ(s.next->relay, 5);
    EXPECT_TRUE(s.next->on);
    EXPECT_TRUE(s.next->time.starts_with("2026-12-21T12:05:00.000")) << s.next->time;
    EXPECT_EQ(s.next->time.size(), 29u) << s.next->time;

    // 40 minutes on, the next is beyond the first look ahead: relay 2 off at
    // the first pass after 13:00.
    clock_.Set(kNow + 40 * 60'000.0 / kMillisecondsPerDay);
    control_.RunPass();
    side_.Changed();
    side_.Flush();
    ASSERT_TRUE(side_.Current().next);
    EXPECT_EQ(side_.Current().next->relay, 2);
    EXPECT_FALSE(side_.Current().next->on);
    EXPECT_TRUE(side_.Current().next->time.starts_with("2026-12-21T13:00:00."))
        << side_.Current().next->time;
}

// The next switch carries the moment its record names, whatever the phase of
// the passes that find it: taken again after commands at other moments, it
// stays the same.
TEST_F(RemoteSideTest, TheNextSwitchIsTheRecordsOwnMomentAtEveryLook) {
    RecordList records = Record(5, 5, 30);
    const RecordList weekday = test::Record("6", At(0), At(7.5), "0", "0", "1111111");
    records.insert(records.end(), weekday.begin(), weekday.end());
    std::set<std::string> seen;
    for (const double ms : {4.0, 57.0, 6.0, 93.0}) {
        clock_.Set(kNow + (60'000.0 + ms) / kMillisecondsPerDay);
        if (seen.empty()) {
            Start(Mode::Both, records);
        } else {
            ASSERT_TRUE(side_.Execute({remote::Command::Kind::RelayToggle, 1}).Taken());
            side_.Changed();
            side_.Flush();
        }
        ASSERT_TRUE(side_.Current().next);
        EXPECT_EQ(side_.Current().next->relay, 5);
        seen.insert(side_.Current().next->time);
    }
    ASSERT_EQ(seen.size(), 1u) << *seen.begin() << " and " << *seen.rbegin();
    EXPECT_TRUE(seen.begin()->starts_with("2026-12-21T12:05:00.000")) << *seen.begin();
    // A weekday record: its time of day on the day it switches.
    clock_.Set(kNow + (7 * 60'000.0 + 37.0) / kMillisecondsPerDay);
    control_.RunPass();
    side_.Changed();
    side_.Flush();
    ASSERT_TRUE(side_.Current().next);
    EXPECT_EQ(side_.Current().next->relay, 6);
    EXPECT_FALSE(side_.Current().next->on);
    EXPECT_TRUE(side_.Current().next->time.starts_with("2026-12-21T12:07:30.000"))
        << side_.Current().next->time;
}

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    const char* error;  // empty: taken; otherwise a part of the reason
};

class RemoteOptionsLine : public ::testing::TestWithParam<OptionCase> {};

TEST_P(RemoteOptionsLine, TakenOrRefusedWithReason) {
    const OptionCase& c = GetParam();
    std::string error;
    const std::optional<Options> options = ParseArguments(c.args, error);
    ASSERT_EQ(options.has_value(), std::string(c.error).empty()) << error;
    if (!options) {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RemoteOptionsLine,
    ::testing::Values(
        OptionCase{"all",
                   {"a.kmf", "--mode", "both", "--mqtt", "mqtts://b:8884", "--mqtt-user", "u",
                    "--mqtt-password-file", "/p", "--mqtt-ca", "/ca", "--mqtt-base", "site/a",
                    "--mqtt-discovery", "off", "--mqtt-keepalive", "60"},
                   ""},
        OptionCase{"status", {"--status", "shed"}, ""},
        OptionCase{"command", {"--command", "shed", "relay", "3", "toggle"}, ""},
        OptionCase{"mode_word", {"a.kmf", "--mode", "auto"}, "expected timer, manual or both"},
        OptionCase{"url", {"a.kmf", "--mqtt", "tcp://b"}, "bad broker URL"},
        OptionCase{
            "password_argument", {"a.kmf", "--mqtt-password", "x"}, "give --mqtt-password-file"},
        OptionCase{"keepalive", {"a.kmf", "--mqtt-keepalive", "2"}, "5 to 3600"},
        OptionCase{"wildcard_base", {"a.kmf", "--mqtt-base", "a/#"}, "wildcard"},
        OptionCase{"empty_user", {"a.kmf", "--mqtt-user", ""}, "empty value"},
        OptionCase{"no_value", {"a.kmf", "--mqtt"}, "missing value after --mqtt"},
        OptionCase{"status_extra", {"--status", "shed", "now"}, "an instance name only"},
        OptionCase{"status_no_name", {"--status"}, "missing instance name"},
        OptionCase{"command_words", {"--command", "shed", "relay", "9", "on"}, "no relay '9'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteLinkOptions, CheckedTogetherBeforeAnythingRuns) {
    RemoteOptions r;
    r.url = "mqtt://b";
    r.caFile = "/ca";
    std::string why;
    EXPECT_FALSE(MakeLinkOptions(r, "shed", why));
    EXPECT_NE(why.find("need an mqtts:// broker"), std::string::npos) << why;
    r.url = "mqtts://b";
    r.certFile = "/c";
    EXPECT_FALSE(MakeLinkOptions(r, "shed", why));
    EXPECT_NE(why.find("go together"), std::string::npos) << why;
    r.certFile.clear();
    r.passwordFile = "/nonexistent/password";
    EXPECT_FALSE(MakeLinkOptions(r, "shed", why));
    EXPECT_NE(why.find("cannot read the MQTT password file /nonexistent/password"),
              std::string::npos)
        << why;
    r.passwordFile.clear();
    const auto o = MakeLinkOptions(r, "shed", why);
    ASSERT_TRUE(o) << why;
    EXPECT_EQ(o->base, "tav4100/shed");
    EXPECT_EQ(o->discoveryPrefix, "homeassistant");
    EXPECT_EQ(o->port, 8883);
}

}  // namespace
}  // namespace tav::run
