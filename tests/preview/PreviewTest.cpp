// The preview engine against the scheduler run pass by pass: every switching
// pass, every record event and lane stretch, the work list and the output
// byte at the end must be the same.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "preview/Preview.h"
#include "schedule/DateTime.h"
#include "schedule/NumberText.h"
#include "schedule/TextFile.h"
#include "tests/support/Records.h"

namespace tav::preview {

void PrintTo(const Switch& s, std::ostream* os) {
    *os << "{at " << s.at << ", 0x" << std::hex << int{s.portOut} << std::dec << "}";
}
void PrintTo(const RecordEvent& e, std::ostream* os) {
    *os << "{at " << e.at << ", record " << e.record << ", relay " << e.relay << ", "
        << (e.kind == RecordEvent::Kind::On ? "On" : "Off") << "}";
}
void PrintTo(const Stretch& s, std::ostream* os) {
    *os << "{" << s.begin << ".." << s.end << ", record " << s.record
        << (s.pulsing ? ", pulsing" : "") << (s.open ? ", open" : "") << "}";
}

namespace {

constexpr Ms kMsPerDay = 86'400'000;
constexpr Ms kMsPerHour = 3'600'000;
constexpr Ms kMsPerMinute = 60'000;

// Milliseconds since 30 December 1899 of a local date and time.
Ms At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    CivilDateTime date;
    date.year = y;
    date.month = mo;
    date.day = d;
    const auto day = static_cast<Ms>(EncodeDateTime(date).value());
    return day * kMsPerDay + h * kMsPerHour + mi * kMsPerMinute + s * 1000 + ms;
}

using test::Daily;
using test::Dated;
using test::List;
using Rec = test::RecordFields;

RecordList Sample(const std::string& name) {
    return ReadLinesFile(std::string(TAV_EXAMPLES_DIR) + "/" + name).value();
}

struct Case {
    const char* name;
    std::function<RecordList()> list;
    Span span;
    std::int32_t portOut = 0;
    char separator = '.';
};

void ExpectSame(const Result& engine, const Result& reference) {
    EXPECT_EQ(engine.invalidAt, reference.invalidAt);
    EXPECT_EQ(engine.portOut, reference.portOut);
    EXPECT_EQ(engine.workList, reference.workList);
    ASSERT_EQ(engine.switches.size(), reference.switches.size());
    for (std::size_t i = 0; i < engine.switches.size(); ++i) {
        ASSERT_EQ(engine.switches[i], reference.switches[i]) << "switch " << i;
    }
    EXPECT_EQ(engine.events, reference.events);
    for (int relay = 0; relay < kRelayCount; ++relay) {
        EXPECT_EQ(engine.lanes[relay], reference.lanes[relay]) << "relay " << relay + 1;
    }
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class EngineTest : public testing::TestWithParam<Case> {};

TEST_P(EngineTest, MatchesEveryPass) {
    const Case& c = GetParam();
    Options options;
    options.separator = c.separator;
    const RecordList list = c.list();
    const Result reference = RunEveryPass(list, c.portOut, c.span, options);
    const Result engine = preview::Run(list, c.portOut, c.span, options);
    ExpectSame(engine, reference);
    // Never more work than the passes one by one.
    EXPECT_LE(engine.steps, reference.steps);
    // Without the switching passes (the flips of a pulse then go unvisited)
    // the events, lanes and end state are still the same.
    Options eventsOnly = options;
    eventsOnly.collectSwitches = false;
    const Result events = preview::Run(list, c.portOut, c.span, eventsOnly);
    EXPECT_TRUE(events.switches.empty());
    Result expected = reference;
    expected.switches.clear();
    ExpectSame(events, expected);
    // Nor with neither.
    Options bare = eventsOnly;
    bare.collectEvents = false;
    expected.events.clear();
    for (auto& lane : expected.lanes) lane.clear();
    ExpectSame(preview::Run(list, c.portOut, c.span, bare), expected);
}

// Records that keep the table's rows short.
const Rec kEvening{"3", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 26, 8, 30)};
const Rec kPulse{"8", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 18, 10), "1.5", "0.5"};
const Rec kOffice{"1", Daily(8, 0), Daily(17, 30), "0", "0", "0111110"};

