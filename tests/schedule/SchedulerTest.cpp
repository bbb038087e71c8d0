#include <gtest/gtest.h>

#include <string>

#include "schedule/NumberText.h"
#include "schedule/Scheduler.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/Records.h"

namespace tav {
namespace {

using test::ClockReading;
using test::FakeClock;

constexpr char kStop = '.';
constexpr char kComma = ',';
const std::string kNoDays = "0000000";
const std::string kMondayToFriday = "0111110";

// A record's fields and their nine lines, as the editor writes them.
using Record = test::RecordFields;
using test::Append;

std::string At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, char separator = kStop) {
    return FormatNumber(ClockReading(y, mo, d, h, mi, s), separator);
}

// A list and a port byte run through passes on a fake clock.
class SchedulerTest : public testing::Test {
protected:
    int Pass(DateTime now) {
        clock_.Set(now);
        return ExecutePortCommandList(list_, port_, clock_, separator_);
    }
    const std::string& Line(std::size_t record, RecordLine line) const {
        return list_[record * kRecordLines + line];
    }

    RecordList list_;
    std::int32_t port_ = 0;
    FakeClock clock_;
    char separator_ = kStop;
};

// Relay 3 from 24 December 2003 18:00:00 to 26 December 2003 08:30:00.
Record DateRecord() {
    Record r;
    r.relay = "3";
    r.on = At(2003, 12, 24, 18);
    r.off = At(2003, 12, 26, 8, 30);
    return r;
}

TEST_F(SchedulerTest, DateModeRecordSwitchesOnAtOnAndOffAtOff) {
    Append(list_, DateRecord());
    EXPECT_EQ(Pass(ClockReading(2003, 12, 24, 17)), kPassUnchanged);
    EXPECT_EQ(Pass(ClockReading(2003, 12, 24, 17, 59, 59, 999)), kPassUnchanged);
    EXPECT_EQ(port_, 0);
    EXPECT_EQ(Line(0, kStateLine), "0");

    EXPECT_EQ(Pass(ClockReading(2003, 12, 24, 18)), kPassSwitched);
    EXPECT_EQ(port_, 4);
    EXPECT_EQ(Line(0, kStateLine), "1");
    EXPECT_EQ(Line(0, kPhaseLine), "1");

    EXPECT_EQ(Pass(ClockReading(2003, 12, 24, 18, 0, 0, 100)), kPassUnchanged);
    EXPECT_EQ(Pass(ClockReading(2003, 12, 25, 12)), kPassUnchanged);
    EXPECT_EQ(port_, 4);
    // The OFF text lies a few microseconds after 08:30:00.000.
    EXPECT_EQ(Pass(ClockReading(2003, 12, 26, 8, 30, 0, 0)), kPassUnchanged);
    EXPECT_EQ(port_, 4);

    EXPECT_EQ(Pass(ClockReading(2003, 12, 26, 8, 30, 0, 1)), kPassSwitched);
    EXPECT_EQ(port_, 0);
    EXPECT_EQ(Line(0, kStateLine), "0");
    EXPECT_EQ(Line(0, kPhaseLine), "0");

    EXPECT_EQ(Pass(ClockReading(2003, 12, 26, 8, 30, 0, 101)), kPassUnchanged);
    EXPECT_EQ(Pass(ClockReading(2004, 12, 24, 18)), kPassUnchanged);
    EXPECT_EQ(port_, 0);
}

TEST_F(SchedulerTest, DateModeRecordActivatedBetweenOnAndOffSwitchesOnAtOnce) {
    Append(list_, DateRecord());
    EXPECT_EQ(Pass(ClockReading(2003, 12, 25, 12)), kPassSwitched);
    EXPECT_EQ(port_, 4);
}

TEST_F(SchedulerTest, DateModeRecordActivatedAfterOffNeverSwitchesOn) {
    Append(list_, DateRecord());
    for (int minute = 31; minute < 60; ++minute) {
        EXPECT_EQ(Pass(ClockReading(2003, 12, 26, 8, minute)), kPassUnchanged);
    }
    EXPECT_EQ(port_, 0);
    EXPECT_EQ(Line(0, kStateLine), "0");
}

// Relay 1 on Monday to Friday from 08:00:00 to 17:30:00.
Record WeekdayRecord() {
    Record r;
    r.relay = "1";
    r.days = kMondayToFriday;
    r.on = At(2002, 1, 1, 8);
    r.off = At(2002, 1, 1, 17, 30);
    return r;
}

TEST_F(SchedulerTest, WeekdayRecordRunsEveryMarkedDay) {
    Append(list_, WeekdayRecord());
    // 1 January 2024 was a Monday; run Monday to Sunday.
    for (int day = 1; day <= 7; ++day) {
        const bool marked = day <= 5;
        SCOPED_TRACE(day);
        EXPECT_EQ(Pass(ClockReading(2024, 1, day, 7, 59, 59, 999)), kPassUnchanged);
        EXPECT_EQ(Pass(ClockReading(2024, 1, day, 8)), marked ? kPassSwitched : kPassUnchanged);
        EXPECT_EQ(port_, marked ? 1 : 0);
        EXPECT_EQ(Pass(ClockReading(2024, 1, day, 12)), kPassUnchanged);
        // The OFF text lies a few microseconds after 17:30:00.000.
        EXPECT_EQ(Pass(ClockReading(2024, 1, day, 17, 30)), kPassUnchanged);
        EXPECT_EQ(Pass(ClockReading(2024, 1, day, 17, 30, 0, 100)),
                  marked ? kPassSwitched : kPassUnchanged);
        EXPECT_EQ(port_, 0);
        EXPECT_EQ(Pass(ClockReading(2024, 1, day, 23)), kPassUnchanged);
    }
}

TEST_F(SchedulerTest, WeekdayRecordActivatedOnWednesdayNoonSwitchesOnAtOnce) {
    Append(list_, WeekdayRecord());
    EXPECT_EQ(Pass(ClockReading(2024, 1, 3, 12)), kPassSwitched);
    EXPECT_EQ(port_, 1);
}

// Relay 8 as the date record, pulsing 1.5 s on and 0.5 s off.
Record ToggleRecord(const std::string& on = "1.5", const std::string& off = "0.5") {
    Record r = DateRecord();
    r.relay = "8";
    r.toggleOn = on;
    r.toggleOff = off;
    return r;
}

TEST_F(SchedulerTest, ToggleRecordIsOnFifteenPassesAndOffFive) {
    Append(list_, ToggleRecord());
    DateTime now = ClockReading(2003, 12, 24, 18);
    const DateTime tick = 100 / kMillisecondsPerDay;
    // P0 switches on and does not count down.
    EXPECT_EQ(Pass(now), kPassSwitched);
    EXPECT_EQ(port_, 128);
    EXPECT_EQ(Line(0, kCountdownLine), "1.5");
    // P1 to P14 count 1.4 down to 0.1.
    const char* const onCounts[] = {"1.4", "1.3", "1.2", "1.1", "1",   "0.9", "0.8",
                                    "0.7", "0.6", "0.5", "0.4", "0.3", "0.2", "0.1"};
    for (const char* expected : onCounts) {
        EXPECT_EQ(Pass(now += tick), kPassUnchanged);
        EXPECT_EQ(Line(0, kCountdownLine), expected);
        EXPECT_EQ(port_, 128);
    }
    // P15 ends the ON phase.
    EXPECT_EQ(Pass(now += tick), kPassSwitched);
    EXPECT_EQ(port_, 0);
    EXPECT_EQ(Line(0, kPhaseLine), "0");
    EXPECT_EQ(Line(0, kStateLine), "1");
    EXPECT_EQ(Line(0, kCountdownLine), "0.5");
    for (const char* expected : {"0.4", "0.3", "0.2", "0.1"}) {
        EXPECT_EQ(Pass(now += tick), kPassUnchanged);
        EXPECT_EQ(Line(0, kCountdownLine), expected);
        EXPECT_EQ(port_, 0);
    }
    // P20 ends the OFF phase.
    EXPECT_EQ(Pass(now += tick), kPassSwitched);
    EXPECT_EQ(port_, 128);
    EXPECT_EQ(Line(0, kPhaseLine), "1");
    EXPECT_EQ(Line(0, kCountdownLine), "1.5");
}

TEST_F(SchedulerTest, ExpiryClearsTheBitInEitherPhase) {
    for (const int passesBeforeOff : {3, 17}) {  // in the ON phase, in the OFF phase
        SCOPED_TRACE(passesBeforeOff);
        list_.clear();
        port_ = 0;
        Record r = ToggleRecord();
        r.off = FormatNumber(ClockReading(2003, 12, 24, 18, 0, 0, 100 * passesBeforeOff), kStop);
        Append(list_, r);
        DateTime now = ClockReading(2003, 12, 24, 18);
        for (int i = 0; i < passesBeforeOff; ++i) {
            Pass(now);
            now = ClockReading(2003, 12, 24, 18, 0, 0, 100 * (i + 1));
        }
        const std::string countdown = Line(0, kCountdownLine);
        EXPECT_EQ(Pass(now), kPassSwitched);
        EXPECT_EQ(port_, 0);
        EXPECT_EQ(Line(0, kStateLine), "0");
        EXPECT_EQ(Line(0, kPhaseLine), "0");
        EXPECT_EQ(Line(0, kCountdownLine), countdown) << "expiry leaves the countdown";
    }
}

struct ToggleCase {
    const char* name;
    const char* toggleOn;
    const char* toggleOff;
    char separator;
    int onPasses;
    int offPasses;
};

class ToggleLengthTest : public SchedulerTest, public testing::WithParamInterface<ToggleCase> {};

// Counts the passes of each phase over several cycles: durations count
// passes exactly, whatever the rounding of 0.1.
TEST_P(ToggleLengthTest, PhasesLastTenPassesASecond) {
    const ToggleCase& c = GetParam();
    separator_ = c.separator;
    Record r = ToggleRecord(c.toggleOn, c.toggleOff);
    r.on = At(2003, 12, 24, 18, 0, 0, c.separator);
    r.off = At(2003, 12, 31, 0, 0, 0, c.separator);
    Append(list_, r);
    DateTime now = ClockReading(2003, 12, 24, 18);
    ASSERT_EQ(Pass(now), kPassSwitched);
    constexpr int kCycles = 3;
    const int passes = kCycles * (c.onPasses + c.offPasses);
    std::string pattern;
    std::string expected;
    for (int i = 0; i < passes; ++i) {
        const bool wasOn = (port_ & 128) != 0;
        pattern += wasOn ? '1' : '0';
        expected += i % (c.onPasses + c.offPasses) < c.onPasses ? '1' : '0';
        const int result = Pass(now += 100 / kMillisecondsPerDay);
        EXPECT_EQ(result == kPassSwitched, wasOn != ((port_ & 128) != 0)) << "pass " << i;
    }
    EXPECT_EQ(pattern, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToggleLengthTest,
    testing::Values(ToggleCase{"Example", "1.5", "0.5", kStop, 15, 5},
                    ToggleCase{"Shortest", "0.1", "0.1", kStop, 1, 1},
                    ToggleCase{"Long", "100", "0.3", kStop, 1000, 3},
                    ToggleCase{"OddTenths", "2.7", "1.9", kStop, 27, 19},
                    ToggleCase{"OffZeroLastsOnePass", "0.2", "0", kStop, 2, 1},
                    ToggleCase{"FullStopTogglesUnderComma", "1.5", "0.5", kComma, 15, 5},
                    ToggleCase{"CommaTogglesUnderComma", "0,3", "0,2", kComma, 3, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, CountdownIsWrittenWithTheRegionalSeparator) {
    separator_ = kComma;
    Record r = ToggleRecord();
    r.on = At(2003, 12, 24, 18, 0, 0, kComma);
    r.off = At(2003, 12, 26, 8, 30, 0, kComma);
    Append(list_, r);
    Pass(ClockReading(2003, 12, 24, 18));
    Pass(ClockReading(2003, 12, 24, 18, 0, 0, 100));
    EXPECT_EQ(Line(0, kCountdownLine), "1,4");
}

TEST_F(SchedulerTest, EmptyListLeavesThePortAlone) {
    port_ = 0x5A;
    EXPECT_EQ(Pass(ClockReading(2003, 12, 24, 18)), kPassUnchanged);
    EXPECT_EQ(port_, 0x5A);
}

TEST_F(SchedulerTest, BitsNoRecordSwitchesKeepTheirValue) {
    Append(list_, WeekdayRecord());
    port_ = 0x80;
    EXPECT_EQ(Pass(ClockReading(2024, 1, 1, 8)), kPassSwitched);
    EXPECT_EQ(port_, 0x81);
    EXPECT_EQ(Pass(ClockReading(2024, 1, 1, 18)), kPassSwitched);
    EXPECT_EQ(port_, 0x80);
}

struct BadLineCase {
    const char* name;
    RecordLine line;
    const char* text;
};

class BadThirdRecordTest : public SchedulerTest, public testing::WithParamInterface<BadLineCase> {};

// Records one and two are worked on, then the third stops the pass; the
// port keeps the byte it had before the pass.
TEST_P(BadThirdRecordTest, EndsThePassWithoutTouchingThePort) {
    Record first = DateRecord();  // relay 3, switches on
    Record second = ToggleRecord();
    second.state = "1";
    second.phase = "1";
    Append(list_, first);
    Append(list_, second);
    Record third = ToggleRecord();
    third.state = "1";
    Append(list_, third);
    list_[2 * kRecordLines + GetParam().line] = GetParam().text;
    port_ = 0x10;
    EXPECT_EQ(Pass(ClockReading(2003, 12, 25, 12)), kPassInvalid);
    EXPECT_EQ(port_, 0x10);
    EXPECT_EQ(Line(0, kStateLine), "1") << "the first record was worked on";
    EXPECT_EQ(Line(1, kCountdownLine), "1.4") << "the second record was worked on";
    // The same happens on the next pass: the caller stops the system.
    EXPECT_EQ(Pass(ClockReading(2003, 12, 25, 12)), kPassInvalid);
    EXPECT_EQ(port_, 0x10);
}

INSTANTIATE_TEST_SUITE_P(Table, BadThirdRecordTest,
                         testing::Values(BadLineCase{"RelayNine", kRelayLine, "9"},
                                         BadLineCase{"RelayZero", kRelayLine, "0"},
                                         BadLineCase{"RelayNegative", kRelayLine, "-1"},
                                         BadLineCase{"RelayHuge", kRelayLine, "99999999999"},
                                         BadLineCase{"RelayEmpty", kRelayLine, ""},
                                         BadLineCase{"RelayText", kRelayLine, "eight"},
                                         BadLineCase{"RelayDecimal", kRelayLine, "1.0"},
                                         BadLineCase{"OnEmpty", kOnLine, ""},
                                         BadLineCase{"OnText", kOnLine, "tomorrow"},
                                         BadLineCase{"OnUnderOtherSeparator", kOnLine, "37979,75"},
                                         BadLineCase{"OffEmpty", kOffLine, ""},
                                         BadLineCase{"OffText", kOffLine, "x"},
                                         BadLineCase{"CountdownEmpty", kCountdownLine, ""},
                                         BadLineCase{"CountdownText", kCountdownLine, "1.5s"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, RecordCutShortAtTheEndEndsThePass) {
    Append(list_, DateRecord());
    for (std::size_t extra = 1; extra < kRecordLines; ++extra) {
        SCOPED_TRACE(extra);
        RecordList list = list_;
        Record r = DateRecord();
        r.relay = "5";
        Append(list, r);
        list.resize(kRecordLines + extra);
        std::int32_t port = 0;
        FakeClock clock(ClockReading(2003, 12, 25, 12));
        EXPECT_EQ(ExecutePortCommandList(list, port, clock, kStop), kPassInvalid);
        EXPECT_EQ(port, 0);
        EXPECT_EQ(list[kStateLine], "1");
    }
}

TEST_F(SchedulerTest, UnreadableCountdownMattersOnlyWhenCountingDown) {
    Record r = DateRecord();
    r.countdown = "not a number";  // toggle ON "0": never read
    r.state = "1";
    Append(list_, r);
    EXPECT_EQ(Pass(ClockReading(2003, 12, 25, 12)), kPassUnchanged);
}

TEST_F(SchedulerTest, DateComparisonsIncludeBothEnds) {
    Record r = DateRecord();
    r.on = "37979.75";  // 18:00 exactly
    r.off = "37980.5";  // noon next day exactly
    Append(list_, r);
    EXPECT_EQ(Pass(37979.75), kPassSwitched) << "now equal to ON";
    EXPECT_EQ(Pass(37980.5), kPassSwitched) << "now equal to OFF expires";
    EXPECT_EQ(Line(0, kStateLine), "0");
    // An off record whose OFF equals now still switches on (ON <= now <= OFF).
    EXPECT_EQ(Pass(37980.5), kPassSwitched);
    EXPECT_EQ(Line(0, kStateLine), "1");
}

TEST_F(SchedulerTest, OnEqualToOffSwitchesOnOnlyAtThatInstant) {
    Record r = DateRecord();
    r.on = "37979.75";
    r.off = "37979.75";
    Append(list_, r);
    EXPECT_EQ(Pass(37979.75 - 1 / kMillisecondsPerDay), kPassUnchanged);
    EXPECT_EQ(Pass(37979.75 + 1 / kMillisecondsPerDay), kPassUnchanged);
    EXPECT_EQ(Pass(37979.75), kPassSwitched);
    EXPECT_EQ(Pass(37979.75), kPassSwitched) << "and expires at the next pass";
    EXPECT_EQ(port_, 0);
}

struct NeverCase {
    const char* name;
    std::string days;
    std::string on;
    std::string off;
};

class NeverSwitchesOnTest : public SchedulerTest, public testing::WithParamInterface<NeverCase> {};

TEST_P(NeverSwitchesOnTest, AtAnyTimeOfTheWeek) {
    Record r;
    r.days = GetParam().days;
    r.on = GetParam().on;
    r.off = GetParam().off;
    Append(list_, r);
    // Every 10 minutes over a week around both dates.
    for (const int year : {2002, 2024}) {
        for (int minute = 0; minute < 7 * 24 * 60; minute += 10) {
            ASSERT_EQ(Pass(ClockReading(year, 1, 1) + minute / (24.0 * 60.0)), kPassUnchanged)
                << year << " minute " << minute;
        }
    }
    EXPECT_EQ(port_, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, NeverSwitchesOnTest,
                         testing::Values(NeverCase{"DateOffBeforeOn", kNoDays, At(2002, 1, 3, 12),
                                                   At(2002, 1, 2, 12)},
                                         NeverCase{"WeekdayOffBeforeOn", "1111111",
                                                   At(2002, 1, 1, 22), At(2002, 1, 1, 6)},
                                         NeverCase{"OnlyOneAfterSeventhCharacter", "00000001",
                                                   At(2002, 1, 1), At(2002, 1, 1, 23, 59, 59)},
                                         NeverCase{"NoMarkedDayInSeven", "0000000x1",
                                                   At(2002, 1, 1), At(2002, 1, 1, 23, 59, 59)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, ShortDaysLineMarksOnlyTheDaysItSpells) {
    Record r = WeekdayRecord();
    r.days = "01";  // Monday only
    Append(list_, r);
    EXPECT_EQ(Pass(ClockReading(2024, 1, 2, 12)), kPassUnchanged) << "Tuesday";
    EXPECT_EQ(Pass(ClockReading(2024, 1, 6, 12)), kPassUnchanged) << "Saturday";
    EXPECT_EQ(Pass(ClockReading(2024, 1, 7, 12)), kPassUnchanged) << "Sunday";
    EXPECT_EQ(Pass(ClockReading(2024, 1, 8, 12)), kPassSwitched) << "Monday";
}

TEST_F(SchedulerTest, WeekdayRecordThatIsOnRunsThroughAnUnmarkedDay) {
    Record r = WeekdayRecord();
    r.days = "0100000";  // Monday only
    Append(list_, r);
    EXPECT_EQ(Pass(ClockReading(2024, 1, 1, 17)), kPassSwitched);
    // Passes missed until Tuesday evening: Tuesday is not marked.
    EXPECT_EQ(Pass(ClockReading(2024, 1, 2, 20)), kPassUnchanged);
    EXPECT_EQ(port_, 1);
    EXPECT_EQ(Pass(ClockReading(2024, 1, 8, 9)), kPassUnchanged);
    EXPECT_EQ(Pass(ClockReading(2024, 1, 8, 17, 30, 0, 1)), kPassSwitched);
    EXPECT_EQ(port_, 0);
}

TEST_F(SchedulerTest, WeekdayComesFromAFreshClockReadingPerWeekdayRecord) {
    Record tuesday = WeekdayRecord();
    tuesday.days = "0010000";
    tuesday.on = At(2002, 1, 1, 0);
    tuesday.off = At(2002, 1, 1, 23, 59, 59);
    Append(list_, DateRecord());
    Append(list_, tuesday);
    Append(list_, tuesday);
    // The pass starts on Monday just before midnight; the weekday readings
    // already fall on Tuesday.
    clock_.SetSequence({ClockReading(2024, 1, 1, 23, 59, 58), ClockReading(2024, 1, 2, 0, 0, 0)});
    EXPECT_EQ(ExecutePortCommandList(list_, port_, clock_, kStop), kPassSwitched);
    EXPECT_EQ(clock_.reads(), 3u) << "once for now, once per weekday-mode record";
    EXPECT_EQ(port_, 1);
}

TEST_F(SchedulerTest, WeekdayFollowsEachReadingAfterRepeatedReadings) {
    // Three Tuesday records on relays 1, 2 and 3; the clock reads the same
    // Monday instant twice, then passes midnight before the third record.
    for (const char* relay : {"1", "2", "3"}) {
        Record tuesday = WeekdayRecord();
        tuesday.relay = relay;
        tuesday.days = "0010000";
        tuesday.on = At(2002, 1, 1, 0);
        tuesday.off = At(2002, 1, 1, 23, 59, 59);
        Append(list_, tuesday);
    }
    const DateTime monday = ClockReading(2024, 1, 1, 23, 59, 59, 999);
    clock_.SetSequence(
        {ClockReading(2024, 1, 2, 0, 0, 0), monday, monday, ClockReading(2024, 1, 2, 0, 0, 0)});
    EXPECT_EQ(ExecutePortCommandList(list_, port_, clock_, kStop), kPassSwitched);
    EXPECT_EQ(clock_.reads(), 4u);
    EXPECT_EQ(port_, 4) << "only the record read on Tuesday switches on";
}

TEST_F(SchedulerTest, WeekdayToggleKeepsItsLeftOverCountNextDay) {
    Record r = WeekdayRecord();
    r.toggleOn = "1";
    r.toggleOff = "1";
    Append(list_, r);
    Pass(ClockReading(2024, 1, 1, 17, 29, 59, 700));  // on, countdown "1"
    Pass(ClockReading(2024, 1, 1, 17, 29, 59, 800));  // "0.9"
    Pass(ClockReading(2024, 1, 1, 17, 29, 59, 900));  // "0.8"
    EXPECT_EQ(Pass(ClockReading(2024, 1, 1, 17, 30, 0, 1)), kPassSwitched);
    EXPECT_EQ(Line(0, kCountdownLine), "0.8");
    EXPECT_EQ(Pass(ClockReading(2024, 1, 2, 8)), kPassSwitched);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Pass(ClockReading(2024, 1, 2, 8, 0, 0, 100 * (i + 1))), kPassUnchanged);
    }
    EXPECT_EQ(Line(0, kCountdownLine), "0.1");
    EXPECT_EQ(Pass(ClockReading(2024, 1, 2, 8, 0, 0, 800)), kPassSwitched)
        << "the ON phase ends after the eight passes left over";
    EXPECT_EQ(port_, 0);
}

TEST_F(SchedulerTest, LaterRecordOnTheSameRelayWins) {
    // The first record is on and toggling, the second expires in the pass.
    Record toggling = ToggleRecord();
    toggling.state = "1";
    toggling.phase = "0";
    toggling.countdown = "0.1";  // flips to ON in this pass
    Record expiring = DateRecord();
    expiring.relay = "8";
    expiring.state = "1";
    expiring.off = At(2003, 12, 25, 0);
    Append(list_, toggling);
    Append(list_, expiring);
    EXPECT_EQ(Pass(ClockReading(2003, 12, 25, 12)), kPassSwitched);
    EXPECT_EQ(port_, 0) << "the expiry came last";
    EXPECT_EQ(Line(0, kPhaseLine), "1");

    // In the other order the flip comes last and sets the bit.
    list_.clear();
    port_ = 0;
    Append(list_, expiring);
    Append(list_, toggling);
    EXPECT_EQ(Pass(ClockReading(2003, 12, 25, 12)), kPassSwitched);
    EXPECT_EQ(port_, 128);
}

TEST_F(SchedulerTest, SwitchOnPassDoesNoToggling) {
    Append(list_, ToggleRecord("0.1", "0.1"));
    EXPECT_EQ(Pass(ClockReading(2003, 12, 24, 18)), kPassSwitched);
    EXPECT_EQ(Line(0, kCountdownLine), "0.1");
    EXPECT_EQ(Line(0, kPhaseLine), "1");
    EXPECT_EQ(port_, 128);
}

TEST_F(SchedulerTest, StateAndPhaseOtherThanOneCountAsOffAndOffPhase) {
    Record r = ToggleRecord("0.5", "0.5");
    r.state = "1 ";  // not exactly "1": off
    Append(list_, r);
    EXPECT_EQ(Pass(ClockReading(2003, 12, 25, 12)), kPassSwitched);
    EXPECT_EQ(Line(0, kStateLine), "1");
    list_[kPhaseLine] = "yes";  // not "1": the OFF phase
    list_[kCountdownLine] = "0.1";
    EXPECT_EQ(Pass(ClockReading(2003, 12, 25, 12)), kPassSwitched);
    EXPECT_EQ(Line(0, kPhaseLine), "1");
    EXPECT_EQ(Line(0, kCountdownLine), "0.5");
}

TEST_F(SchedulerTest, ModesMixInOneList) {
    Record weekday = WeekdayRecord();
    weekday.relay = "2";
    Append(list_, DateRecord());
    Append(list_, weekday);
    // Wednesday 24 December 2003: the weekday record is due at 16:00; at 18:00
    // the date record switches on and the weekday record expires.
    EXPECT_EQ(Pass(ClockReading(2003, 12, 24, 16)), kPassSwitched);
    EXPECT_EQ(port_, 2);
    EXPECT_EQ(Pass(ClockReading(2003, 12, 24, 18)), kPassSwitched);
    EXPECT_EQ(port_, 4);
    EXPECT_EQ(Line(1, kStateLine), "0");
    EXPECT_EQ(Pass(ClockReading(2003, 12, 25, 17, 31)), kPassUnchanged);
    EXPECT_EQ(Pass(ClockReading(2003, 12, 26, 8)), kPassSwitched) << "Friday 08:00";
    EXPECT_EQ(port_, 6);
    EXPECT_EQ(Pass(ClockReading(2003, 12, 26, 8, 30, 0, 1)), kPassSwitched);
    EXPECT_EQ(port_, 2);
}

}  // namespace
}  // namespace tav
