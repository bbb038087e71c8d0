// The switch history: an entry per relay that a byte which reached the port
// changed, with its reason and record; its two bounds, with what the dropped
// entries did kept in the byte at its start; and the controller feeding it
// from a manual write, a record's switch, a remote command and the stop.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "control/RelayControl.h"
#include "history/SwitchHistory.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "tests/support/Records.h"
#include "tests/schedule/FakeClock.h"

namespace tav {
namespace {

const DateTime kStart = test::ClockReading(2003, 12, 24, 12);
constexpr double kMinute = 1.0 / (24 * 60);

SwitchEntry Entry(DateTime at, int relay, bool on, SwitchReason reason, int record = -1) {
    return {at, relay, on, reason, record};
}

// ------------------------------------------------------------ on its own

TEST(SwitchHistory, EachChangedRelayIsAnEntryAndAnUnchangedByteAddsNone) {
    SwitchHistory history(kStart);
    history.Written(kStart + kMinute, 0x05, SwitchCause::Of(SwitchReason::Manual));
    history.Written(kStart + 2 * kMinute, 0x05, SwitchCause::Of(SwitchReason::Manual));
    history.Written(kStart + 3 * kMinute, 0x84, SwitchCause::Of(SwitchReason::Remote));
    const std::vector<SwitchEntry> expected = {
        Entry(kStart + kMinute, 1, true, SwitchReason::Manual),
        Entry(kStart + kMinute, 3, true, SwitchReason::Manual),
        Entry(kStart + 3 * kMinute, 1, false, SwitchReason::Remote),
        Entry(kStart + 3 * kMinute, 8, true, SwitchReason::Remote),
    };
    EXPECT_EQ(std::vector<SwitchEntry>(history.Entries().begin(), history.Entries().end()),
              expected);
    EXPECT_EQ(history.LastByte(), 0x84);
    EXPECT_EQ(history.ByteAtStart(), 0);
    EXPECT_EQ(history.KeptSince(), kStart);
}

TEST(SwitchHistory, ARelayWithARecordIsToldByItsRecord) {
    SwitchHistory history(kStart);
    SwitchCause cause = SwitchCause::Of(SwitchReason::Reactivation);
    cause.records[2] = 4;
    history.Written(kStart, 0x06, cause);
    ASSERT_EQ(history.Entries().size(), 2u);
    EXPECT_EQ(history.Entries()[0], Entry(kStart, 2, true, SwitchReason::Reactivation));
    EXPECT_EQ(history.Entries()[1], Entry(kStart, 3, true, SwitchReason::Record, 4));
    EXPECT_EQ(SwitchReasonText(history.Entries()[1]), "record 4");
    EXPECT_EQ(SwitchReasonText(history.Entries()[0]), "reactivation");
}

TEST(SwitchHistory, EntriesOlderThanTheSpanGoAndTheStartByteKeepsWhatTheyDid) {
    SwitchHistory history(kStart);
    history.Written(kStart, 0x01, SwitchCause::Of(SwitchReason::Manual));  // relay 1 on
    history.Written(kStart + 60 * kMinute, 0x03, SwitchCause::Of(SwitchReason::Manual));  // 2 on
    history.Written(kStart + 90 * kMinute, 0x02, SwitchCause::Of(SwitchReason::Manual));  // 1 off
    // A day and an hour after the first: the first two are older than 24 hours.
    history.DropBefore(kStart + 1.0 + 61 * kMinute);
    ASSERT_EQ(history.Entries().size(), 1u);
    EXPECT_EQ(history.Entries()[0], Entry(kStart + 90 * kMinute, 1, false, SwitchReason::Manual));
    EXPECT_EQ(history.ByteAtStart(), 0x03);
    EXPECT_DOUBLE_EQ(history.KeptSince(), kStart + 60 * kMinute);
    // A write a day later drops the rest by itself.
    history.Written(kStart + 2.0, 0x00, SwitchCause::Of(SwitchReason::Stop));
    ASSERT_EQ(history.Entries().size(), 1u);
    EXPECT_EQ(history.Entries()[0], Entry(kStart + 2.0, 2, false, SwitchReason::Stop));
    EXPECT_EQ(history.ByteAtStart(), 0x02);
}

TEST(SwitchHistory, AtMostItsCountTheOldestGoingFirst) {
    SwitchHistory history(kStart, SwitchHistory::kDefaultSpanDays, 3);
    for (int i = 1; i <= 5; ++i) {
        // Relay 1 on at odd steps, off at even ones.
        history.Written(kStart + i * kMinute, static_cast<std::uint8_t>(i % 2),
                        SwitchCause::Of(SwitchReason::Manual));
    }
    ASSERT_EQ(history.Entries().size(), 3u);
    EXPECT_DOUBLE_EQ(history.Entries().front().at, kStart + 3 * kMinute);
    EXPECT_TRUE(history.Entries().front().on);
    // Relay 1 was off after the second step, the last one dropped.
    EXPECT_EQ(history.ByteAtStart(), 0x00);
    EXPECT_DOUBLE_EQ(history.KeptSince(), kStart + 2 * kMinute);
}

// The marks of a pass name the record that switched each relay; with two on
// one relay, the later one in the list, as the pass lets it win.
TEST(SwitchHistory, APassNamesTheLastRecordThatSwitchedEachRelay) {
    RecordList list;
    for (const int relay : {3, 5, 3}) {
        const std::vector<std::string> record = test::DatedRecord(relay);
        list.insert(list.end(), record.begin(), record.end());
    }
    const RecordMarks before = MarkRecords(list);
    list[kStateLine] = "1";                     // record 0, relay 3
    list[2 * kRecordLines + kPhaseLine] = "1";  // record 2, relay 3
    const SwitchCause cause = SwitchedBy(before, list, SwitchReason::Record);
    EXPECT_EQ(cause.reason, SwitchReason::Record);
    EXPECT_EQ(cause.records[2], 2);
    EXPECT_EQ(cause.records[4], -1);  // record 1 did not change
}

// ------------------------------------------------------ fed by the controller

class ControllerHistory : public ::testing::Test {
protected:
    // 25 December 2003, noon: inside the ON..OFF span of DatedRecord.
    ControllerHistory()
        : board_(std::make_shared<SimulatedBoard>()),
          port_(MakeSimulatedBackend(board_), [](std::chrono::milliseconds) {}),
          clock_(test::ClockReading(2003, 12, 25, 12)),
          history_(kStart),
          control_(port_, clock_, '.', view_) {
        port_.OpenDriver();
        control_.KeepHistory(&history_);
        control_.BeginStartUp();
        EXPECT_TRUE(control_.SetUpPort(1));
    }
    void Activate(Mode mode, const RecordList& records = {}) {
        control_.FinishStartUp(ModeNumber(mode), true, records);
    }
    std::vector<SwitchEntry> Entries() const {
        return {history_.Entries().begin(), history_.Entries().end()};
    }

