#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "overview/status/Status.h"
#include "schedule/NumberText.h"

namespace tav::overview {
namespace {

DateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
    return *EncodeDateTime({year, month, day, hour, minute, second, 0});
}
DateTime AtMs(int year, int month, int day, int hour, int minute, int second, int ms) {
    return *EncodeDateTime({year, month, day, hour, minute, second, ms});
}

std::string Text(DateTime value) {
    return FormatNumber(value, '.');
}

using Changes = std::initializer_list<std::pair<std::size_t, std::string>>;

// A record on relay 3 as the editor writes it, with some lines changed; the
// countdown line follows a changed toggle ON line unless it is changed itself.
RecordList Rec(const std::string& on, const std::string& off, Changes changes = {}) {
    RecordList lines = {"3", on, off, "0", "0", "0000000", "0", "0", "0"};
    bool countdownSet = false;
    for (const auto& [line, text] : changes) {
        lines[line] = text;
        countdownSet = countdownSet || line == kCountdownLine;
    }
    if (!countdownSet) lines[kCountdownLine] = lines[kToggleOnLine];
    return lines;
}

// 24 December 2003 is a Wednesday.
const std::string kOn = Text(At(2003, 12, 24, 18, 0));
const std::string kOff = Text(At(2003, 12, 26, 8, 30));
// Weekday records carry 1 January 2002.
const std::string kEight = Text(At(2002, 1, 1, 8, 0));
const std::string kHalfPastFive = Text(At(2002, 1, 1, 17, 30));
const std::string kTen = Text(At(2002, 1, 1, 22, 0));
const std::string kSix = Text(At(2002, 1, 1, 6, 0));
const std::string kWorkdays = "0111110";

struct Case {
    const char* name;
    RecordList record;
    DateTime now;
    StatusKind kind;
    NeverReason reason = NeverReason::None;
    std::optional<DateTime> next = std::nullopt;
    std::size_t line = 0;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ClassifyTest : public testing::TestWithParam<Case> {};

constexpr double kPass = 0.1 / 86'400.0;  // one pass, in days
const std::string kMidnight = Text(At(2003, 12, 26, 0, 0));

TEST_P(ClassifyTest, KindReasonAndNextMoment) {
    const Case& c = GetParam();
    const RecordStatus status = ClassifyRecord(c.record, 0, c.now, '.');
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.reason, c.reason);
    ASSERT_EQ(status.next.has_value(), c.next.has_value()) << StatusText(status);
    if (c.next) {
        // The first pass at or after the moment: passes fall on whole tenths
        // of a second from now, and a number text lies within microseconds
        // of the moment it was written for.
        EXPECT_GE(*status.next, *c.next - 1e-9) << StatusText(status);
        EXPECT_LE(*status.next, *c.next + kPass + 1e-9) << StatusText(status);
    }
    if (c.reason == NeverReason::Unreadable) {
        EXPECT_EQ(status.line, c.line);
    }
}

const Case kCases[] = {
    {"DatedBeforeOn", Rec(kOn, kOff), At(2003, 12, 24, 17, 0), StatusKind::Waiting,
     NeverReason::None, At(2003, 12, 24, 18, 0)},
    {"DatedAtOn", Rec(kOn, kOff), At(2003, 12, 24, 18, 0), StatusKind::On, NeverReason::None,
     At(2003, 12, 26, 8, 30)},
    {"DatedBetween", Rec(kOn, kOff), At(2003, 12, 25, 12, 0), StatusKind::On, NeverReason::None,
     At(2003, 12, 26, 8, 30)},
    {"DatedToggling", Rec(kOn, kOff, {{kToggleOnLine, "1.5"}, {kToggleOffLine, "0.5"}}),
     At(2003, 12, 25, 12, 0), StatusKind::Toggling, NeverReason::None, At(2003, 12, 26, 8, 30)},
    {"DatedAfterOff", Rec(kOn, kOff), At(2003, 12, 26, 8, 31), StatusKind::Expired},
    {"DatedOffBeforeOn", Rec(kOff, kOn), At(2003, 12, 20, 0, 0), StatusKind::NeverRuns,
     NeverReason::OffBeforeOn},
    {"RunningPastOff", Rec(kOn, kOff, {{kStateLine, "1"}, {kPhaseLine, "1"}}),
     At(2003, 12, 26, 9, 0), StatusKind::Expired},
    {"WeekdayWednesdayNoon", Rec(kEight, kHalfPastFive, {{kDaysLine, kWorkdays}}),
     At(2003, 12, 24, 12, 0), StatusKind::On, NeverReason::None, At(2003, 12, 24, 17, 30)},
    {"WeekdayWednesdayMorning", Rec(kEight, kHalfPastFive, {{kDaysLine, kWorkdays}}),
     At(2003, 12, 24, 7, 0), StatusKind::Waiting, NeverReason::None, At(2003, 12, 24, 8, 0)},
    {"WeekdayWednesdayEvening", Rec(kEight, kHalfPastFive, {{kDaysLine, kWorkdays}}),
     At(2003, 12, 24, 18, 0), StatusKind::Waiting, NeverReason::None, At(2003, 12, 25, 8, 0)},
    {"WeekdayFridayEveningWaitsForMonday", Rec(kEight, kHalfPastFive, {{kDaysLine, kWorkdays}}),
     At(2003, 12, 26, 18, 0), StatusKind::Waiting, NeverReason::None, At(2003, 12, 29, 8, 0)},
    {"WeekdaySaturday", Rec(kEight, kHalfPastFive, {{kDaysLine, kWorkdays}}),
     At(2003, 12, 27, 12, 0), StatusKind::Waiting, NeverReason::None, At(2003, 12, 29, 8, 0)},
    {"WeekdayRunningThroughSaturday",
     Rec(kEight, kHalfPastFive, {{kDaysLine, kWorkdays}, {kStateLine, "1"}, {kPhaseLine, "1"}}),
     At(2003, 12, 27, 12, 0), StatusKind::On, NeverReason::None, At(2003, 12, 29, 17, 30)},
    {"WeekdayRunningAtItsOff",
     Rec(kEight, kHalfPastFive, {{kDaysLine, kWorkdays}, {kStateLine, "1"}, {kPhaseLine, "1"}}),
     At(2003, 12, 24, 17, 30, 1), StatusKind::Waiting, NeverReason::None, At(2003, 12, 25, 8, 0)},
    {"WeekdayShortDaysLine", Rec(kEight, kHalfPastFive, {{kDaysLine, "01"}}),
     At(2003, 12, 24, 12, 0), StatusKind::Waiting, NeverReason::None, At(2003, 12, 29, 8, 0)},
    {"WeekdayOvernight", Rec(kTen, kSix, {{kDaysLine, kWorkdays}}), At(2003, 12, 24, 23, 0),
     StatusKind::NeverRuns, NeverReason::OffTimeBeforeOnTime},
    {"OnlyMarkAfterTheSeventhDay", Rec(kEight, kHalfPastFive, {{kDaysLine, "00000001"}}),
     At(2003, 12, 24, 12, 0), StatusKind::NeverRuns, NeverReason::NoWeekday},
    // A dated record at its exact OFF moment (midnight reads back exactly) is
    // still inside its window: the pass switches it on, the next one expires it.
    {"DatedAtItsExactOff", Rec(kOn, kMidnight), At(2003, 12, 26, 0, 0), StatusKind::On,
     NeverReason::None, At(2003, 12, 26, 0, 0) + kPass},
    {"RunningAtItsExactOff", Rec(kOn, kMidnight, {{kStateLine, "1"}, {kPhaseLine, "1"}}),
     At(2003, 12, 26, 0, 0), StatusKind::Expired},
    // A window of no length, or shorter than a pass, runs when a pass reads a
    // moment inside it: passes from a whole second on read 18:00:00.000.
    {"OnEqualsOffMetByAPass", Rec(kOn, kOn), At(2003, 12, 24, 17, 0), StatusKind::Waiting,
     NeverReason::None, At(2003, 12, 24, 18, 0)},
    {"OnEqualsOff", Rec(kOn, kOn), AtMs(2003, 12, 24, 17, 0, 0, 50), StatusKind::NeverRuns,
     NeverReason::OnEqualsOff},
    {"OnEqualsOffInsideThePast", Rec(kOn, kOn), AtMs(2003, 12, 25, 17, 0, 0, 50),
     StatusKind::NeverRuns, NeverReason::OnEqualsOff},
    {"ShorterThanAPassMetByAPass", Rec(kOn, "37979.7500005"), At(2003, 12, 24, 17, 0),
     StatusKind::Waiting, NeverReason::None, At(2003, 12, 24, 18, 0)},
    {"ShorterThanAPass", Rec(kOn, "37979.7500005"), AtMs(2003, 12, 24, 17, 0, 0, 50),
     StatusKind::NeverRuns, NeverReason::ShorterThanPass},
    {"WeekdayOnEqualsOff", Rec(kEight, kEight, {{kDaysLine, kWorkdays}}),
     AtMs(2003, 12, 24, 7, 0, 0, 50), StatusKind::NeverRuns, NeverReason::OnEqualsOff},
    // 100 ms written as number text is a little less than 100 ms: every pass
    // timing still meets it.
    {"HundredMilliseconds",
     Rec(Text(AtMs(2003, 12, 24, 12, 0, 0, 0)), Text(AtMs(2003, 12, 24, 12, 0, 0, 100))),
     AtMs(2003, 12, 24, 11, 0, 0, 99), StatusKind::Waiting, NeverReason::None,
     AtMs(2003, 12, 24, 12, 0, 0, 0)},
    {"WeekdayHundredMilliseconds",
     Rec(Text(AtMs(2002, 1, 1, 12, 0, 0, 0)), Text(AtMs(2002, 1, 1, 12, 0, 0, 100)),
         {{kDaysLine, kWorkdays}}),
     AtMs(2003, 12, 24, 11, 0, 0, 37), StatusKind::Waiting, NeverReason::None,
     AtMs(2003, 12, 24, 12, 0, 0, 0)},
    {"RelayNine", Rec(kOn, kOff, {{kRelayLine, "9"}}), At(2003, 12, 24, 17, 0),
     StatusKind::StopsSystem, NeverReason::RelayOutOfRange, At(2003, 12, 24, 17, 0)},
    {"RelayZero", Rec(kOn, kOff, {{kRelayLine, "0"}}), At(2003, 12, 24, 17, 0),
     StatusKind::StopsSystem, NeverReason::RelayOutOfRange, At(2003, 12, 24, 17, 0)},
    {"RelayText", Rec(kOn, kOff, {{kRelayLine, "x"}}), At(2003, 12, 24, 17, 0),
     StatusKind::StopsSystem, NeverReason::Unreadable, At(2003, 12, 24, 17, 0), kRelayLine},
    {"OnLineOtherSeparator", Rec("37979,75", kOff), At(2003, 12, 24, 17, 0),
     StatusKind::StopsSystem, NeverReason::Unreadable, At(2003, 12, 24, 17, 0), kOnLine},
    {"OffLineEmpty", Rec(kOn, ""), At(2003, 12, 24, 17, 0), StatusKind::StopsSystem,
     NeverReason::Unreadable, At(2003, 12, 24, 17, 0), kOffLine},
    // The countdown is read from the pass after the switch-on on.
    {"CountdownText",
     Rec(kOn, kOff, {{kToggleOnLine, "1.5"}, {kToggleOffLine, "0.5"}, {kCountdownLine, "abc"}}),
     At(2003, 12, 24, 17, 0), StatusKind::StopsSystem, NeverReason::Unreadable,
     At(2003, 12, 24, 18, 0) + kPass, kCountdownLine},
    // The toggle OFF line is copied into the countdown when the ON phase ends.
    {"ToggleOffText", Rec(kOn, kOff, {{kToggleOnLine, "1.5"}, {kToggleOffLine, "x"}}),
     At(2003, 12, 24, 17, 0), StatusKind::StopsSystem, NeverReason::Unreadable,
     At(2003, 12, 24, 18, 0) + 16 * kPass, kToggleOffLine},
    {"ToggleOnTextRunning",
     Rec(kOn, kOff,
         {{kToggleOnLine, "y"},
          {kToggleOffLine, "0.5"},
          {kCountdownLine, "0.1"},
          {kStateLine, "1"},
          {kPhaseLine, "0"}}),
     At(2003, 12, 25, 12, 0), StatusKind::StopsSystem, NeverReason::Unreadable,
     At(2003, 12, 25, 12, 0) + kPass, kToggleOnLine},
    // Lines a pass never reads: it expires before its countdown runs out.
    {"ToggleOffTextNeverReached",
     Rec(kOn, kOff, {{kToggleOnLine, "900000"}, {kToggleOffLine, "x"}}), At(2003, 12, 24, 17, 0),
     StatusKind::Waiting, NeverReason::None, At(2003, 12, 24, 18, 0)},
    {"CountdownTextOfARecordPastItsOff",
     Rec(kOn, kOff, {{kToggleOnLine, "1.5"}, {kCountdownLine, "abc"}}), At(2003, 12, 27, 0, 0),
     StatusKind::Expired},
};

INSTANTIATE_TEST_SUITE_P(Records, ClassifyTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClassifyRecords, ARecordCutShortIsOneMoreRecordThatCannotBeRead) {
    RecordList list = Rec(kOn, kOff);
    list.push_back("2");
    list.push_back(kOn);
    const std::vector<RecordStatus> statuses = ClassifyRecords(list, At(2003, 12, 24, 17, 0), '.');
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].kind, StatusKind::Waiting);
    EXPECT_EQ(statuses[1].kind, StatusKind::StopsSystem);
    EXPECT_EQ(statuses[1].reason, NeverReason::Unreadable);
    EXPECT_EQ(statuses[1].line, kRecordLines);
    EXPECT_TRUE(statuses[1].atFirstPass);
    EXPECT_EQ(StatusText(statuses[1]),
              "stops the system at its first pass: the record is cut short");
    EXPECT_EQ(FirstToStop(statuses), std::optional<std::size_t>(1));
}

