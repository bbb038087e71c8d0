#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "overview/status/Status.h"
#include "schedule/NumberText.h"
#include "tests/support/Records.h"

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

using test::Lines;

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
    {"DatedBeforeOn", Lines({.on = kOn, .off = kOff}), At(2003, 12, 24, 17, 0), StatusKind::Waiting,
     NeverReason::None, At(2003, 12, 24, 18, 0)},
    {"DatedAtOn", Lines({.on = kOn, .off = kOff}), At(2003, 12, 24, 18, 0), StatusKind::On,
     NeverReason::None, At(2003, 12, 26, 8, 30)},
    {"DatedBetween", Lines({.on = kOn, .off = kOff}), At(2003, 12, 25, 12, 0), StatusKind::On,
     NeverReason::None, At(2003, 12, 26, 8, 30)},
    {"DatedToggling", Lines({.on = kOn, .off = kOff, .toggleOn = "1.5", .toggleOff = "0.5"}),
     At(2003, 12, 25, 12, 0), StatusKind::Toggling, NeverReason::None, At(2003, 12, 26, 8, 30)},
    {"DatedAfterOff", Lines({.on = kOn, .off = kOff}), At(2003, 12, 26, 8, 31),
     StatusKind::Expired},
    {"DatedOffBeforeOn", Lines({.on = kOff, .off = kOn}), At(2003, 12, 20, 0, 0),
     StatusKind::NeverRuns, NeverReason::OffBeforeOn},
    {"RunningPastOff", Lines({.on = kOn, .off = kOff, .state = "1", .phase = "1"}),
     At(2003, 12, 26, 9, 0), StatusKind::Expired},
    {"WeekdayWednesdayNoon", Lines({.on = kEight, .off = kHalfPastFive, .days = kWorkdays}),
     At(2003, 12, 24, 12, 0), StatusKind::On, NeverReason::None, At(2003, 12, 24, 17, 30)},
    {"WeekdayWednesdayMorning", Lines({.on = kEight, .off = kHalfPastFive, .days = kWorkdays}),
     At(2003, 12, 24, 7, 0), StatusKind::Waiting, NeverReason::None, At(2003, 12, 24, 8, 0)},
    {"WeekdayWednesdayEvening", Lines({.on = kEight, .off = kHalfPastFive, .days = kWorkdays}),
     At(2003, 12, 24, 18, 0), StatusKind::Waiting, NeverReason::None, At(2003, 12, 25, 8, 0)},
    {"WeekdayFridayEveningWaitsForMonday",
     Lines({.on = kEight, .off = kHalfPastFive, .days = kWorkdays}), At(2003, 12, 26, 18, 0),
     StatusKind::Waiting, NeverReason::None, At(2003, 12, 29, 8, 0)},
    {"WeekdaySaturday", Lines({.on = kEight, .off = kHalfPastFive, .days = kWorkdays}),
     At(2003, 12, 27, 12, 0), StatusKind::Waiting, NeverReason::None, At(2003, 12, 29, 8, 0)},
    {"WeekdayRunningThroughSaturday",
     Lines({.on = kEight, .off = kHalfPastFive, .days = kWorkdays, .state = "1", .phase = "1"}),
     At(2003, 12, 27, 12, 0), StatusKind::On, NeverReason::None, At(2003, 12, 29, 17, 30)},
    {"WeekdayRunningAtItsOff",
     Lines({.on = kEight, .off = kHalfPastFive, .days = kWorkdays, .state = "1", .phase = "1"}),
     At(2003, 12, 24, 17, 30, 1), StatusKind::Waiting, NeverReason::None, At(2003, 12, 25, 8, 0)},
    {"WeekdayShortDaysLine", Lines({.on = kEight, .off = kHalfPastFive, .days = "01"}),
     At(2003, 12, 24, 12, 0), StatusKind::Waiting, NeverReason::None, At(2003, 12, 29, 8, 0)},
    {"WeekdayOvernight", Lines({.on = kTen, .off = kSix, .days = kWorkdays}),
     At(2003, 12, 24, 23, 0), StatusKind::NeverRuns, NeverReason::OffTimeBeforeOnTime},
    {"OnlyMarkAfterTheSeventhDay", Lines({.on = kEight, .off = kHalfPastFive, .days = "00000001"}),
     At(2003, 12, 24, 12, 0), StatusKind::NeverRuns, NeverReason::NoWeekday},
    // A dated record at its exact OFF moment (midnight reads back exactly) is
    // still inside its window: the pass switches it on, the next one expires it.
    {"DatedAtItsExactOff", Lines({.on = kOn, .off = kMidnight}), At(2003, 12, 26, 0, 0),
     StatusKind::On, NeverReason::None, At(2003, 12, 26, 0, 0) + kPass},
    {"RunningAtItsExactOff", Lines({.on = kOn, .off = kMidnight, .state = "1", .phase = "1"}),
     At(2003, 12, 26, 0, 0), StatusKind::Expired},
    // A window of no length, or shorter than a pass, runs when a pass reads a
    // moment inside it: passes from a whole second on read 18:00:00.000.
    {"OnEqualsOffMetByAPass", Lines({.on = kOn, .off = kOn}), At(2003, 12, 24, 17, 0),
     StatusKind::Waiting, NeverReason::None, At(2003, 12, 24, 18, 0)},
    {"OnEqualsOff", Lines({.on = kOn, .off = kOn}), AtMs(2003, 12, 24, 17, 0, 0, 50),
     StatusKind::NeverRuns, NeverReason::OnEqualsOff},
    {"OnEqualsOffInsideThePast", Lines({.on = kOn, .off = kOn}), AtMs(2003, 12, 25, 17, 0, 0, 50),
     StatusKind::NeverRuns, NeverReason::OnEqualsOff},
    {"ShorterThanAPassMetByAPass", Lines({.on = kOn, .off = "37979.7500005"}),
     At(2003, 12, 24, 17, 0), StatusKind::Waiting, NeverReason::None, At(2003, 12, 24, 18, 0)},
    {"ShorterThanAPass", Lines({.on = kOn, .off = "37979.7500005"}),
     AtMs(2003, 12, 24, 17, 0, 0, 50), StatusKind::NeverRuns, NeverReason::ShorterThanPass},
    {"WeekdayOnEqualsOff", Lines({.on = kEight, .off = kEight, .days = kWorkdays}),
     AtMs(2003, 12, 24, 7, 0, 0, 50), StatusKind::NeverRuns, NeverReason::OnEqualsOff},
    // 100 ms written as number text is a little less than 100 ms: every pass
    // timing still meets it.
    {"HundredMilliseconds",
     Lines({.on = Text(AtMs(2003, 12, 24, 12, 0, 0, 0)),
            .off = Text(AtMs(2003, 12, 24, 12, 0, 0, 100))}),
     AtMs(2003, 12, 24, 11, 0, 0, 99), StatusKind::Waiting, NeverReason::None,
     AtMs(2003, 12, 24, 12, 0, 0, 0)},
    {"WeekdayHundredMilliseconds",
     Lines({.on = Text(AtMs(2002, 1, 1, 12, 0, 0, 0)),
            .off = Text(AtMs(2002, 1, 1, 12, 0, 0, 100)),
            .days = kWorkdays}),
     AtMs(2003, 12, 24, 11, 0, 0, 37), StatusKind::Waiting, NeverReason::None,
     AtMs(2003, 12, 24, 12, 0, 0, 0)},
    {"RelayNine", Lines({.relay = "9", .on = kOn, .off = kOff}), At(2003, 12, 24, 17, 0),
     StatusKind::StopsSystem, NeverReason::RelayOutOfRange, At(2003, 12, 24, 17, 0)},
    {"RelayZero", Lines({.relay = "0", .on = kOn, .off = kOff}), At(2003, 12, 24, 17, 0),
     StatusKind::StopsSystem, NeverReason::RelayOutOfRange, At(2003, 12, 24, 17, 0)},
    {"RelayText", Lines({.relay = "x", .on = kOn, .off = kOff}), At(2003, 12, 24, 17, 0),
     StatusKind::StopsSystem, NeverReason::Unreadable, At(2003, 12, 24, 17, 0), kRelayLine},
    {"OnLineOtherSeparator", Lines({.on = "37979,75", .off = kOff}), At(2003, 12, 24, 17, 0),
     StatusKind::StopsSystem, NeverReason::Unreadable, At(2003, 12, 24, 17, 0), kOnLine},
    {"OffLineEmpty", Lines({.on = kOn, .off = ""}), At(2003, 12, 24, 17, 0),
     StatusKind::StopsSystem, NeverReason::Unreadable, At(2003, 12, 24, 17, 0), kOffLine},
    // The countdown is read from the pass after the switch-on on.
    {"CountdownText",
     Lines({.on = kOn, .off = kOff, .toggleOn = "1.5", .toggleOff = "0.5", .countdown = "abc"}),
     At(2003, 12, 24, 17, 0), StatusKind::StopsSystem, NeverReason::Unreadable,
     At(2003, 12, 24, 18, 0) + kPass, kCountdownLine},
    // The toggle OFF line is copied into the countdown when the ON phase ends.
    {"ToggleOffText", Lines({.on = kOn, .off = kOff, .toggleOn = "1.5", .toggleOff = "x"}),
     At(2003, 12, 24, 17, 0), StatusKind::StopsSystem, NeverReason::Unreadable,
     At(2003, 12, 24, 18, 0) + 16 * kPass, kToggleOffLine},
    {"ToggleOnTextRunning",
     Lines({.on = kOn,
            .off = kOff,
            .toggleOn = "y",
            .toggleOff = "0.5",
            .state = "1",
            .phase = "0",
            .countdown = "0.1"}),
     At(2003, 12, 25, 12, 0), StatusKind::StopsSystem, NeverReason::Unreadable,
     At(2003, 12, 25, 12, 0) + kPass, kToggleOnLine},
    // Lines a pass never reads: it expires before its countdown runs out.
    {"ToggleOffTextNeverReached",
     Lines({.on = kOn, .off = kOff, .toggleOn = "900000", .toggleOff = "x"}),
     At(2003, 12, 24, 17, 0), StatusKind::Waiting, NeverReason::None, At(2003, 12, 24, 18, 0)},
    {"CountdownTextOfARecordPastItsOff",
     Lines({.on = kOn, .off = kOff, .toggleOn = "1.5", .countdown = "abc"}), At(2003, 12, 27, 0, 0),
     StatusKind::Expired},
};

