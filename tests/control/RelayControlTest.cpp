// The controller on the simulated board: what each rule writes to the port,
// which state it leaves and what it asks its view to show.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "control/RelayControl.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "schedule/Scheduler.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/NoPort.h"
#include "tests/support/Records.h"

namespace tav {
namespace {

using Step = TRelayControl::TickStep;
using CloseStep = TRelayControl::CloseStep;

// 25 December 2003, noon: inside the ON..OFF span of DatedRecord.
const DateTime kNow = test::ClockReading(2003, 12, 25, 12);
// A day before any record comes on.
const DateTime kBefore = test::ClockReading(2003, 12, 23, 12);

// Writes down every call, one short line each.
class RecordingView final : public ControlView {
public:
    std::vector<std::string> calls;
    std::vector<std::string> statuses;
    int fatalRecord = -2;
    bool activationEnabled = true;

    void ShowOutput(std::int32_t portOut, bool allOff) override {
        calls.push_back("output " + std::to_string(portOut) + (allOff ? " all-off" : ""));
    }
    std::vector<StatusKind> kinds;
    void ShowStatus(const ControlStatus& status) override {
        statuses.push_back(status.text);
        kinds.push_back(status.kind);
        calls.push_back("status " + status.text);
    }
    void ShowActive(bool active) override { calls.push_back(active ? "light on" : "light off"); }
    void EnableModeChoice(bool enabled) override {
        calls.push_back(enabled ? "modes on" : "modes off");
    }
    void ShowMode(Mode mode) override {
        calls.push_back("mode " + std::to_string(ModeNumber(mode)));
    }
    void ShowSetButton(int k, bool on) override {
        calls.push_back("set " + std::to_string(k) + (on ? " on" : " off"));
    }
    void PortWritten(std::uint8_t value) override {
        calls.push_back("wrote " + std::to_string(value));
    }
    void EnableActivation(bool enabled) override { activationEnabled = enabled; }
    void ReportFatal(std::string_view text, int recordNumber) override {
        fatalRecord = recordNumber;
        calls.push_back(std::string(text) + " " + std::to_string(recordNumber));
    }
    void ClearStatuses() {
        statuses.clear();
        kinds.clear();
    }
    std::string LastStatus() const { return statuses.empty() ? "" : statuses.back(); }
};

using test::Join;

RecordList BadRelayRecord() {
    RecordList record = test::DatedRecord(1);
    record[kRelayLine] = "9";
    return record;
}

// Board, port, clock, view and controller, the port open on LPT1 of three.
class ControlTest : public ::testing::Test {
protected:
    ControlTest()
        : board_(std::make_shared<SimulatedBoard>()),
          port_(MakeSimulatedBackend(board_), [](std::chrono::milliseconds) {}),
          clock_(kNow),
          control_(port_, clock_, '.', view_) {
        port_.OpenDriver();
    }

    // The start-up sequence as the window runs it, with a usable LPT1.
    void StartUp(Mode mode = Mode::Both, bool autoActive = false, const RecordList& records = {}) {
        control_.BeginStartUp();
        ASSERT_TRUE(control_.SetUpPort(1));
        control_.FinishStartUp(ModeNumber(mode), autoActive, records);
        view_.calls.clear();
        view_.ClearStatuses();
    }
    void StartActive(Mode mode, const RecordList& records = {}) { StartUp(mode, true, records); }
    std::size_t Writes() const { return board_->Log().size(); }
    std::uint8_t Relays() const { return board_->Data(1); }

    std::shared_ptr<SimulatedBoard> board_;
    TPortIO port_;
    test::FakeClock clock_;
    RecordingView view_;
    TRelayControl control_;
};

// The controller on a machine without the port's driver.
class WithoutDriver : public ::testing::Test {
protected:
    test::NoPort rig_;
    TPortIO& port = rig_.port;
    std::shared_ptr<SimulatedBoard>& board = rig_.board;
    test::FakeClock clock{kNow};
    RecordingView view;
    TRelayControl control{port, clock, '.', view};
};

// ------------------------------------------------------------ the tick

TEST_F(ControlTest, TickStepsInOrderOfPriority) {
    EXPECT_EQ(control_.NextTick(), Step::StartUp);
    StartActive(Mode::Both);
    EXPECT_EQ(control_.NextTick(), Step::Run);
    ASSERT_EQ(control_.BeginClose(), CloseStep::RelaysOff);
    // A pending close comes first, even while active.
    EXPECT_TRUE(control_.Active());
    EXPECT_EQ(control_.NextTick(), Step::RequestClose);
}

TEST_F(ControlTest, PassThatSwitchesRepaintsThenWrites) {
    StartActive(Mode::Timer, test::DatedRecord(3));
    EXPECT_EQ(control_.RunPass(), kPassSwitched);
    EXPECT_EQ(control_.PortOut(), 0x04);
    EXPECT_EQ(Relays(), 0x04);
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"output 4", "wrote 4"}));
}

TEST_F(ControlTest, PassThatChangesNothingNeitherWritesNorRepaints) {
    clock_.Set(kBefore);
    StartActive(Mode::Timer, test::DatedRecord(3));
    const std::size_t writes = Writes();
    EXPECT_EQ(control_.RunPass(), kPassUnchanged);
    EXPECT_EQ(Writes(), writes);
    EXPECT_TRUE(view_.calls.empty());
}

TEST_F(ControlTest, PassesWriteOnlyWhenTheByteChanges) {
    StartActive(Mode::Timer, test::DatedRecord(8));
    clock_.Set(test::ClockReading(2003, 12, 24, 17));  // before ON
    EXPECT_EQ(control_.RunPass(), kPassUnchanged);
    EXPECT_EQ(Writes(), 0u);
    clock_.Set(test::ClockReading(2003, 12, 24, 18));  // ON
    EXPECT_EQ(control_.RunPass(), kPassSwitched);
    EXPECT_EQ(control_.PortOut(), 0x80);
    EXPECT_EQ(Relays(), 0x80);
    EXPECT_EQ(Writes(), 1u);
    EXPECT_EQ(control_.RunPass(), kPassUnchanged);  // nothing switched: no write
    EXPECT_EQ(Writes(), 1u);
    clock_.Set(test::ClockReading(2003, 12, 26, 8, 30, 1));  // after OFF
    EXPECT_EQ(control_.RunPass(), kPassSwitched);
    EXPECT_EQ(Relays(), 0);
    EXPECT_EQ(Writes(), 2u);
}