TEST(ClassifyRecords, OnlyLinesReadOnEveryPassStopTheFirstPass) {
    const DateTime now = At(2003, 12, 24, 17, 0);
    EXPECT_TRUE(ClassifyRecord(Rec(kOn, kOff, {{kRelayLine, "9"}}), 0, now, '.').atFirstPass);
    const RecordStatus later =
        ClassifyRecord(Rec(kOn, kOff, {{kToggleOnLine, "1"}, {kToggleOffLine, "x"}}), 0, now, '.');
    EXPECT_EQ(later.kind, StatusKind::StopsSystem);
    EXPECT_FALSE(later.atFirstPass);
    EXPECT_EQ(ClassifyRecord(Rec(kOff, kOn), 0, now, '.').kind, StatusKind::NeverRuns);
}

TEST(FirstToStop, TheEarliestStopAndOfOnePassTheFirstRecord) {
    const DateTime now = At(2003, 12, 24, 17, 0);
    const RecordList late = Rec(kOn, kOff, {{kToggleOnLine, "1"}, {kToggleOffLine, "x"}});
    const RecordList early = Rec(kOn, kOff, {{kToggleOnLine, "0.5"}, {kToggleOffLine, "x"}});
    const RecordList fine = Rec(kOn, kOff);
    RecordList list;
    for (const RecordList* r : {&fine, &late, &early, &early})
        list.insert(list.end(), r->begin(), r->end());
    const std::vector<RecordStatus> statuses = ClassifyRecords(list, now, '.');
    EXPECT_EQ(FirstToStop(statuses), std::optional<std::size_t>(2));
    EXPECT_EQ(FirstToStop(ClassifyRecords(fine, now, '.')), std::nullopt);
}