    std::shared_ptr<SimulatedBoard> board_;
    TPortIO port_;
    test::FakeClock clock_;
    ControlView view_;
    SwitchHistory history_;
    TRelayControl control_;
};

TEST_F(ControllerHistory, AManualWriteARecordAndTheStopAreKeptWithTheirReasons) {
    RecordList records;
    const std::vector<std::string> record = test::DatedRecord(6);
    records.insert(records.end(), record.begin(), record.end());
    Activate(Mode::Both, records);
    const DateTime t0 = test::ClockReading(2003, 12, 25, 12);
    control_.ToggleSetButton(0);
    ASSERT_TRUE(control_.Write());  // relay 1 by hand
    clock_.Set(t0 + kMinute);
    ASSERT_EQ(control_.RunPass(), kPassSwitched);  // record 0 puts relay 6 on
    clock_.Set(t0 + 2 * kMinute);
    ASSERT_TRUE(control_.SetAll(SwitchReason::Remote));  // the rest, from outside
    clock_.Set(t0 + 3 * kMinute);
    ASSERT_EQ(control_.BeginClose(), TRelayControl::CloseStep::RelaysOff);  // every relay off
    ASSERT_EQ(board_->Data(1), 0);

    std::vector<SwitchEntry> expected = {
        Entry(t0, 1, true, SwitchReason::Manual),
        Entry(t0 + kMinute, 6, true, SwitchReason::Record, 0),
    };
    for (const int relay : {2, 3, 4, 5, 7, 8}) {
        expected.push_back(Entry(t0 + 2 * kMinute, relay, true, SwitchReason::Remote));
    }
    for (int relay = 1; relay <= 8; ++relay) {
        expected.push_back(Entry(t0 + 3 * kMinute, relay, false, SwitchReason::Stop));
    }
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(SwitchReasonText(expected[0]), "manual button");
    EXPECT_EQ(SwitchReasonText(expected[1]), "record 0");
    EXPECT_EQ(SwitchReasonText(expected[2]), "remote command");
    EXPECT_EQ(SwitchReasonText(expected.back()), "the stop");
}

TEST_F(ControllerHistory, AByteThatDoesNotReachThePortIsNotKept) {
    Activate(Mode::Manual);
    board_->SetWritesFail(true);
    control_.SetAll();
    EXPECT_TRUE(history_.Entries().empty());
    board_->SetWritesFail(false);
    ASSERT_TRUE(control_.RewriteOutput());
    EXPECT_EQ(history_.Entries().size(), 8u);
    EXPECT_EQ(history_.Entries().front().reason, SwitchReason::Port);
}

TEST_F(ControllerHistory, DeactivationAndAnUnreadableRecordAreToldApart) {
    Activate(Mode::Manual);
    ASSERT_TRUE(control_.SetAll());
    control_.ToggleActive({});
    ASSERT_EQ(history_.Entries().size(), 16u);
    EXPECT_EQ(history_.Entries().back().reason, SwitchReason::Deactivation);

    RecordList bad = test::DatedRecord(2);
    RecordList second = test::DatedRecord(4);
    second[kRelayLine] = "9";
    bad.insert(bad.end(), second.begin(), second.end());
    control_.SelectMode(Mode::Both);
    control_.ToggleSetButton(0);
    control_.ToggleActive(bad);
    ASSERT_TRUE(control_.Write());
    EXPECT_EQ(control_.RunPass(), kPassInvalid);
    EXPECT_EQ(history_.Entries().back(), Entry(clock_.Now(), 1, false, SwitchReason::Fault));
    EXPECT_EQ(SwitchReasonText(history_.Entries().back()), "stopped: Fatal error in time data.");
}

}  // namespace
}  // namespace tav