TEST_F(ControlTest, NoPassWhileInactive) {
    StartUp(Mode::Timer, false, test::DatedRecord(3));
    EXPECT_EQ(control_.RunPass(), kPassUnchanged);
    EXPECT_EQ(control_.PortOut(), 0);
    EXPECT_TRUE(view_.calls.empty());
}

TEST_F(ControlTest, UnreadableRecordStopsWithEveryRelayOff) {
    StartActive(Mode::Both, Join({test::DatedRecord(1), test::DatedRecord(2), BadRelayRecord()}));
    ASSERT_TRUE(control_.SetAll());
    view_.calls.clear();
    EXPECT_EQ(control_.RunPass(), kPassInvalid);
    EXPECT_FALSE(control_.Active());
    EXPECT_EQ(control_.PortOut(), 0);
    EXPECT_EQ(Relays(), 0);
    // OFF on all eight (not all-off), the mode choice stays disabled, and the
    // message comes last, naming the third record.
    EXPECT_EQ(view_.calls,
              (std::vector<std::string>{"light off", "wrote 0", "output 0",
                                        "status System error...", "Fatal error in time data. 2"}));
    // Ticks after the stop run no pass.
    EXPECT_EQ(control_.RunPass(), kPassUnchanged);
}

TEST_F(ControlTest, AfterAStopActivateThenDeactivateGivesTheModeChoiceBack) {
    const RecordList records = Join({test::DatedRecord(1), BadRelayRecord()});
    StartActive(Mode::Both, records);
    ASSERT_EQ(control_.RunPass(), kPassInvalid);
    const auto lastModeChoice = [this] {
        const auto found = std::find_if(
            view_.calls.rbegin(), view_.calls.rend(),
            [](const std::string& call) { return call == "modes on" || call == "modes off"; });
        return found != view_.calls.rend() ? *found : std::string("none");
    };
    EXPECT_EQ(lastModeChoice(), "none");  // it stays as activation left it: off
    const std::size_t writes = Writes();
    control_.ToggleActive(records);
    EXPECT_TRUE(control_.Active());
    EXPECT_EQ(lastModeChoice(), "modes off");
    control_.ToggleActive(records);
    EXPECT_FALSE(control_.Active());
    EXPECT_EQ(lastModeChoice(), "modes on");
    EXPECT_EQ(Writes(), writes + 1);  // the 0 of the deactivation
}

struct UnreadableCase {
    const char* name;
    RecordList list;
    int expected;
};

class FindUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(FindUnreadable, NamesTheFirstRecordThatCannotBeRead) {
    test::FakeClock clock(kNow);
    EXPECT_EQ(TRelayControl::FindUnreadableRecord(GetParam().list, clock, '.'),
              GetParam().expected);
}