INSTANTIATE_TEST_SUITE_P(Records, ClassifyTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClassifyRecords, ARecordCutShortIsOneMoreRecordThatCannotBeRead) {
    RecordList list = Lines({.on = kOn, .off = kOff});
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
    EXPECT_TRUE(
        ClassifyRecord(Lines({.relay = "9", .on = kOn, .off = kOff}), 0, now, '.').atFirstPass);
    const RecordStatus later = ClassifyRecord(
        Lines({.on = kOn, .off = kOff, .toggleOn = "1", .toggleOff = "x"}), 0, now, '.');
    EXPECT_EQ(later.kind, StatusKind::StopsSystem);
    EXPECT_FALSE(later.atFirstPass);
    EXPECT_EQ(ClassifyRecord(Lines({.on = kOff, .off = kOn}), 0, now, '.').kind,
              StatusKind::NeverRuns);
}

TEST(FirstToStop, TheEarliestStopAndOfOnePassTheFirstRecord) {
    const DateTime now = At(2003, 12, 24, 17, 0);
    const RecordList late = Lines({.on = kOn, .off = kOff, .toggleOn = "1", .toggleOff = "x"});
    const RecordList early = Lines({.on = kOn, .off = kOff, .toggleOn = "0.5", .toggleOff = "x"});
    const RecordList fine = Lines({.on = kOn, .off = kOff});
    RecordList list;
    for (const RecordList* r : {&fine, &late, &early, &early})
        list.insert(list.end(), r->begin(), r->end());
    const std::vector<RecordStatus> statuses = ClassifyRecords(list, now, '.');
    EXPECT_EQ(FirstToStop(statuses), std::optional<std::size_t>(2));
    EXPECT_EQ(FirstToStop(ClassifyRecords(fine, now, '.')), std::nullopt);
}