Rec Pulse(std::string relay, std::string on, std::string off, std::string a, std::string b) {
    return Rec{std::move(relay), std::move(on), std::move(off), std::move(a), std::move(b)};
}
Rec Weekly(std::string relay, std::string on, std::string off, std::string days) {
    return Rec{std::move(relay), std::move(on), std::move(off), "0", "0", std::move(days)};
}

const Span kWeekOf2024{At(2024, 1, 1), At(2024, 1, 7, 23, 59, 59), 100};

INSTANTIATE_TEST_SUITE_P(
    Table, EngineTest,
    testing::Values(
        // The sample projects, over the spans their tests use and a week.
        Case{"SampleDateMode",
             [] { return Sample("date-mode.kmf"); },
             {At(2003, 12, 24, 17), At(2003, 12, 26, 9), 100}},
        Case{"SampleWeekdayMode", [] { return Sample("weekday-mode.kmf"); }, kWeekOf2024},
        Case{"SampleToggling",
             [] { return Sample("toggling.kmf"); },
             {At(2003, 12, 24, 17, 59, 59), At(2003, 12, 24, 18, 10), 100}},
        Case{"SampleWeeklyScheduleEightDays",
             [] { return Sample("weekly-schedule.kmf"); },
             {At(2024, 12, 22), At(2024, 12, 30), 100}},
        // Dated records.
        Case{"DatedOnAndOffOffThePassGrid",
             [] {
                 return List({{"2", Dated(2003, 12, 24, 18, 0, 1), Dated(2003, 12, 24, 18, 0, 3)},
                              {"5", "37979.7500001", "37979.7500002"}});
             },
             {At(2003, 12, 24, 17, 59), At(2003, 12, 24, 18, 1), 100}},
        Case{"DatedOnEqualsOffOnAPass",
             [] {
                 const std::string t = Dated(2003, 12, 24, 18, 0);
                 return List({{"2", t, t}, {"4", Dated(2003, 12, 24, 18, 0, 1), t}});
             },
             {At(2003, 12, 24, 17, 59), At(2003, 12, 24, 18, 1), 100}},
        Case{"DatedActivatedInsideAndAfter",
             [] {
                 return List(
                     {kEvening, {"6", Dated(2003, 12, 20, 0, 0), Dated(2003, 12, 21, 0, 0)}});
             },
             {At(2003, 12, 25, 12), At(2003, 12, 26, 12), 100}},
        Case{"DatedOverYearEnd",
             [] {
                 return List({{"1", Dated(2023, 12, 31, 23, 59, 59), Dated(2024, 1, 1, 0, 0, 1)},
                              {"2", Dated(2023, 12, 31, 23, 0), Dated(2024, 1, 1, 1, 0)}});
             },
             {At(2023, 12, 31, 22), At(2024, 1, 1, 2), 100}},
        Case{"DatedOverMonthEnd",
             [] {
                 return List({{"1", Dated(2024, 4, 30, 23, 59, 59), Dated(2024, 5, 1, 0, 0, 1)},
                              {"2", Dated(2024, 4, 30, 23, 0), Dated(2024, 5, 1, 1, 0)}});
             },
             {At(2024, 4, 30, 22), At(2024, 5, 1, 2), 100}},
        Case{"DatedLeapDays",
             [] {
                 return List({{"1", Dated(2024, 2, 28, 23, 0), Dated(2024, 2, 29, 0, 0)},
                              {"2", Dated(2024, 2, 29, 12, 0), Dated(2024, 3, 1, 0, 0)},
                              {"3", Dated(2100, 2, 28, 23, 59), Dated(2100, 3, 1, 0, 1)}});
             },
             {At(2024, 2, 28, 22), At(2024, 3, 1, 1), 100}},
        Case{"NonLeapCenturyEnd",
             [] {
                 return List({{"3", Dated(2100, 2, 28, 23, 59), Dated(2100, 3, 1, 0, 1)}});
             },
             {At(2100, 2, 28, 23), At(2100, 3, 1, 1), 100}},
        // Weekday records.
        Case{"WeekdayOfficeHoursAWeek", [] { return List({kOffice}); }, kWeekOf2024},
        Case{"WeekdayNightNeverRuns",
             [] {
                 return List({Weekly("2", Daily(22, 0), Daily(6, 0), "1111111"), kOffice});
             },
             kWeekOf2024},
        Case{"WeekdayShortDaysLineAndLateOne",
             [] {
                 return List({Weekly("2", Daily(9, 0), Daily(10, 0), "01"),
                              Weekly("3", Daily(9, 0), Daily(10, 0), "00000001"),
                              Weekly("4", Daily(9, 0), Daily(9, 0), "1111111")});
             },
             kWeekOf2024},
        Case{"WeekdayRunningThroughMidnightAndAnUnmarkedDay",
             [] {
                 // On when the span starts, Saturday 22:00: it expires at the
                 // OFF time of day on the next marked day, Monday.
                 Rec running = Weekly("5", Daily(20, 0), Daily(21, 0), "0100000");
                 running.state = "1";
                 running.phase = "1";
                 return List({running, Weekly("6", Daily(0, 0), Daily(0, 0, 1), "1111111")});
             },
             {At(2024, 1, 6, 22), At(2024, 1, 8, 23), 100}},
        Case{"WeekdayAtDayEnds",
             [] {
                 return List({Weekly("1", Daily(23, 59, 59), Daily(23, 59, 59), "1111111"),
                              Weekly("2", Daily(0, 0), Daily(0, 0), "1010101"),
                              Weekly("3", "37257.99999999", "37257.999999999", "1111111")});
             },
             {At(2024, 1, 30), At(2024, 2, 2, 1), 100}},
        // Toggling.
        Case{"TogglingFastPatterns",
             [] {
                 return List({Pulse("1", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 18, 5),
                                    "0.1", "0.1"),
                              Pulse("2", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 18, 5),
                                    "0.3", "0"),
                              Pulse("3", Dated(2003, 12, 24, 18, 0, 1), Dated(2003, 12, 24, 18, 4),
                                    "2.7", "100"),
                              kPulse});
             },
             {At(2003, 12, 24, 17, 59), At(2003, 12, 24, 18, 12), 100}},
        Case{"TogglingTextsThatAreNotTenths",
             [] {
                 Rec odd = Pulse("1", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 18, 1),
                                 "1.55", "0.05");
                 Rec written = Pulse("2", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 18, 1),
                                     "1.50", " 0.5");
                 Rec huge = Pulse("3", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 18, 1),
                                  "1E20", "1");
                 Rec negative = Pulse("4", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 18, 1),
                                      "-2", "1E-5");
                 return List({odd, written, huge, negative});
             },
             {At(2003, 12, 24, 17, 59), At(2003, 12, 24, 18, 2), 100}},
        Case{"TogglingWeekdayLeftOverCount",
             [] {
                 return List({Rec{"7", Daily(7, 0), Daily(7, 0, 7), "3", "1.1", "1111111"}});
             },
             {At(2024, 1, 1), At(2024, 1, 4), 100}},
        Case{"TogglingRunningCopy",
             [] {
                 Rec running = kPulse;
                 running.state = "1";
                 running.phase = "0";
                 running.countdown = "0.3";
                 Rec odd = kPulse;
                 odd.relay = "4";
                 odd.state = "1";
                 odd.phase = "x";
                 odd.countdown = "0.7000001";
                 return List({running, odd});
             },
             {At(2003, 12, 24, 18, 3), At(2003, 12, 24, 18, 11), 100}},
        Case{"TogglingUnderCommaSeparator",
             [] { return List({Pulse("1", "37979,75", "37979,76", "1.5", "0,5")}); },
             {At(2003, 12, 24, 17, 59), At(2003, 12, 24, 18, 16), 100},
             0,
             ','},
        // Records sharing a relay, and manual bits.
        Case{"SharedRelayInListOrder",
             [] {
                 return List({Pulse("8", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 18, 1),
                                    "0.5", "0.5"),
                              {"8", Dated(2003, 12, 24, 18, 0, 2), Dated(2003, 12, 24, 18, 0, 30)},
                              Pulse("8", Dated(2003, 12, 24, 18, 0, 1),
                                    Dated(2003, 12, 24, 18, 0, 40), "0.2", "0.3"),
                              {"1", Dated(2003, 12, 24, 18, 0, 2), Dated(2003, 12, 24, 18, 0, 2)}});
             },
             {At(2003, 12, 24, 17, 59, 59), At(2003, 12, 24, 18, 2), 100},
             0x41},
        // Steps other than one tick.
        Case{"OddStep",
             [] {
                 return List({kPulse, kEvening, kOffice});
             },
             {At(2003, 12, 24, 17, 59, 58, 3), At(2003, 12, 24, 20), 7}},
        Case{"SlowPassesStretchTheToggles",
             [] {
                 return List({kPulse, kOffice});
             },
             {At(2003, 12, 24, 17), At(2003, 12, 29), 1000}},
        Case{"StepLongerThanTheSpan",
             [] { return List({kEvening}); },
             {At(2003, 12, 24, 18), At(2003, 12, 24, 18, 0, 1), 5000}},
        Case{"NoPass",
             [] { return List({kEvening}); },
             {At(2003, 12, 24, 18), At(2003, 12, 24, 17), 100}},
        Case{"BeforeEighteenHundredNinetyNine",
             [] {
                 return List({{"1", "-1.25", "-0.5"},
                              Weekly("2", Daily(6, 0), Daily(18, 0), "1111111"),
                              Pulse("3", "-1.5", "0.1", "0.5", "1")});
             },
             {At(1899, 12, 29, 5), At(1899, 12, 30, 7), 100}},
        // Passes that return -1.
        Case{"BadRelayInTheThirdRecord",
             [] {
                 return List({kEvening, kPulse, {"9", "0", "0"}});
             },
             {At(2003, 12, 24, 18), At(2003, 12, 24, 18, 1), 100}},
        Case{"RecordCutShort",
             [] {
                 RecordList list = List({kEvening});
                 list.insert(list.end(), {"1", "2"});
                 return list;
             },
             {At(2003, 12, 24, 18), At(2003, 12, 24, 18, 1), 100}},
        Case{"OnLineNoNumber",
             [] {
                 return List({kPulse, {"2", "noon", Dated(2003, 12, 24, 19, 0)}});
             },
             {At(2003, 12, 24, 18), At(2003, 12, 24, 18, 1), 100}},
        Case{"ToggleOffTextUnreadable",
             [] {
                 return List({kEvening,
                              Pulse("2", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 19, 0),
                                    "0.4", "abc"),
                              kPulse});
             },
             {At(2003, 12, 24, 17, 59), At(2003, 12, 24, 18, 5), 100}},
        Case{"PulseFlipsInThePassThatFails",
             [] {
                 // Relay 1 flips every pass; relay 2 reads "abc" at 18:00:00.400,
                 // the pass in which relay 1 would flip on again.
                 return List({Pulse("1", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 19, 0),
                                    "0.1", "0.1"),
                              Pulse("2", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 19, 0),
                                    "0.3", "abc")});
             },
             {At(2003, 12, 24, 17, 59), At(2003, 12, 24, 18, 5), 100}},
        Case{"CountdownUnreadableInARunningCopy",
             [] {
                 Rec running = kPulse;
                 running.state = "1";
                 running.countdown = "";
                 return List({kOffice, running});
             },
             {At(2024, 1, 1, 8), At(2024, 1, 1, 9), 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// Generated lists: many records of every kind on few relays, so that they
// share relays and switch in the same passes.
RecordList Generated(unsigned seed, std::size_t records, Ms from, Ms span) {
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto moment = [&](Ms base, Ms width) {
        const Ms ms = base + static_cast<Ms>(random() % static_cast<unsigned>(width / 100)) * 100 +
                      (pick(4) == 0 ? pick(100) : 0);
        return FormatNumber(ClockValue(ms), '.');
    };
    const auto duration = [&] {
        static const char* const kTexts[] = {"0.1", "0.2", "0.5", "1",    "1.5",
                                             "2.3", "4",   "0.3", "1.55", "0"};
        return std::string(kTexts[pick(10)]);
    };
    std::vector<Rec> list;
    for (std::size_t i = 0; i < records; ++i) {
        Rec r{std::to_string(pick(3) + 1), "", ""};
        if (pick(2) == 0) {
            r.on = moment(from - span / 4, span);
            r.off = moment(from, span);
        } else {
            r.days = "0000000";
            for (char& c : r.days) c = pick(2) == 0 ? '1' : '0';
            r.on = FormatNumber(37257.0 + pick(86400) / 86400.0, '.');
            r.off = FormatNumber(37257.0 + pick(86400) / 86400.0, '.');
        }
        if (pick(3) == 0) {
            r.toggleOn = duration();
            r.toggleOff = duration();
        }
        if (pick(5) == 0) {
            r.state = "1";
            r.phase = pick(2) == 0 ? "1" : "0";
        }
        list.push_back(r);
    }
    return List(list);
}

struct GeneratedCase {
    unsigned seed;
    std::size_t records;
    Ms from;
    Ms span;
    Ms step;
};

class GeneratedTest : public testing::TestWithParam<GeneratedCase> {};

TEST_P(GeneratedTest, MatchesEveryPass) {
    const GeneratedCase& c = GetParam();
    const RecordList list = Generated(c.seed, c.records, c.from, c.span);
    const Span span{c.from, c.from + c.span, c.step};
    const Options options;
    const Result reference = RunEveryPass(list, 0, span, options);
    const Result engine = preview::Run(list, 0, span, options);
    ExpectSame(engine, reference);
    // Never more work than the passes one by one.
    EXPECT_LE(engine.steps, reference.steps);
    Options eventsOnly;
    eventsOnly.collectSwitches = false;
    Result expected = reference;
    expected.switches.clear();
    ExpectSame(preview::Run(list, 0, span, eventsOnly), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeneratedTest,
    testing::Values(GeneratedCase{1, 12, At(2024, 2, 28, 22), 2 * kMsPerHour, 100},
                    GeneratedCase{2, 20, At(2023, 12, 31, 23, 50), 20 * kMsPerMinute, 100},
                    GeneratedCase{3, 8, At(2024, 3, 31), 3 * kMsPerDay, 100},
                    GeneratedCase{4, 30, At(2024, 6, 30, 23, 59), 4 * kMsPerMinute, 100},
                    GeneratedCase{5, 10, At(2024, 1, 1), 8 * kMsPerDay, 1000},
                    GeneratedCase{6, 16, At(2024, 1, 1, 11, 59, 59), kMsPerHour, 33}),
    [](const auto& info) { return "Seed" + std::to_string(info.param.seed); });

// The engine's cost does not grow with the passes between switches: a year of
// one dated record and one weekday record is some hundred switching passes.
TEST(Engine, SkipsThePassesBetweenSwitches) {
    const RecordList list = List({kEvening, kOffice});
    const Span year{At(2003, 1, 1), At(2004, 1, 1), 100};
    const Result result = preview::Run(list, 0, year, Options{});
    // 2 for the dated record, 2 for each weekday of the year.
    EXPECT_EQ(result.switches.size(), 2u + 2u * 261u);
    ASSERT_EQ(result.lanes[2].size(), 1u);
    // The OFF line's value lies a few microseconds after 08:30:00.
    EXPECT_EQ(result.lanes[2][0],
              (Stretch{At(2003, 12, 24, 18), At(2003, 12, 26, 8, 30, 0, 100), 0, false, false}));
}

// The longest toggle durations the editor takes: a countdown that cannot run
// out within the span costs the engine nothing per pass. A year of one such
// record on is a handful of steps (the every-pass run takes 315 million),
// and what it leaves is what the passes leave.
struct LongToggleCase {
    const char* name;
    const char* toggleOn;
};

class LongToggleTest : public testing::TestWithParam<LongToggleCase> {};

TEST_P(LongToggleTest, AYearTakesAHandfulOfSteps) {
    const LongToggleCase& c = GetParam();
    const Rec record =
        Pulse("2", Dated(2024, 1, 1, 0, 0), Dated(2025, 1, 1, 0, 0), c.toggleOn, "0.5");
    const RecordList list = List({record});
    for (const bool collectSwitches : {true, false}) {
        Options options;
        options.collectSwitches = collectSwitches;
        const Result year = preview::Run(list, 0, {At(2024, 1, 1), At(2025, 1, 1), 100}, options);
        EXPECT_LT(year.steps, 100) << collectSwitches;
        ASSERT_EQ(year.events.size(), 2u);
        EXPECT_EQ(year.events[1].at, At(2025, 1, 1));
        // The countdown as the passes leave it, checked against every pass
        // over a shorter span.
        const Span hour{At(2024, 1, 1), At(2024, 1, 1, 1), 100};
        const Result reference = RunEveryPass(list, 0, hour, options);
        const Result engine = preview::Run(list, 0, hour, options);
        ExpectSame(engine, reference);
        EXPECT_LT(engine.steps, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LongToggleTest,
                         testing::Values(LongToggleCase{"LongestWithADecimal", "9999999999999.9"},
                                         LongToggleCase{"LongestWhole", "999999999999999"},
                                         LongToggleCase{"JustOverTheOldClosedForm",
                                                        "1000000000000.1"},
                                         LongToggleCase{"NotWholeTenths", "123456789.123456"},
                                         LongToggleCase{"Hundredths", "98765432.12"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Countdowns that are not whole tenths and run out within the span: their
// flips and what they leave are the passes' own, at a fraction of the work.
struct ShortToggleCase {
    const char* name;
    const char* toggleOn;
    // The ON phase lasts long enough that passes are skipped.
    bool skips;
};

class ShortToggleTest : public testing::TestWithParam<ShortToggleCase> {};

TEST_P(ShortToggleTest, FlipsAsEveryPassFlips) {
    const Rec record =
        Pulse("3", Dated(2024, 1, 1, 0, 0), Dated(2025, 1, 1, 0, 0), GetParam().toggleOn, "0.25");
    const RecordList list = List({record});
    const Span hour{At(2024, 1, 1), At(2024, 1, 1, 1), 100};
    for (const bool collectSwitches : {true, false}) {
        Options options;
        options.collectSwitches = collectSwitches;
        const Result reference = RunEveryPass(list, 0, hour, options);
        const Result engine = preview::Run(list, 0, hour, options);
        ExpectSame(engine, reference);
        EXPECT_LE(engine.steps, reference.steps) << collectSwitches;
        if (GetParam().skips) {
            EXPECT_LT(engine.steps, reference.steps / 10) << collectSwitches;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShortToggleTest,
    testing::Values(ShortToggleCase{"Hundredths", "123.45", true},
                    ShortToggleCase{"ManyDecimals", "7.123456789", true},
                    ShortToggleCase{"FifteenDigits", "9.99999999999999", true},
                    ShortToggleCase{"JustOverATenth", "0.100000000000001", false},
                    ShortToggleCase{"UnderATenth", "0.05", false},
                    ShortToggleCase{"MoreDigitsThanWritten", "12.3456789012345678", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A run nobody waits for any more ends at once, and says so.
TEST(Engine, EndsWhenCancelled) {
    const RecordList list = List({kEvening, kPulse, kOffice});
    std::atomic<bool> cancel{true};
    Options options;
    options.cancel = &cancel;
    const Span year{At(2003, 1, 1), At(2004, 1, 1), 100};
    const Result engine = preview::Run(list, 0, year, options);
    EXPECT_TRUE(engine.cancelled);
    EXPECT_EQ(engine.steps, 0);
    const Result every = RunEveryPass(list, 0, year, options);
    EXPECT_TRUE(every.cancelled);
    EXPECT_EQ(every.steps, 0);
    cancel = false;
    EXPECT_FALSE(preview::Run(list, 0, year, options).cancelled);
}

// Zones: a made-up zone an hour east of UTC that goes to two hours at
// 2024-03-31 01:00 UTC and back at 2024-10-27 01:00 UTC, as central Europe.
constexpr Ms kUnixEpochMs = 25'569 * kMsPerDay;
const Ms kSpringUtc = At(2024, 3, 31, 1) - kUnixEpochMs;
const Ms kAutumnUtc = At(2024, 10, 27, 1) - kUnixEpochMs;

std::optional<std::int64_t> CentralEurope(std::int64_t utcSeconds) {
    const Ms ms = utcSeconds * 1000;
    return ms >= kSpringUtc && ms < kAutumnUtc ? 7200 : 3600;
}

struct ZoneCase {
    const char* name;
    std::vector<Rec> records;
    ZoneSpan span;
    std::vector<Switch> expected;
};

class ZoneTest : public testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneTest, SkipsAndRepeatsLocalTime) {
    const ZoneCase& c = GetParam();
    const RecordList list = List(c.records);
    const Options options;
    const Result engine = RunInZone(list, 0, c.span, CentralEurope, options);
    ExpectSame(engine, RunInZoneEveryPass(list, 0, c.span, CentralEurope, options));
    EXPECT_EQ(engine.switches, c.expected);
}

// Times of day that are whole 128ths of a day have exact number texts, so the
// records switch at those very passes.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoneTest,
    testing::Values(ZoneCase{"SpringSkipsTheHour",
                             {{"1", Dated(2024, 3, 31, 2, 15), Dated(2024, 3, 31, 2, 37, 30)},
                              Weekly("2", Daily(2, 15), Daily(3, 11, 15), "1111111"),
                              {"3", Dated(2024, 3, 31, 1, 30), Dated(2024, 3, 31, 3, 0)}},
                             {kSpringUtc - kMsPerHour, kSpringUtc + kMsPerHour, 100},
                             {{At(2024, 3, 31, 1, 30), 0x04},
                              {At(2024, 3, 31, 3, 0), 0x02},
                              {At(2024, 3, 31, 3, 11, 15), 0x00}}},
                    ZoneCase{"AutumnRepeatsTheHour",
                             {{"1", Dated(2024, 10, 27, 2, 15), Dated(2024, 10, 27, 2, 37, 30)},
                              Weekly("2", Daily(2, 37, 30), Daily(2, 48, 45), "1111111"),
                              Pulse("3", Dated(2024, 10, 27, 2, 37, 30),
                                    Dated(2024, 10, 27, 2, 48, 45), "300", "300")},
                             {kAutumnUtc - 2 * kMsPerHour, kAutumnUtc + kMsPerHour, 100},
                             {{At(2024, 10, 27, 2, 15), 0x01},
                              {At(2024, 10, 27, 2, 37, 30), 0x06},
                              {At(2024, 10, 27, 2, 42, 30), 0x02},
                              {At(2024, 10, 27, 2, 47, 30), 0x06},
                              {At(2024, 10, 27, 2, 48, 45), 0x00},
                              // Again, the pulse starting with the 225.1 s its expiry left.
                              {At(2024, 10, 27, 2, 15), 0x01},
                              {At(2024, 10, 27, 2, 37, 30), 0x06},
                              {At(2024, 10, 27, 2, 41, 15, 100), 0x02},
                              {At(2024, 10, 27, 2, 46, 15, 100), 0x06},
                              {At(2024, 10, 27, 2, 48, 45), 0x00}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tav::preview