TEST(ClassifyRecords, TheRegionalSeparatorReadsTheLines) {
    EXPECT_EQ(
        ClassifyRecord(Rec("37979,75", "37981,3541666667"), 0, At(2003, 12, 24, 17, 0), ',').kind,
        StatusKind::Waiting);
}

TEST(StatusText, SaysTheMomentOrTheReason) {
    const RecordList dated = Rec(kOn, kOff);
    EXPECT_EQ(StatusText(ClassifyRecord(dated, 0, At(2003, 12, 24, 17, 0), '.')),
              "waiting (ON 2003-12-24 18:00:00)");
    EXPECT_EQ(StatusText(ClassifyRecord(dated, 0, At(2003, 12, 25, 0, 0), '.')),
              "on (OFF 2003-12-26 08:30:00)");
    EXPECT_EQ(StatusText(ClassifyRecord(dated, 0, At(2004, 1, 1, 0, 0), '.')), "expired");
    EXPECT_EQ(StatusText(ClassifyRecord(Rec(kTen, kSix, {{kDaysLine, "1000000"}}), 0,
                                        At(2003, 12, 24, 0, 0), '.')),
              "never runs: OFF time of day before ON");
    EXPECT_EQ(StatusText(ClassifyRecord(Rec(kOn, kOff, {{kRelayLine, "10"}}), 0,
                                        At(2003, 12, 24, 0, 0), '.')),
              "stops the system at its first pass: relay outside 1 to 8");
    EXPECT_EQ(StatusText(ClassifyRecord(Rec("x", kOff), 0, At(2003, 12, 24, 0, 0), '.')),
              "stops the system at its first pass: the ON line cannot be read");
    EXPECT_EQ(
        StatusText(ClassifyRecord(Rec(kOn, kOff, {{kToggleOnLine, "1.5"}, {kToggleOffLine, "x"}}),
                                  0, At(2003, 12, 24, 17, 0), '.')),
        "stops the system at 2003-12-24 18:00:02: the toggle OFF line cannot be read");
    EXPECT_EQ(StatusText(ClassifyRecord(Rec(kOn, kOn), 0, AtMs(2003, 12, 24, 0, 0, 0, 50), '.')),
              "never runs: ON equal to OFF");
    EXPECT_EQ(StatusText(ClassifyRecord(Rec(kOn, "37979.7500005"), 0,
                                        AtMs(2003, 12, 24, 0, 0, 0, 50), '.')),
              "never runs: ON to OFF shorter than a pass");
}