TEST(ClassifyRecords, TheRegionalSeparatorReadsTheLines) {
    EXPECT_EQ(ClassifyRecord(Lines({.on = "37979,75", .off = "37981,3541666667"}), 0,
                             At(2003, 12, 24, 17, 0), ',')
                  .kind,
              StatusKind::Waiting);
}

TEST(StatusText, SaysTheMomentOrTheReason) {
    const RecordList dated = Lines({.on = kOn, .off = kOff});
    EXPECT_EQ(StatusText(ClassifyRecord(dated, 0, At(2003, 12, 24, 17, 0), '.')),
              "waiting (ON 2003-12-24 18:00:00)");
    EXPECT_EQ(StatusText(ClassifyRecord(dated, 0, At(2003, 12, 25, 0, 0), '.')),
              "on (OFF 2003-12-26 08:30:00)");
    EXPECT_EQ(StatusText(ClassifyRecord(dated, 0, At(2004, 1, 1, 0, 0), '.')), "expired");
    EXPECT_EQ(StatusText(ClassifyRecord(Lines({.on = kTen, .off = kSix, .days = "1000000"}), 0,
                                        At(2003, 12, 24, 0, 0), '.')),
              "never runs: OFF time of day before ON");
    EXPECT_EQ(StatusText(ClassifyRecord(Lines({.relay = "10", .on = kOn, .off = kOff}), 0,
                                        At(2003, 12, 24, 0, 0), '.')),
              "stops the system at its first pass: relay outside 1 to 8");
    EXPECT_EQ(
        StatusText(ClassifyRecord(Lines({.on = "x", .off = kOff}), 0, At(2003, 12, 24, 0, 0), '.')),
        "stops the system at its first pass: the ON line cannot be read");
    EXPECT_EQ(StatusText(ClassifyRecord(
                  Lines({.on = kOn, .off = kOff, .toggleOn = "1.5", .toggleOff = "x"}), 0,
                  At(2003, 12, 24, 17, 0), '.')),
              "stops the system at 2003-12-24 18:00:02: the toggle OFF line cannot be read");
    EXPECT_EQ(StatusText(ClassifyRecord(Lines({.on = kOn, .off = kOn}), 0,
                                        AtMs(2003, 12, 24, 0, 0, 0, 50), '.')),
              "never runs: ON equal to OFF");
    EXPECT_EQ(StatusText(ClassifyRecord(Lines({.on = kOn, .off = "37979.7500005"}), 0,
                                        AtMs(2003, 12, 24, 0, 0, 0, 50), '.')),
              "never runs: ON to OFF shorter than a pass");
}

