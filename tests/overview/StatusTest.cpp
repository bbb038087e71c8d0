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

TEST_P(ClassifyTest, KindReasonAndNextMoment) {
    const Case& c = GetParam();
    const RecordStatus status = ClassifyRecord(c.record, 0, c.now, '.');
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.reason, c.reason);
    ASSERT_EQ(status.next.has_value(), c.next.has_value()) << StatusText(status);
    if (c.next) {
        EXPECT_NEAR(*status.next, *c.next, 1e-9) << StatusText(status);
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
    {"RelayNine", Rec(kOn, kOff, {{kRelayLine, "9"}}), At(2003, 12, 24, 17, 0),
     StatusKind::NeverRuns, NeverReason::RelayOutOfRange},
    {"RelayZero", Rec(kOn, kOff, {{kRelayLine, "0"}}), At(2003, 12, 24, 17, 0),
     StatusKind::NeverRuns, NeverReason::RelayOutOfRange},
    {"RelayText", Rec(kOn, kOff, {{kRelayLine, "x"}}), At(2003, 12, 24, 17, 0),
     StatusKind::NeverRuns, NeverReason::Unreadable, std::nullopt, kRelayLine},
    {"OnLineOtherSeparator", Rec("37979,75", kOff), At(2003, 12, 24, 17, 0), StatusKind::NeverRuns,
     NeverReason::Unreadable, std::nullopt, kOnLine},
    {"OffLineEmpty", Rec(kOn, ""), At(2003, 12, 24, 17, 0), StatusKind::NeverRuns,
     NeverReason::Unreadable, std::nullopt, kOffLine},
    {"CountdownText",
     Rec(kOn, kOff, {{kToggleOnLine, "1.5"}, {kToggleOffLine, "0.5"}, {kCountdownLine, "abc"}}),
     At(2003, 12, 24, 17, 0), StatusKind::NeverRuns, NeverReason::Unreadable, std::nullopt,
     kCountdownLine},
    {"ToggleOffText", Rec(kOn, kOff, {{kToggleOnLine, "1.5"}, {kToggleOffLine, "x"}}),
     At(2003, 12, 24, 17, 0), StatusKind::NeverRuns, NeverReason::Unreadable, std::nullopt,
     kToggleOffLine},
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
    EXPECT_EQ(statuses[1].reason, NeverReason::Unreadable);
    EXPECT_EQ(statuses[1].line, kRecordLines);
    EXPECT_TRUE(statuses[1].stopsEveryPass);
    EXPECT_EQ(StatusText(statuses[1]), "never runs: the record is cut short");
}

TEST(ClassifyRecords, OnlyLinesReadOnEveryPassStopEveryPass) {
    const DateTime now = At(2003, 12, 24, 17, 0);
    EXPECT_TRUE(ClassifyRecord(Rec(kOn, kOff, {{kRelayLine, "9"}}), 0, now, '.').stopsEveryPass);
    EXPECT_FALSE(
        ClassifyRecord(Rec(kOn, kOff, {{kToggleOnLine, "1"}, {kToggleOffLine, "x"}}), 0, now, '.')
            .stopsEveryPass);
    EXPECT_FALSE(ClassifyRecord(Rec(kOff, kOn), 0, now, '.').stopsEveryPass);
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
              "never runs: relay outside 1 to 8");
    EXPECT_EQ(StatusText(ClassifyRecord(Rec("x", kOff), 0, At(2003, 12, 24, 0, 0), '.')),
              "never runs: the ON line cannot be read");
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