TEST(DescribeRecord, DatedWeekdayAndToggling) {
    const RecordCells dated = DescribeRecord(Rec(kOn, kOff), 0, '.');
    EXPECT_EQ(dated.relay, "3");
    EXPECT_EQ(dated.on, "2003-12-24 18:00:00");
    EXPECT_EQ(dated.off, "2003-12-26 08:30:00");
    EXPECT_EQ(dated.days, "");
    EXPECT_EQ(dated.toggle, "");

    const RecordCells weekday = DescribeRecord(
        Rec(kEight, kHalfPastFive,
            {{kToggleOnLine, "1.5"}, {kToggleOffLine, "0.5"}, {kDaysLine, kWorkdays}}),
        0, '.');
    EXPECT_EQ(weekday.on, "08:00:00");
    EXPECT_EQ(weekday.off, "17:30:00");
    EXPECT_EQ(weekday.days, "Mon Tue Wed Thu Fri");
    EXPECT_EQ(weekday.toggle, "1.5 s on, 0.5 s off");

    const RecordCells broken = DescribeRecord(Rec("abc", kOff), 0, '.');
    EXPECT_EQ(broken.on, "'abc'");

    // A last record of three lines: what it has, and no toggle pattern.
    const RecordList cut = {"2", kOn, kOff};
    const RecordCells shortRecord = DescribeRecord(cut, 0, '.');
    EXPECT_EQ(shortRecord.relay, "2");
    EXPECT_EQ(shortRecord.off, "2003-12-26 08:30:00");
    EXPECT_EQ(shortRecord.toggle, "");
    EXPECT_EQ(shortRecord.days, "");
}

TEST(SameRecords, IgnoresTheRunStateLines) {
    const RecordList fresh = Rec(kOn, kOff, {{kToggleOnLine, "1.5"}, {kToggleOffLine, "0.5"}});
    RecordList running = fresh;
    running[kStateLine] = "1";
    running[kCountdownLine] = "0.3";
    EXPECT_TRUE(SameRecords(fresh, running));
    running[kRelayLine] = "4";
    EXPECT_FALSE(SameRecords(fresh, running));
    running.pop_back();
    EXPECT_FALSE(SameRecords(fresh, running));
}

}  // namespace
}  // namespace tav::overview