RecordList BadNumberRecord() {
    RecordList record = test::DatedRecord(2);
    record[kOnLine] = "noon";
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FindUnreadable,
    ::testing::Values(
        UnreadableCase{"all_readable", Join({test::DatedRecord(1), test::DatedRecord(2)}),
                       kNoRecord},
        UnreadableCase{"empty", {}, kNoRecord},
        UnreadableCase{"first", Join({BadRelayRecord(), test::DatedRecord(2)}), 0},
        UnreadableCase{"bad_number_second", Join({test::DatedRecord(1), BadNumberRecord()}), 1},
        UnreadableCase{"cut_short", Join({test::DatedRecord(1), RecordList{"1", "2", "3"}}), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ start-up

struct StartUpModeCase {
    std::int32_t settingsMode;
    Mode expected;
};

class StartUpMode : public ControlTest, public ::testing::WithParamInterface<StartUpModeCase> {};

TEST_P(StartUpMode, OnlyOneTwoAndThreeNameAMode) {
    control_.BeginStartUp();
    control_.FinishStartUp(GetParam().settingsMode, false, {});
    EXPECT_EQ(control_.CurrentMode(), GetParam().expected);
    EXPECT_EQ(view_.calls.back(), "mode " + std::to_string(ModeNumber(GetParam().expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, StartUpMode,
    ::testing::Values(StartUpModeCase{1, Mode::Manual}, StartUpModeCase{2, Mode::Timer},
                      StartUpModeCase{3, Mode::Both}, StartUpModeCase{0, Mode::Both},
                      StartUpModeCase{7, Mode::Both}, StartUpModeCase{-2, Mode::Both}));

TEST_F(ControlTest, StartUpWritesNothingAndShowsEveryRelayOff) {
    EXPECT_EQ(control_.CurrentMode(), Mode::None);
    control_.BeginStartUp();
    EXPECT_FALSE(control_.FirstTick());
    EXPECT_EQ(control_.CurrentMode(), Mode::Both);
    ASSERT_TRUE(control_.SetUpPort(1));
    control_.FinishStartUp(2, true, test::DatedRecord(1));
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"output 0", "mode 2", "light on",
                                                     "status Activated...", "modes off"}));
    EXPECT_EQ(control_.WorkList(), test::DatedRecord(1));
}

TEST_F(ControlTest, StartUpOrderOpensTheDriverBeforeTheSettingsAndTakesTheModeLast) {
    port_.CloseDriver();
    RecordList records;
    const bool made = control_.StartUp(records, [&]() -> std::optional<StartUpChoice> {
        // What the settings are read with: the first tick over, every relay
        // shown OFF, the driver open, no mode taken yet.
        EXPECT_FALSE(control_.FirstTick());
        EXPECT_TRUE(port_.ActiveHW());
        EXPECT_EQ(view_.calls, (std::vector<std::string>{"output 0"}));
        EXPECT_TRUE(control_.SetUpPort(1));
        // The records the settings name are taken as they are once read.
        records = test::DatedRecord(4);
        view_.calls.clear();
        return StartUpChoice{ModeNumber(Mode::Timer), true};
    });
    EXPECT_TRUE(made);
    EXPECT_EQ(view_.calls,
              (std::vector<std::string>{"mode 2", "light on", "status Activated...", "modes off"}));
    EXPECT_TRUE(control_.Active());
    EXPECT_EQ(control_.WorkList(), test::DatedRecord(4));
    EXPECT_EQ(Writes(), 0u);
}

TEST_F(ControlTest, StartUpThatWaitsIsMadeLaterByItsCaller) {
    const bool made =
        control_.StartUp(test::DatedRecord(2), [] { return std::optional<StartUpChoice>(); });
    EXPECT_FALSE(made);
    EXPECT_FALSE(control_.FirstTick());
    EXPECT_FALSE(control_.Active());
    EXPECT_EQ(control_.CurrentMode(), Mode::Both);
    EXPECT_EQ(control_.NextTick(), Step::Run);
    ASSERT_TRUE(control_.SetUpPort(1));
    control_.FinishStartUp(ModeNumber(Mode::Timer), true, test::DatedRecord(2));
    EXPECT_TRUE(control_.Active());
    EXPECT_EQ(control_.CurrentMode(), Mode::Timer);
}

TEST_F(ControlTest, RecordsMovedIntoAStartThatWaitsStayWithTheCaller) {
    // The runner hands its records over instead of copying them; a start that
    // waits for the port must not take them, as its caller makes it later.
    RecordList records = Join({test::DatedRecord(2), test::DatedRecord(3)});
    const RecordList given = records;
    EXPECT_FALSE(
        control_.StartUp(std::move(records), [] { return std::optional<StartUpChoice>(); }));
    EXPECT_EQ(records, given);
    ASSERT_TRUE(control_.SetUpPort(1));
    control_.FinishStartUp(ModeNumber(Mode::Timer), true, std::move(records));
    EXPECT_EQ(control_.WorkList(), given);
    RecordList fresh = test::DatedRecord(5);
    control_.Reactivate(std::move(fresh));
    EXPECT_EQ(control_.WorkList()[kRelayLine], test::DatedRecord(5)[kRelayLine]);
    EXPECT_EQ(control_.WorkList().size(), kRecordLines);
}

TEST_F(ControlTest, StartUpClearsTheComposedByte) {
    control_.ToggleSetButton(0);
    control_.ToggleSetButton(5);
    StartUp();
    EXPECT_EQ(control_.SetBits(), 0);
    for (int k = 0; k < kRelayCount; ++k) EXPECT_FALSE(control_.SetState(k));
}

// ------------------------------------------------------------ the port

struct PortCase {
    std::array<std::uint16_t, 3> bases;
    std::uint8_t lpt;
    bool usable;
    std::int32_t base;
    std::string status;  // empty: none shown
};

class SetUpPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(SetUpPort, BaseAddressAndStatusFollowThePort) {
    const PortCase& c = GetParam();
    auto board = std::make_shared<SimulatedBoard>(c.bases);
    TPortIO port(MakeSimulatedBackend(board), [](std::chrono::milliseconds) {});
    port.OpenDriver();
    test::FakeClock clock(kNow);
    RecordingView view;
    TRelayControl control(port, clock, '.', view);
    EXPECT_EQ(control.SetUpPort(c.lpt), c.usable);
    EXPECT_EQ(control.BaseAddress(), c.base);
    EXPECT_EQ(view.LastStatus(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SetUpPort,
    ::testing::Values(PortCase{{0x378, 0x278, 0x3BC}, 2, true, 0x278, ""},
                      PortCase{{0x378, 0x278, 0x3BC}, 3, true, 0x3BC, ""},
                      // A number the component cannot use leaves LPT1 selected.
                      PortCase{{0x378, 0, 0}, 3, true, 0x378, ""},
                      PortCase{{0x378, 0, 0}, 0, true, 0x378, ""}));

TEST_F(WithoutDriver, SetUpPortReportsThePortErrorAndNoBase) {
    EXPECT_FALSE(control.SetUpPort(2));
    EXPECT_EQ(control.BaseAddress(), 0);
    EXPECT_EQ(view.LastStatus(), "Port Error: LPT " + std::to_string(port.LPTNumber()));
    // No first phase at close without a port.
    EXPECT_EQ(control.BeginClose(), CloseStep::Finish);
    EXPECT_FALSE(control.Closing());
}

// ------------------------------------------------------------ modes and activation

struct ActivationCase {
    const char* name;
    Mode mode;
    std::size_t workLines;  // of two records handed over
    bool manualActs;        // Clear All, Set All and Write reach the port
    friend void PrintTo(const ActivationCase& c, std::ostream* out) { *out << c.name; }
};

class ActivationByMode : public ControlTest,
                         public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(ActivationByMode, CopiesTheRecordsUnlessManual) {
    StartUp(GetParam().mode);
    const RecordList records = Join({test::DatedRecord(1), test::DatedRecord(2)});
    control_.ToggleActive(records);
    EXPECT_TRUE(control_.Active());
    EXPECT_EQ(control_.WorkList().size(), GetParam().workLines);
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(view_.calls,
              (std::vector<std::string>{"light on", "status Activated...", "modes off"}));
}

// What the buttons and the pass do once activated in each mode: by hand in
// Manual and Both, the schedule in Timer and Both.
TEST_P(ActivationByMode, TheButtonsAndThePassFollowTheMode) {
    const ActivationCase& c = GetParam();
    StartUp(c.mode);
    // Relay 7's record is on now; relay 1's is not yet.
    RecordList records = test::DatedRecord(7);
    test::Append(records, {"1", test::Dated(2003, 12, 26), test::Dated(2003, 12, 27)});
    control_.ToggleActive(records);
    ASSERT_TRUE(control_.Active());
    ASSERT_EQ(control_.WorkList().size(), c.workLines);

    EXPECT_EQ(static_cast<bool>(control_.SetAll()), c.manualActs);
    EXPECT_EQ(control_.PortOut(), c.manualActs ? 0xFF : 0);
    EXPECT_EQ(Relays(), c.manualActs ? 0xFF : 0);
    EXPECT_EQ(view_.LastStatus(), c.manualActs ? "All Relays ON" : "Activated...");
    EXPECT_EQ(static_cast<bool>(control_.ClearAll()), c.manualActs);
    EXPECT_EQ(Writes(), c.manualActs ? 2u : 0u);
    EXPECT_EQ(Relays(), 0);
    EXPECT_EQ(view_.LastStatus(), c.manualActs ? "All relays OFF" : "Activated...");
    control_.ToggleSetButton(0);
    EXPECT_EQ(static_cast<bool>(control_.Write()), c.manualActs);
    EXPECT_EQ(control_.PortOut(), c.manualActs ? 0x01 : 0);
    EXPECT_EQ(Relays(), c.manualActs ? 0x01 : 0);
    EXPECT_EQ(view_.LastStatus(), c.manualActs ? "Write relay data" : "Modify relays...");

    // The schedule runs only where the records were handed over, from the
    // byte the hand left.
    control_.ClearAll();
    control_.RunPass();
    EXPECT_EQ(control_.PortOut(), c.workLines != 0 ? 0x40 : 0);
    EXPECT_EQ(Relays(), c.workLines != 0 ? 0x40 : 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ActivationByMode,
                         ::testing::Values(ActivationCase{"manual", Mode::Manual, 0, true},
                                           ActivationCase{"timer", Mode::Timer, 18, false},
                                           ActivationCase{"both", Mode::Both, 18, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, DeactivationWritesZeroAndShowsAllOff) {
    StartActive(Mode::Both);
    EXPECT_EQ(Writes(), 0u);
    control_.ToggleActive({});
    EXPECT_FALSE(control_.Active());
    ASSERT_EQ(Writes(), 1u);
    EXPECT_EQ(board_->Log().back().address, 0x378);
    EXPECT_EQ(board_->Log().back().value, 0);
    // The message follows the write it reports on.
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"light off", "wrote 0", "output 0 all-off",
                                                     "status Deactivated...", "modes on"}));
}

// What switching off shows when the 0 does not reach the relays: the port
// that was failing already, and a selected port that cannot be used.
struct SwitchOffCase {
    const char* name;
    bool writesFail;      // the selected port's writes fail
    std::uint8_t moveTo;  // after the start on LPT 1: another LPT, or 0
    const char* status;
};

class SwitchOffThatDoesNotReach : public ControlTest,
                                  public ::testing::WithParamInterface<SwitchOffCase> {
protected:
    // LPT 2 is in the table without an address: it cannot be used.
    SwitchOffThatDoesNotReach() { board_->SetBases({0x378, 0, 0x3BC}); }
};

TEST_P(SwitchOffThatDoesNotReach, DeactivationIsNeverShownAsDone) {
    const SwitchOffCase& c = GetParam();
    StartActive(Mode::Manual);
    ASSERT_TRUE(control_.SetAll());
    board_->SetWritesFail(c.writesFail);
    ASSERT_TRUE(control_.SetAll());  // told once, as writes start to fail
    if (c.moveTo != 0) {
        EXPECT_FALSE(control_.SetUpPort(c.moveTo));
    }
    // An active system can always be switched off.
    EXPECT_TRUE(view_.activationEnabled);
    view_.calls.clear();
    control_.ToggleActive({});
    EXPECT_FALSE(control_.Active());
    EXPECT_EQ(control_.PortOut(), 0);
    EXPECT_EQ(view_.LastStatus(), c.status);
    // The indicators show the byte, but not the all-off picture of relays
    // known to be off.
    EXPECT_NE(std::find(view_.calls.begin(), view_.calls.end(), "output 0"), view_.calls.end());
    EXPECT_EQ(std::find(view_.calls.begin(), view_.calls.end(), "output 0 all-off"),
              view_.calls.end());
    EXPECT_TRUE(view_.calls.back() == "modes on");
    for (const auto& write : board_->Log()) {
        EXPECT_NE(write.address, 0) << "a byte went to 0";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SwitchOffThatDoesNotReach,
    ::testing::Values(SwitchOffCase{"failing_already", true, 0, "Port write error: LPT 1"},
                      SwitchOffCase{"moved_to_unusable", false, 2, "Port Error: LPT 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, AnActiveSystemOnAPortThatCannotBeUsedCanBeSwitchedOff) {
    // The table is the board's own: LPT 2 is listed without an address.
    board_->SetBases({0x378, 0, 0x3BC});
    StartActive(Mode::Both);
    ASSERT_TRUE(control_.SetAll());
    ASSERT_EQ(board_->Data(1), 0xFF);
    const std::size_t before = Writes();

    // Away to LPT 2, which cannot be used: LPT 1's relays go off first, as
    // nothing the program does would reach them afterwards, the close included.
    EXPECT_FALSE(control_.SetUpPort(2));
    EXPECT_EQ(control_.BaseAddress(), 0);
    EXPECT_EQ(board_->Data(1), 0);
    ASSERT_EQ(Writes(), before + 1);
    EXPECT_TRUE(control_.Active());
    EXPECT_TRUE(control_.ActivationAllowed());
    EXPECT_TRUE(view_.activationEnabled);

    // Nothing is written anywhere now, address 0 least of all, and nothing is
    // shown as done.
    ASSERT_TRUE(control_.SetAll());
    EXPECT_EQ(view_.LastStatus(), "Port Error: LPT 2");
    EXPECT_EQ(control_.BeginClose(), CloseStep::Finish);
    control_.ResumeAfterRefusedClose();
    EXPECT_EQ(Writes(), before + 1);

    // Switched off; with no usable port it cannot be activated again.
    control_.ToggleActive({});
    EXPECT_FALSE(control_.Active());
    EXPECT_FALSE(view_.activationEnabled);
    EXPECT_EQ(Writes(), before + 1);
    for (const auto& write : board_->Log()) {
        EXPECT_NE(write.address, 0);
    }

    // Back to LPT 1 while inactive: nothing is written.
    EXPECT_TRUE(control_.SetUpPort(1));
    EXPECT_TRUE(view_.activationEnabled);
    EXPECT_EQ(Writes(), before + 1);
}

TEST_F(ControlTest, WhileActiveTheRelaysFollowTheSelection) {
    StartActive(Mode::Manual);
    ASSERT_TRUE(control_.SetAll());
    const std::size_t before = Writes();
    EXPECT_TRUE(control_.SetUpPort(3));
    EXPECT_EQ(board_->Data(1), 0);
    EXPECT_EQ(board_->Data(3), 0xFF);
    EXPECT_EQ(Writes(), before + 2);
    // The same LPT again writes nothing.
    EXPECT_TRUE(control_.SetUpPort(3));
    EXPECT_EQ(Writes(), before + 2);
}

TEST_F(ControlTest, AStopLeavesActivationAllowedWithoutAPortUntilTheModeChoiceIsBack) {
    // The table is the board's own: LPT 2 is listed without an address.
    board_->SetBases({0x378, 0, 0x3BC});
    StartActive(Mode::Timer, BadRelayRecord());
    ASSERT_FALSE(control_.SetUpPort(2));
    EXPECT_EQ(control_.RunPass(), kPassInvalid);
    // Activate, deactivate is the way back to the Mode menu: it stays open.
    EXPECT_TRUE(view_.activationEnabled);
    control_.ToggleActive({});
    EXPECT_TRUE(view_.activationEnabled);
    control_.ToggleActive({});
    EXPECT_FALSE(view_.activationEnabled);
}

TEST_F(ControlTest, EditsReachTheScheduleOnlyAtTheNextActivation) {
    RecordList records = test::DatedRecord(1);
    StartActive(Mode::Timer, records);
    records = Join({records, test::DatedRecord(2)});
    EXPECT_EQ(control_.WorkList().size(), kRecordLines);
    control_.RunPass();
    EXPECT_EQ(control_.PortOut(), 0x01);
    control_.ToggleActive(records);
    control_.ToggleActive(records);
    control_.RunPass();
    EXPECT_EQ(control_.PortOut(), 0x03);
    // The fresh copy starts every record from the document's run state.
    EXPECT_EQ(control_.WorkList()[kStateLine], "1");
    EXPECT_EQ(records[kStateLine], "0");
}

TEST_F(ControlTest, ModeSelectionShowsAndWritesNothing) {
    StartUp();
    control_.SelectMode(Mode::Manual);
    EXPECT_EQ(control_.CurrentMode(), Mode::Manual);
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"mode 1"}));
    EXPECT_EQ(Writes(), 0u);
}

TEST_F(ControlTest, ReactivationWritesTheFreshFirstPassAtOnce) {
    StartActive(Mode::Timer, Join({test::DatedRecord(1), test::DatedRecord(2)}));
    control_.RunPass();
    ASSERT_EQ(Relays(), 0x03);
    view_.calls.clear();
    const std::size_t writes = Writes();
    control_.Reactivate(Join({test::DatedRecord(2), test::DatedRecord(5)}));
    // Relay 1 is gone from the project, relay 2 stays on without going off
    // in between, relay 5 comes on: one write.
    EXPECT_EQ(Writes(), writes + 1);
    EXPECT_EQ(Relays(), 0x12);
    EXPECT_TRUE(control_.Active());
}

TEST_F(ControlTest, ReactivationInManualModeCopiesNoRecords) {
    StartActive(Mode::Manual);
    ASSERT_TRUE(control_.Write());
    control_.Reactivate(Join({test::DatedRecord(2), BadRelayRecord()}));
    // Neither the record on now nor the one a pass cannot read reaches the
    // schedule: the work list stays empty and the system runs on, all off.
    EXPECT_TRUE(control_.WorkList().empty());
    EXPECT_TRUE(control_.Active());
    EXPECT_EQ(Relays(), 0);
    EXPECT_EQ(control_.RunPass(), kPassUnchanged);
    EXPECT_EQ(view_.fatalRecord, -2);
}

// A reload where relays are also switched by hand: the relays of the
// running records are the schedule's to change, the others stay.
struct KeepCase {
    const char* name;
    Mode mode;
    std::vector<int> oldRelays;  // records on now before
    std::vector<int> byHand;     // relay indexes (0..7) written by hand after the first pass
    std::vector<int> newRelays;  // records on now after
    std::uint8_t expected;
    friend void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.name; }
};

class ReactivationKeeps : public ControlTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(ReactivationKeeps, TheRelaysSwitchedByHand) {
    const KeepCase& c = GetParam();
    const auto records = [](const std::vector<int>& relays) {
        RecordList all;
        for (const int relay : relays) {
            const RecordList one = test::DatedRecord(relay);
            all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    };
    StartActive(c.mode, records(c.oldRelays));
    control_.RunPass();
    // The SET buttons compose the byte as it stands with the hand's relays on.
    for (int k = 0; k < kRelayCount; ++k) {
        const bool wanted = ((control_.PortOut() >> k) & 1) != 0 ||
                            std::find(c.byHand.begin(), c.byHand.end(), k) != c.byHand.end();
        if (control_.SetState(k) != wanted) control_.ToggleSetButton(k);
    }
    ASSERT_TRUE(control_.Write());
    const std::size_t writes = Writes();
    control_.Reactivate(records(c.newRelays));
    EXPECT_EQ(Writes(), writes + 1) << "one write, nothing blinks";
    EXPECT_EQ(Relays(), c.expected);
    EXPECT_EQ(control_.PortOut(), c.expected);
    // The next pass keeps them too.
    control_.RunPass();
    EXPECT_EQ(Relays(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReactivationKeeps,
                         ::testing::Values(
                             // Relay 1 was the schedule's and is gone, relay 8 was switched by
                             // hand, relay 2 is the new schedule's.
                             KeepCase{"both_replaced_record", Mode::Both, {1}, {7}, {2}, 0x82},
                             KeepCase{"both_record_stays", Mode::Both, {1}, {7}, {1, 2}, 0x83},
                             KeepCase{"both_hand_only", Mode::Both, {}, {4, 7}, {}, 0x90},
                             KeepCase{"manual", Mode::Manual, {1}, {4, 7}, {2}, 0x90}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, ReactivationWithAnUnreadableRecordStops) {
    StartActive(Mode::Timer, test::DatedRecord(1));
    control_.RunPass();
    control_.Reactivate(Join({test::DatedRecord(2), BadRelayRecord()}));
    EXPECT_FALSE(control_.Active());
    EXPECT_EQ(Relays(), 0);
    EXPECT_EQ(view_.fatalRecord, 1);
}

// ------------------------------------------------------------ relay output by hand

TEST_F(ControlTest, SetButtonTwiceRestoresTheByte) {
    control_.ToggleSetButton(2);
    EXPECT_EQ(control_.SetBits(), 0x04);
    EXPECT_TRUE(control_.SetState(2));
    control_.ToggleSetButton(7);
    EXPECT_EQ(control_.SetBits(), 0x84);
    control_.ToggleSetButton(2);
    EXPECT_EQ(control_.SetBits(), 0x80);
    EXPECT_FALSE(control_.SetState(2));
    EXPECT_EQ(view_.calls.back(), "status Modify relays...");
    EXPECT_EQ(view_.calls[0], "set 2 on");
    EXPECT_EQ(view_.calls[4], "set 2 off");
    EXPECT_EQ(Writes(), 0u);
}

enum class Button { Write, ClearAll, SetAll };

struct OutputCase {
    const char* name;
    bool active;
    Mode mode;
    Button button;
    ManualOutcomeKind outcome;
    std::int32_t portOut;  // afterwards, with SetBits 0x81
    const char* status;
};

class ManualOutput : public ControlTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ManualOutput, ActsOnlyWhileActiveAndNotInTimerMode) {
    const OutputCase& c = GetParam();
    // Relay 3's record is on while active in Timer or Both mode, so a refused
    // click has a byte to leave alone.
    StartUp(c.mode, c.active, test::DatedRecord(3));
    control_.RunPass();
    control_.ToggleSetButton(0);
    control_.ToggleSetButton(7);
    const std::int32_t before = control_.PortOut();
    view_.calls.clear();
    const std::size_t writes = Writes();

    const ManualOutcome outcome = c.button == Button::Write      ? control_.Write()
                                  : c.button == Button::ClearAll ? control_.ClearAll()
                                                                 : control_.SetAll();
    EXPECT_EQ(outcome.kind, c.outcome);
    EXPECT_EQ(outcome.portOut, control_.PortOut());
    const bool acts = c.outcome == ManualOutcomeKind::Written;
    EXPECT_EQ(static_cast<bool>(outcome), acts);
    if (!acts) {
        EXPECT_TRUE(view_.calls.empty());
        EXPECT_EQ(Writes(), writes);
        EXPECT_EQ(control_.PortOut(), before);
        return;
    }
    EXPECT_EQ(control_.PortOut(), c.portOut);
    EXPECT_EQ(Relays(), c.portOut);
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"wrote " + std::to_string(c.portOut),
                                                     "output " + std::to_string(c.portOut),
                                                     std::string("status ") + c.status}));
    // The composed byte stays as it was.
    EXPECT_EQ(control_.SetBits(), 0x81);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ManualOutput,
    ::testing::Values(OutputCase{"write_both", true, Mode::Both, Button::Write,
                                 ManualOutcomeKind::Written, 0x81, "Write relay data"},
                      OutputCase{"write_manual", true, Mode::Manual, Button::Write,
                                 ManualOutcomeKind::Written, 0x81, "Write relay data"},
                      OutputCase{"clear_manual", true, Mode::Manual, Button::ClearAll,
                                 ManualOutcomeKind::Written, 0, "All relays OFF"},
                      OutputCase{"set_both", true, Mode::Both, Button::SetAll,
                                 ManualOutcomeKind::Written, 0xFF, "All Relays ON"},
                      OutputCase{"write_timer", true, Mode::Timer, Button::Write,
                                 ManualOutcomeKind::RefusedTimerMode, 0, ""},
                      OutputCase{"clear_timer", true, Mode::Timer, Button::ClearAll,
                                 ManualOutcomeKind::RefusedTimerMode, 0, ""},
                      OutputCase{"set_timer", true, Mode::Timer, Button::SetAll,
                                 ManualOutcomeKind::RefusedTimerMode, 0, ""},
                      OutputCase{"write_inactive", false, Mode::Both, Button::Write,
                                 ManualOutcomeKind::RefusedInactive, 0, ""},
                      OutputCase{"clear_inactive", false, Mode::Manual, Button::ClearAll,
                                 ManualOutcomeKind::RefusedInactive, 0, ""},
                      OutputCase{"set_inactive", false, Mode::Both, Button::SetAll,
                                 ManualOutcomeKind::RefusedInactive, 0, ""},
                      OutputCase{"set_inactive_timer", false, Mode::Timer, Button::SetAll,
                                 ManualOutcomeKind::RefusedInactive, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// One relay by number, the others as the output byte holds them.
struct RelayCase {
    const char* name;
    bool active;
    Mode mode;
    int relay;
    bool on;
    ManualOutcomeKind outcome;
    std::int32_t portOut;  // afterwards, from 0x05 (relays 1 and 3)
};

class RelayByNumber : public ControlTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayByNumber, SetsOneRelayUnderTheRuleOfTheButtons) {
    const RelayCase& c = GetParam();
    StartUp(c.mode == Mode::Timer ? Mode::Both : c.mode, true);
    ASSERT_TRUE(control_.SetRelay(1, true));
    ASSERT_TRUE(control_.SetRelay(3, true));
    ASSERT_EQ(Relays(), 0x05);
    if (c.mode == Mode::Timer) control_.ToggleActive({});
    control_.SelectMode(c.mode);
    if (c.active && !control_.Active()) control_.ToggleActive({});
    if (!c.active && control_.Active()) control_.ToggleActive({});
    const std::int32_t before = control_.PortOut();
    const std::size_t writes = Writes();
    view_.calls.clear();

    const ManualOutcome outcome = control_.SetRelay(c.relay, c.on);
    EXPECT_EQ(outcome.kind, c.outcome);
    EXPECT_EQ(outcome.portOut, control_.PortOut());
    if (c.outcome != ManualOutcomeKind::Written) {
        EXPECT_FALSE(outcome);
        EXPECT_TRUE(view_.calls.empty());
        EXPECT_EQ(Writes(), writes);
        EXPECT_EQ(control_.PortOut(), before);
        return;
    }
    EXPECT_TRUE(outcome);
    EXPECT_EQ(control_.PortOut(), c.portOut);
    EXPECT_EQ(Relays(), c.portOut);
    // The SET buttons show the byte written, and Write tells it.
    EXPECT_EQ(control_.SetBits(), c.portOut);
    for (int k = 0; k < kRelayCount; ++k) {
        EXPECT_EQ(control_.SetState(k), ((c.portOut >> k) & 1) != 0) << k;
        EXPECT_EQ(control_.RelayOn(k + 1), ((c.portOut >> k) & 1) != 0) << k;
    }
    EXPECT_EQ(view_.LastStatus(), "Write relay data");
}

INSTANTIATE_TEST_SUITE_P(
    Relays, RelayByNumber,
    ::testing::Values(
        RelayCase{"on_both", true, Mode::Both, 8, true, ManualOutcomeKind::Written, 0x85},
        RelayCase{"off_manual", true, Mode::Manual, 1, false, ManualOutcomeKind::Written, 0x04},
        RelayCase{"on_already_on", true, Mode::Both, 3, true, ManualOutcomeKind::Written, 0x05},
        RelayCase{"off_already_off", true, Mode::Manual, 2, false, ManualOutcomeKind::Written,
                  0x05},
        RelayCase{"timer", true, Mode::Timer, 2, true, ManualOutcomeKind::RefusedTimerMode, 0},
        RelayCase{"inactive", false, Mode::Both, 2, true, ManualOutcomeKind::RefusedInactive, 0},
        RelayCase{"relay_0", true, Mode::Both, 0, true, ManualOutcomeKind::NoSuchRelay, 0},
        RelayCase{"relay_9", true, Mode::Manual, 9, false, ManualOutcomeKind::NoSuchRelay, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, RelayByNumberToAFailingPortIsNotWritten) {
    StartActive(Mode::Manual);
    board_->SetWritesFail(true);
    const ManualOutcome outcome = control_.SetRelay(2, true);
    EXPECT_EQ(outcome.kind, ManualOutcomeKind::NotWritten);
    // It acted: the byte and the SET buttons follow, but it is not told done.
    EXPECT_TRUE(outcome);
    EXPECT_EQ(outcome.portOut, 0x02);
    EXPECT_EQ(view_.kinds.back(), StatusKind::PortWriteError);
}

TEST_F(ControlTest, SetAllThenWriteWritesTheComposedByte) {
    StartActive(Mode::Manual);
    control_.ToggleSetButton(4);
    ASSERT_TRUE(control_.SetAll());
    EXPECT_EQ(Relays(), 0xFF);
    ASSERT_TRUE(control_.Write());
    EXPECT_EQ(Relays(), 0x10);
}

TEST_F(ControlTest, BothModePassStartsFromTheManualByte) {
    StartActive(Mode::Both, test::DatedRecord(1));
    ASSERT_TRUE(control_.SetAll());
    // Relay 1's record switches on; the other seven stay as Set All left them.
    EXPECT_EQ(control_.RunPass(), kPassSwitched);
    EXPECT_EQ(Relays(), 0xFF);
    ASSERT_TRUE(control_.ClearAll());
    // The record is already on, so the pass changes nothing.
    EXPECT_EQ(control_.RunPass(), kPassUnchanged);
    EXPECT_EQ(Relays(), 0x00);
}

TEST_F(ControlTest, FailingWritesAreToldAndNeverShownAsDone) {
    StartActive(Mode::Manual);
    board_->SetWritesFail(true);
    EXPECT_TRUE(control_.SetAll());
    EXPECT_TRUE(control_.ClearAll());
    board_->SetWritesFail(false);
    EXPECT_TRUE(control_.SetAll());
    // The first failure is told as it starts; neither failed click claims its
    // own message; the first write that gets through says so, then its own.
    EXPECT_EQ(view_.statuses, (std::vector<std::string>{
                                  "Port write error: LPT 1", "Port write error: LPT 1",
                                  "Port write error: LPT 1", "Port OK: LPT 1", "All Relays ON"}));
    // Each is told by its kind, which the service logs by; the words are the
    // kind's own.
    EXPECT_EQ(view_.kinds, (std::vector<StatusKind>{
                               StatusKind::PortWriteError, StatusKind::PortWriteError,
                               StatusKind::PortWriteError, StatusKind::PortOk, StatusKind::AllOn}));
    for (std::size_t i = 0; i < view_.kinds.size(); ++i) {
        EXPECT_EQ(view_.statuses[i], MakeStatus(view_.kinds[i], 1).text);
    }
    // The byte and the indicators still follow the click.
    EXPECT_EQ(control_.PortOut(), 0xFF);
}

// Each button to a port whose writes fail: the first failure and one while
// writes already fail are neither told nor returned as done; once writes get
// through again, the button's own message.
class ButtonsToAFailingPort : public ControlTest,
                              public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ButtonsToAFailingPort, AreNeverToldAsDone) {
    const OutputCase& c = GetParam();
    const auto click = [&] {
        return c.button == Button::Write      ? control_.Write()
               : c.button == Button::ClearAll ? control_.ClearAll()
                                              : control_.SetAll();
    };
    StartActive(c.mode);
    board_->SetWritesFail(true);
    for (int attempt = 0; attempt < 2; ++attempt) {
        control_.ToggleSetButton(attempt);
        const ManualOutcome outcome = click();
        EXPECT_EQ(outcome.kind, ManualOutcomeKind::NotWritten) << attempt;
        EXPECT_EQ(view_.LastStatus(), "Port write error: LPT 1") << attempt;
        EXPECT_EQ(view_.kinds.back(), StatusKind::PortWriteError) << attempt;
    }
    EXPECT_TRUE(board_->Log().empty());
    board_->SetWritesFail(false);
    EXPECT_EQ(click().kind, ManualOutcomeKind::Written);
    EXPECT_EQ(view_.LastStatus(), c.status);
    EXPECT_EQ(Relays(), c.portOut);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ButtonsToAFailingPort,
    ::testing::Values(OutputCase{"write", true, Mode::Manual, Button::Write,
                                 ManualOutcomeKind::Written, 0x03, "Write relay data"},
                      OutputCase{"clear_all", true, Mode::Manual, Button::ClearAll,
                                 ManualOutcomeKind::Written, 0x00, "All relays OFF"},
                      OutputCase{"set_all", true, Mode::Manual, Button::SetAll,
                                 ManualOutcomeKind::Written, 0xFF, "All Relays ON"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, FailingWritesOfTheScheduleAreToldOnce) {
    StartActive(Mode::Timer, Join({test::DatedRecord(1), test::DatedRecord(2)}));
    board_->SetWritesFail(true);
    control_.RunPass();
    control_.ToggleActive({});
    // Switching off on a port that fails already is not shown as done either.
    EXPECT_EQ(view_.statuses,
              (std::vector<std::string>{"Port write error: LPT 1", "Port write error: LPT 1"}));
}

TEST_F(WithoutDriver, ManualOutputShowsThePortErrorNotTheButtonsMessage) {
    control.BeginStartUp();
    EXPECT_FALSE(control.SetUpPort(1));
    // Auto Active activates even without a port.
    control.FinishStartUp(1, true, {});
    ASSERT_TRUE(control.Active());
    EXPECT_TRUE(control.Write());
    EXPECT_EQ(view.LastStatus(), "Port Error: LPT " + std::to_string(port.LPTNumber()));
    EXPECT_TRUE(board->Log().empty());
}

// ------------------------------------------------------------ close

TEST_F(ControlTest, CloseInTwoPhasesWithAPort) {
    StartActive(Mode::Manual);
    ASSERT_TRUE(control_.SetAll());
    view_.calls.clear();
    EXPECT_EQ(control_.BeginClose(), CloseStep::RelaysOff);
    EXPECT_TRUE(control_.Closing());
    EXPECT_EQ(Relays(), 0);
    // The byte, the activation and the indicators stay.
    EXPECT_EQ(control_.PortOut(), 0xFF);
    EXPECT_TRUE(control_.Active());
    EXPECT_EQ(view_.calls, (std::vector<std::string>{"wrote 0"}));
    const std::size_t writes = Writes();
    EXPECT_EQ(control_.BeginClose(), CloseStep::Finish);
    EXPECT_EQ(Writes(), writes);
    control_.FinishClose();
    EXPECT_FALSE(port_.ActiveHW());
}

TEST_F(ControlTest, FirstCloseWhoseZeroDoesNotReachThePortSaysSo) {
    StartActive(Mode::Manual);
    ASSERT_TRUE(control_.SetAll());
    EXPECT_FALSE(control_.RelaysOffFailed());
    board_->SetWritesFail(true);
    ASSERT_TRUE(control_.SetAll());
    view_.ClearStatuses();
    EXPECT_EQ(control_.BeginClose(), CloseStep::RelaysOff);
    EXPECT_TRUE(control_.RelaysOffFailed());
    EXPECT_EQ(view_.statuses, std::vector<std::string>{"Port write error: LPT 1"});
    // A refused close starts over; a 0 that gets through is not a failure.
    EXPECT_EQ(control_.BeginClose(), CloseStep::Finish);
    control_.ResumeAfterRefusedClose();
    EXPECT_FALSE(control_.RelaysOffFailed());
    board_->SetWritesFail(false);
    EXPECT_EQ(control_.BeginClose(), CloseStep::RelaysOff);
    EXPECT_FALSE(control_.RelaysOffFailed());
    EXPECT_EQ(Relays(), 0);
}

TEST_F(ControlTest, RefusedCloseGivesTheRelaysBackAndStartsOverNextTime) {
    StartActive(Mode::Manual);
    ASSERT_TRUE(control_.SetAll());
    ASSERT_EQ(control_.BeginClose(), CloseStep::RelaysOff);
    ASSERT_EQ(control_.BeginClose(), CloseStep::Finish);
    ASSERT_EQ(Relays(), 0);
    control_.ResumeAfterRefusedClose();
    EXPECT_FALSE(control_.Closing());
    EXPECT_EQ(Relays(), 0xFF);
    EXPECT_EQ(control_.NextTick(), Step::Run);
    // The next close request switches the relays off first again.
    EXPECT_EQ(control_.BeginClose(), CloseStep::RelaysOff);
    EXPECT_EQ(Relays(), 0);
}

TEST_F(WithoutDriver, ResumeWritesNothing) {
    control.SetUpPort(1);
    ASSERT_EQ(control.BeginClose(), CloseStep::Finish);
    view.calls.clear();
    control.ResumeAfterRefusedClose();
    EXPECT_TRUE(view.calls.empty());
    EXPECT_FALSE(control.Closing());
}

TEST(FatalText, NamesTheRecordFromZero) {
    EXPECT_EQ(control_text::FatalText(0), "Fatal error in time data. Record 0.");
    EXPECT_EQ(control_text::FatalText(12), "Fatal error in time data. Record 12.");
    EXPECT_EQ(control_text::FatalText(kNoRecord), "Fatal error in time data.");
}

TEST(ModeNumbers, OnlyOneToThree) {
    EXPECT_EQ(ModeFromNumber(1), Mode::Manual);
    EXPECT_EQ(ModeFromNumber(3), Mode::Both);
    EXPECT_FALSE(ModeFromNumber(0).has_value());
    EXPECT_FALSE(ModeFromNumber(4).has_value());
    EXPECT_EQ(ModeLabelText(Mode::Both), "Timer/Manual");
    EXPECT_EQ(ModeLabelText(Mode::Timer), "Timer");
    EXPECT_EQ(ModeLabelText(Mode::Manual), "Manual");
}

}  // namespace
}  // namespace tav