TEST(DescribeRecord, DatedWeekdayAndToggling) {
    const RecordCells dated = DescribeRecord(Lines({.relay = "3", .on = kOn, .off = kOff}), 0, '.');
    EXPECT_EQ(dated.relay, "3");
    EXPECT_EQ(dated.on, "2003-12-24 18:00:00");
    EXPECT_EQ(dated.off, "2003-12-26 08:30:00");
    EXPECT_EQ(dated.days, "");
    EXPECT_EQ(dated.toggle, "");

    const RecordCells weekday = DescribeRecord(Lines({.on = kEight,
                                                      .off = kHalfPastFive,
                                                      .toggleOn = "1.5",
                                                      .toggleOff = "0.5",
                                                      .days = kWorkdays}),
                                               0, '.');
    EXPECT_EQ(weekday.on, "08:00:00");
    EXPECT_EQ(weekday.off, "17:30:00");
    EXPECT_EQ(weekday.days, "Mon Tue Wed Thu Fri");
    EXPECT_EQ(weekday.toggle, "1.5 s on, 0.5 s off");

    const RecordCells broken = DescribeRecord(Lines({.on = "abc", .off = kOff}), 0, '.');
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
    const RecordList fresh = Lines({.on = kOn, .off = kOff, .toggleOn = "1.5", .toggleOff = "0.5"});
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
