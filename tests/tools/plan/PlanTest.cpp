#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include "preview/Preview.h"
#include "schedule/Clock.h"
#include "schedule/DateTime.h"
#include "schedule/NumberText.h"
#include "schedule/TextFile.h"
#include "tests/TempFolder.h"
#include "tests/support/Records.h"
#include "tools/plan/Plan.h"

namespace tav::plan {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kMsPerDay = 86'400'000;

struct DateTimeTextCase {
    const char* name;
    const char* text;
    std::optional<std::int64_t> expected;
};

class ParseLocalDateTimeTest : public testing::TestWithParam<DateTimeTextCase> {};

TEST_P(ParseLocalDateTimeTest, ReadsExactlyTheOneForm) {
    EXPECT_EQ(ParseLocalDateTime(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseLocalDateTimeTest,
    testing::Values(
        DateTimeTextCase{"Epoch", "1899-12-30 00:00:00", 0},
        DateTimeTextCase{"SixPm", "2003-12-24 18:00:00", 37979 * kMsPerDay + 18 * 3'600'000},
        DateTimeTextCase{"LastSecond", "2003-12-24 23:59:59", 37980 * kMsPerDay - 1000},
        DateTimeTextCase{"BeforeEpoch", "1899-12-29 06:00:00", -kMsPerDay + 6 * 3'600'000},
        DateTimeTextCase{"NoCalendarDate", "2100-02-29 00:00:00", std::nullopt},
        DateTimeTextCase{"MonthZero", "2003-00-10 00:00:00", std::nullopt},
        DateTimeTextCase{"Hour24", "2003-12-24 24:00:00", std::nullopt},
        DateTimeTextCase{"WithMilliseconds", "2003-12-24 18:00:00.000", std::nullopt},
        DateTimeTextCase{"DateOnly", "2003-12-24", std::nullopt},
        DateTimeTextCase{"TSeparator", "2003-12-24T18:00:00", std::nullopt},
        DateTimeTextCase{"OneDigitMonth", "2003-1-24 18:00:00 ", std::nullopt},
        DateTimeTextCase{"SignInField", "2003-+1-24 18:00:00", std::nullopt},
        DateTimeTextCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClockValue, IsBuiltLikeTheLocalClock) {
    const std::int64_t sixPm = ParseLocalDateTime("2003-12-24 18:00:00").value();
    EXPECT_EQ(ClockValue(sixPm), 37979.75);
    EXPECT_EQ(ClockValue(sixPm + 100), 37979.0 + (18 * 3'600'000 + 100) / 86'400'000.0);
    // Before 30 December 1899 the time of day is subtracted: 29 December 06:00.
    EXPECT_EQ(ClockValue(-kMsPerDay + 6 * 3'600'000), -1.25);
    EXPECT_EQ(FormatPlanTime(sixPm + 1), "2003-12-24 18:00:00.001");
    EXPECT_EQ(FormatPlanTime(sixPm + 6 * 3'600'000 - 1), "2003-12-24 23:59:59.999");
    EXPECT_EQ(FormatPlanTime(0), "1899-12-30 00:00:00.000");
}

TEST(ClockValue, ReadsWhatTheProgramsClockReadsAtThatMoment) {
    // The program's clock at UTC offset 0, read at the same moments: across
    // the start of the day numbering, around midnights, and far from it.
    constexpr std::int64_t kUnixEpochMs = 25'569 * kMsPerDay;
    std::int64_t utcMs = 0;
    UtcOffsetClock clock([&utcMs] { return utcMs; },
                         [](std::int64_t) { return std::optional<std::int64_t>(0); });
    const std::int64_t kMoments[] = {-3 * kMsPerDay + 1,
                                     -2 * kMsPerDay - 1,
                                     -kMsPerDay - 1,
                                     -kMsPerDay,
                                     -kMsPerDay + 1,
                                     -kMsPerDay + 6 * 3'600'000,
                                     -kMsPerDay + 21'600'123,
                                     -1,
                                     0,
                                     1,
                                     kMsPerDay - 1,
                                     37979 * kMsPerDay + 64'800'000,
                                     -693'593 * kMsPerDay,
                                     -693'593 * kMsPerDay + kMsPerDay - 1};
    for (const std::int64_t ms : kMoments) {
        utcMs = ms - kUnixEpochMs;
        EXPECT_EQ(ClockValue(ms), clock.Now()) << ms;
        EXPECT_EQ(preview::MomentOfValue(ClockValue(ms)), ms) << ms;
    }
}

Options Parse(const std::vector<std::string>& args) {
    std::string error;
    const std::optional<Options> options = ParseArguments(args, error);
    EXPECT_TRUE(options.has_value()) << error;
    return options.value_or(Options{});
}

TEST(ParseArguments, TakesDefaultsAndEveryOption) {
    const Options defaults =
        Parse({"p.kmf", "--from", "2003-12-24 17:00:00", "--to", "2003-12-24 18:00:00"});
    EXPECT_EQ(defaults.file, fs::path("p.kmf"));
    EXPECT_EQ(defaults.toMs - defaults.fromMs, 3'600'000);
    EXPECT_EQ(defaults.stepMs, 100);
    EXPECT_EQ(defaults.mode, 3);
    EXPECT_EQ(defaults.separator, '.');
    EXPECT_FALSE(defaults.dump.has_value());

    EXPECT_FALSE(defaults.everyPass);
    EXPECT_FALSE(defaults.zone.has_value());

    const Options all = Parse({"--mode", "2", "--step-ms", "1000", "--separator", ",", "--dump",
                               "out.kmf", "--to", "2003-12-24 18:00:00", "--every-pass", "--zone",
                               "Europe/Berlin", "--from", "2003-12-24 18:00:00", "p.kmf"});
    EXPECT_TRUE(all.everyPass);
    EXPECT_EQ(all.zone, "Europe/Berlin");
    EXPECT_EQ(all.mode, 2);
    EXPECT_EQ(all.stepMs, 1000);
    EXPECT_EQ(all.separator, ',');
    EXPECT_EQ(all.dump, fs::path("out.kmf"));
    EXPECT_EQ(all.fromMs, all.toMs);
}

TEST(ParseArguments, RelayNamesAreCleanTheLastOfARelayWinsAndEmptyTakesItAway) {
    const Options options =
        Parse({"p.kmf", "--from", "2003-12-24 17:00:00", "--to", "2003-12-24 18:00:00",
               "--relay-name", "3=Pump", "--relay-name", "8=  Porch\tlight ", "--relay-name",
               "3=Sump pump", "--relay-name", "5=Fan", "--relay-name", "5="});
    RelayNames expected;
    expected[2] = "Sump pump";
    expected[7] = "Porch light";
    EXPECT_EQ(options.names, expected);
}

// The relays a switching line names after its byte.
struct ChangedRelaysCase {
    const char* name;
    std::int32_t before;
    std::int32_t after;
    const char* text;
};
class ChangedRelaysTest : public testing::TestWithParam<ChangedRelaysCase> {};
TEST_P(ChangedRelaysTest, NamesEachChangedRelayInOrder) {
    RelayNames names;
    names[2] = "Pump";
    names[0] = "Gew\u00E4chshaus \u00F3d\u017A \U0001F331";  // letters outside Latin-1, an emoji
    // 32 code points, the longest a name is.
    names[7] =
        "\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416"
        "abcdefghijklmnopqrstuvwx";
    EXPECT_EQ(ChangedRelaysText(GetParam().before, GetParam().after, names), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(
    Table, ChangedRelaysTest,
    testing::Values(ChangedRelaysCase{"OneOn", 0x00, 0x04, " relay 3 (Pump) ON"},
                    ChangedRelaysCase{"OneOff", 0x04, 0x00, " relay 3 (Pump) OFF"},
                    ChangedRelaysCase{"Unnamed", 0x00, 0x02, " relay 2 ON"},
                    ChangedRelaysCase{"SameByte", 0x05, 0x05, ""},
                    ChangedRelaysCase{
                        "Several", 0x84, 0x03,
                        " relay 1 (Gew\u00E4chshaus \u00F3d\u017A \U0001F331) ON, relay 2 ON, "
                        "relay 3 (Pump) OFF, relay 8 (\u0416\u0416\u0416\u0416\u0416\u0416"
                        "\u0416\u0416abcdefghijklmnopqrstuvwx) OFF"},
                    ChangedRelaysCase{"HighBitsIgnored", 0x100, 0x180,
                                      " relay 8 (\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416"
                                      "abcdefghijklmnopqrstuvwx) ON"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadArgumentsCase {
    const char* name;
    std::vector<std::string> args;
    const char* error;
};

class BadArgumentsTest : public testing::TestWithParam<BadArgumentsCase> {};

TEST_P(BadArgumentsTest, NamesTheProblem) {
    std::string error;
    EXPECT_FALSE(ParseArguments(GetParam().args, error).has_value());
    EXPECT_EQ(error, GetParam().error);
}

const std::string kFrom = "2003-12-24 17:00:00";
const std::string kTo = "2003-12-24 18:00:00";

INSTANTIATE_TEST_SUITE_P(
    Table, BadArgumentsTest,
    testing::Values(
        BadArgumentsCase{"NoFile", {"--from", kFrom, "--to", kTo}, "no project file given"},
        BadArgumentsCase{"TwoFiles",
                         {"a", "b", "--from", kFrom, "--to", kTo},
                         "more than one project file: 'b'"},
        BadArgumentsCase{"NoFrom", {"a", "--to", kTo}, "--from is missing"},
        BadArgumentsCase{"NoTo", {"a", "--from", kFrom}, "--to is missing"},
        BadArgumentsCase{
            "ToBeforeFrom", {"a", "--from", kTo, "--to", kFrom}, "--to lies before --from"},
        BadArgumentsCase{
            "ValueMissing", {"a", "--from", kFrom, "--to"}, "missing value after --to"},
        BadArgumentsCase{"UnknownOption", {"a", "--fast", "1"}, "unknown option --fast"},
        BadArgumentsCase{"EmptyZone", {"a", "--zone", ""}, "empty name for --zone"},
        BadArgumentsCase{"StepZero",
                         {"a", "--step-ms", "0"},
                         "bad value for --step-ms: '0' (expected a whole number from 1)"},
        BadArgumentsCase{"StepText",
                         {"a", "--step-ms", "10ms"},
                         "bad value for --step-ms: '10ms' (expected a whole number from 1)"},
        BadArgumentsCase{
            "ModeFour", {"a", "--mode", "4"}, "bad value for --mode: '4' (expected 1, 2 or 3)"},
        BadArgumentsCase{"SeparatorTwoCharacters",
                         {"a", "--separator", ",,"},
                         "bad value for --separator: ',,' (expected one character)"},
        BadArgumentsCase{"RelayNameWithoutEquals",
                         {"a", "--relay-name", "3:Pump"},
                         "bad value for --relay-name: '3:Pump' has no '=' between the relay and "
                         "its name (3=Pump)"},
        BadArgumentsCase{"RelayNameOfRelayNine",
                         {"a", "--relay-name", "9=Pump"},
                         "bad value for --relay-name: '9=Pump' does not begin with a relay 1 to 8 "
                         "(3=Pump)"},
        BadArgumentsCase{"RelayNameNotUtf8",
                         {"a", "--relay-name", "3=\xC3("},
                         "bad value for --relay-name: '3=\xC3(' has a name that is not UTF-8 text"},
        BadArgumentsCase{"BadFrom",
                         {"a", "--from", "24.12.2003 17:00"},
                         "bad date-time for --from: '24.12.2003 17:00' (expected \"YYYY-MM-DD "
                         "HH:MM:SS\")"}),
    [](const auto& info) { return std::string(info.param.name); });

class RunTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = tav::testing_support::UniqueTempFolder("tav_plan_");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    int RunOn(const std::vector<std::string>& lines, std::vector<std::string> args) {
        const fs::path file = dir_ / "p.kmf";
        EXPECT_EQ(WriteLinesFile(file, lines), std::nullopt);
        args.insert(args.begin(), file.string());
        std::string error;
        const std::optional<Options> options = ParseArguments(args, error);
        EXPECT_TRUE(options.has_value()) << error;
        out_.str("");
        err_.str("");
        return plan::Run(*options, out_, err_);
    }

    fs::path dir_;
    std::ostringstream out_;
    std::ostringstream err_;
    // Relay 2 from 24 December 2003 18:00:00 to 18:00:00.500, pulsing 0.2 s.
    const std::vector<std::string> record_ =
        test::Record("2", "37979.75", "37979.7500057870", "0.2", "0.1");
};

TEST_F(RunTest, LastPassIsAtTo) {
    EXPECT_EQ(RunOn(record_, {"--from", "2003-12-24 17:59:59", "--to", "2003-12-24 18:00:00"}),
              kExitOk);
    EXPECT_EQ(out_.str(), "2003-12-24 18:00:00.000 0x02 relay 2 ON\n");
    EXPECT_EQ(err_.str(), "");
}

TEST_F(RunTest, StepLongerThanTheRangeRunsOnePass) {
    EXPECT_EQ(RunOn(record_, {"--from", "2003-12-24 18:00:00", "--to", "2003-12-24 18:00:01",
                              "--step-ms", "5000"}),
              kExitOk);
    EXPECT_EQ(out_.str(), "2003-12-24 18:00:00.000 0x02 relay 2 ON\n");
}

TEST_F(RunTest, ListsEverySwitchingPass) {
    // On, flip off after two passes, flip on after one, expire at OFF, which
    // lies just before 18:00:00.500.
    EXPECT_EQ(RunOn(record_, {"--from", "2003-12-24 17:59:59", "--to", "2003-12-24 18:00:01"}),
              kExitOk);
    EXPECT_EQ(out_.str(),
              "2003-12-24 18:00:00.000 0x02 relay 2 ON\n"
              "2003-12-24 18:00:00.200 0x00 relay 2 OFF\n"
              "2003-12-24 18:00:00.300 0x02 relay 2 ON\n"
              "2003-12-24 18:00:00.500 0x00 relay 2 OFF\n");
}

TEST_F(RunTest, BlankLinesAfterTheLastRecordCarryNothing) {
    // A hand-edited project often ends in a blank line: the program loads it
    // as its whole records, so the plan runs it as it would.
    std::vector<std::string> lines = record_;
    lines.insert(lines.end(), {"", ""});
    EXPECT_EQ(RunOn(lines, {"--from", "2003-12-24 17:59:59", "--to", "2003-12-24 18:00:00"}),
              kExitOk);
    EXPECT_EQ(out_.str(), "2003-12-24 18:00:00.000 0x02 relay 2 ON\n");
    EXPECT_EQ(err_.str(), "");
}

TEST_F(RunTest, FatalPassEndsTheRunAndTheDumpShowsTheWorkList) {
    std::vector<std::string> lines = record_;
    test::Append(lines, {"0", "0", "0"});
    const fs::path dump = dir_ / "dump.kmf";
    EXPECT_EQ(RunOn(lines, {"--from", "2003-12-24 18:00:00", "--to", "2003-12-24 18:00:05",
                            "--dump", dump.string()}),
              kExitFatalPass);
    EXPECT_EQ(out_.str(), "2003-12-24 18:00:00.000 Fatal error in time data.\n");
    const auto dumped = ReadLinesFile(dump);
    ASSERT_TRUE(dumped.has_value());
    EXPECT_EQ(dumped->at(6), "1") << "the first record was switched on in that pass";
}

TEST_F(RunTest, ManualModeCopiesNoRecords) {
    const fs::path dump = dir_ / "dump.kmf";
    EXPECT_EQ(RunOn(record_, {"--from", "2003-12-24 17:59:59", "--to", "2003-12-24 18:00:01",
                              "--mode", "1", "--dump", dump.string()}),
              kExitOk);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(fs::file_size(dump), 0u);
}

TEST_F(RunTest, UnreadableFileAndUnwritableDumpAreReported) {
    Options options;
    options.file = dir_ / "missing.kmf";
    EXPECT_EQ(plan::Run(options, out_, err_), kExitBadInput);
    EXPECT_EQ(err_.str(), "tav4100-plan: cannot read project file " + options.file.string() + "\n");

    const fs::path blocked = dir_ / "plain" / "dump.kmf";
    std::ofstream(dir_ / "plain") << "x";
    EXPECT_EQ(RunOn(record_, {"--from", "2003-12-24 17:59:59", "--to", "2003-12-24 17:59:59",
                              "--dump", blocked.string()}),
              kExitBadInput);
    EXPECT_EQ(err_.str(), "tav4100-plan: Cannot create file " + blocked.string() + "\n");
}

TEST_F(RunTest, SlowPassesStretchTheToggles) {
    // Passes a second apart still count 0.1 s each off the countdown: the
    // 1.5 s ON phase lasts 15 passes, 15 s.
    const std::vector<std::string> pulse = test::Record("8", "37979.75", "37979.76", "1.5", "0.5");
    EXPECT_EQ(RunOn(pulse, {"--from", "2003-12-24 18:00:00", "--to", "2003-12-24 18:00:40",
                            "--step-ms", "1000"}),
              kExitOk);
    EXPECT_EQ(out_.str(),
              "2003-12-24 18:00:00.000 0x80 relay 8 ON\n"
              "2003-12-24 18:00:15.000 0x00 relay 8 OFF\n"
              "2003-12-24 18:00:20.000 0x80 relay 8 ON\n"
              "2003-12-24 18:00:35.000 0x00 relay 8 OFF\n"
              "2003-12-24 18:00:40.000 0x80 relay 8 ON\n");
    EXPECT_NE(Usage().find("passes N ms apart"), std::string::npos) << Usage();
    EXPECT_NE(Usage().find("durations stretch by N/100"), std::string::npos) << Usage();
}

TEST_F(RunTest, NamedRelaysInTheLines) {
    EXPECT_EQ(RunOn(record_, {"--from", "2003-12-24 18:00:00", "--to", "2003-12-24 18:00:00",
                              "--relay-name", "2=Pump \"n\" <pipe> & co", "--relay-name", "1=x"}),
              kExitOk);
    EXPECT_EQ(out_.str(), "2003-12-24 18:00:00.000 0x02 relay 2 (Pump \"n\" <pipe> & co) ON\n");
}

TEST_F(RunTest, SwitchingPassesMayRepeatTheByte) {
    // Three records on relay 1: the second expires and the third switches on
    // in one pass (the first at or after 18:00:01.000002, the value of the
    // text), which switched, so it is printed, with the byte unchanged.
    const std::vector<std::string> lines =
        test::Join({test::Record("1", "37979.75", "37979.76"),
                    test::Record("1", "37979.75", "37979.7500115741"),
                    test::Record("1", "37979.7500115741", "37979.76")});
    EXPECT_EQ(RunOn(lines, {"--from", "2003-12-24 18:00:00", "--to", "2003-12-24 18:00:02"}),
              kExitOk);
    EXPECT_EQ(out_.str(),
              "2003-12-24 18:00:00.000 0x01 relay 1 ON\n"
              "2003-12-24 18:00:01.100 0x01\n");
}

TEST_F(RunTest, BeforeThe1899EpochTheClockIsTheProgramsClock) {
    // 29 December 1899 18:00 to 06:00 (-1.75 to -1.25): the program's clock
    // reads -1 minus the time of day there, so the record is inside its window
    // from 06:00 to 18:00, and past its OFF only from 30 December on.
    const std::vector<std::string> lines = test::Record("1", "-1.75", "-1.25");
    const std::string expected =
        "1899-12-29 06:00:00.000 0x01 relay 1 ON\n"
        "1899-12-30 00:00:00.000 0x00 relay 1 OFF\n";
    std::vector<std::vector<std::string>> runs = {{}, {"--every-pass"}};
#ifndef _WIN32
    runs.push_back({"--zone", "UTC"});
    runs.push_back({"--zone", "UTC", "--every-pass"});
#endif
    for (const std::vector<std::string>& extra : runs) {
        std::vector<std::string> args = {
            "--from", "1899-12-28 23:00:00", "--to", "1899-12-30 00:00:05", "--step-ms", "1000"};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(RunOn(lines, args), kExitOk) << err_.str();
        EXPECT_EQ(out_.str(), expected) << testing::PrintToString(extra);
    }
}

// The engine against today's pass-by-pass loop: the same output, exit status
// and dumped work list.
using test::Daily;
using test::Dated;

struct CompareCase {
    const char* name;
    std::vector<test::RecordFields> records;
    const char* from;
    const char* to;
    std::vector<std::string> extra;  // more arguments
};

void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineAgainstEveryPassTest : public testing::TestWithParam<CompareCase> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tav_plan_compare_" + std::to_string(std::hash<std::string>{}(GetParam().name)));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(EngineAgainstEveryPassTest, GivesTheSameOutput) {
    const CompareCase& c = GetParam();
    const std::vector<std::string> lines = test::List(c.records);
    const fs::path file = dir_ / "p.kmf";
    ASSERT_EQ(WriteLinesFile(file, lines), std::nullopt);
    std::string outputs[2];
    int statuses[2];
    std::optional<std::vector<std::string>> dumps[2];
    for (int everyPass = 0; everyPass < 2; ++everyPass) {
        const fs::path dump = dir_ / ("dump" + std::to_string(everyPass) + ".kmf");
        std::vector<std::string> args = {file.string(), "--from", c.from,       "--to",
                                         c.to,          "--dump", dump.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        if (everyPass == 1) args.push_back("--every-pass");
        std::string error;
        const std::optional<Options> options = ParseArguments(args, error);
        ASSERT_TRUE(options.has_value()) << error;
        std::ostringstream out;
        std::ostringstream err;
        statuses[everyPass] = plan::Run(*options, out, err);
        EXPECT_EQ(err.str(), "");
        outputs[everyPass] = out.str();
        dumps[everyPass] = ReadLinesFile(dump);
    }
    EXPECT_EQ(statuses[0], statuses[1]);
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(dumps[0], dumps[1]);
    EXPECT_NE(outputs[1], "") << "a case that switches nothing shows little";
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineAgainstEveryPassTest,
    testing::Values(
        CompareCase{"DatedAcrossMidnight",
                    {{"2", Dated(2003, 12, 24, 23, 59, 59), Dated(2003, 12, 25, 0, 0, 1)},
                     {"3", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 26, 8, 30)}},
                    "2003-12-24 17:00:00",
                    "2003-12-26 09:00:00",
                    {}},
        CompareCase{"WeekdaysForEightDays",
                    {{"1", Daily(8, 0), Daily(17, 30), "0", "0", "0111110"},
                     {"1", Daily(17, 45), Daily(22, 30), "0", "0", "1111111"},
                     {"2", Daily(22, 0), Daily(6, 0), "0", "0", "1111111"},
                     {"4", Daily(0, 0), Daily(0, 0, 1), "0", "0", "1000001"}},
                    "2024-01-01 00:00:00",
                    "2024-01-09 00:00:00",
                    {}},
        CompareCase{
            "TogglingSharingARelay",
            {{"8", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 18, 2), "1.5", "0.5"},
             {"8", Dated(2003, 12, 24, 18, 0, 30), Dated(2003, 12, 24, 18, 1)},
             {"8", Dated(2003, 12, 24, 18, 0, 10), Dated(2003, 12, 24, 18, 3), "0.3", "0.7"}},
            "2003-12-24 17:59:59",
            "2003-12-24 18:05:00",
            {}},
        CompareCase{"MonthYearAndLeapDayEnds",
                    {{"1", Dated(2023, 12, 31, 23, 59, 59), Dated(2024, 1, 1, 0, 0, 1)},
                     {"2", Dated(2024, 1, 31, 23, 59), Dated(2024, 2, 1, 0, 1)},
                     {"3", Dated(2024, 2, 28, 23, 59), Dated(2024, 3, 1, 0, 1), "2", "1"},
                     {"5", Daily(23, 59, 58), Daily(23, 59, 59), "0.5", "0.2", "0000011"}},
                    "2023-12-31 23:00:00",
                    "2024-03-01 01:00:00",
                    {"--step-ms", "1000"}},
        CompareCase{"ModeTimerWithACommaSeparator",
                    {{"6", "37979,75", "37979,76", "1.5", "0,5"}},
                    "2003-12-24 17:59:00",
                    "2003-12-24 18:20:00",
                    {"--mode", "2", "--separator", ","}},
        CompareCase{"UnreadableToggleTextStopsTheRun",
                    {{"1", Dated(2003, 12, 24, 18, 0), Dated(2003, 12, 24, 18, 5), "0.4", "soon"}},
                    "2003-12-24 17:59:59",
                    "2003-12-24 18:05:00",
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Daylight saving: the output against the local times the C library gives
// for the UTC instants at which the passes must switch.

constexpr const char* kZone = "Europe/Berlin";

std::string LocalLine(std::int64_t utcSeconds, const char* byte) {  // the byte and its relays
    const auto t = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    EXPECT_NE(localtime_r(&t, &local), nullptr);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.000 %s\n", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, byte);
    return text;
}

// Seconds since 1970 of a UTC date and time.
std::int64_t Utc(int y, int mo, int d, int h, int mi, int s = 0) {
    const double day = EncodeDateTime({y, mo, d, 0, 0, 0, 0}).value();
    return (static_cast<std::int64_t>(day) - 25'569) * 86'400 + h * 3'600 + mi * 60 + s;
}

class ZoneTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        std::string error;
        lookup_ = ZoneOffsetLookup(kZone, error);
        ASSERT_TRUE(lookup_.has_value()) << error << " (the package tzdata holds the zones)";
    }
    std::optional<UtcOffsetLookup> lookup_;

    // The engine's output, checked against today's loop on the way.
    std::string RunBoth(const std::vector<std::string>& lines, std::vector<std::string> args) {
        args.insert(args.end(), {"--zone", kZone});
        EXPECT_EQ(RunOn(lines, args), kExitOk) << err_.str();
        const std::string engine = out_.str();
        args.push_back("--every-pass");
        EXPECT_EQ(RunOn(lines, args), kExitOk) << err_.str();
        EXPECT_EQ(out_.str(), engine);
        return engine;
    }
};

TEST_F(ZoneTest, SpringSkipsTheHour) {
    // 31 March 2024: at 01:00 UTC the clocks go from 02:00 to 03:00.
    const std::vector<std::string> lines =
        test::List({// In the skipped hour: never switches.
                    {"1", Dated(2024, 3, 31, 2, 15), Dated(2024, 3, 31, 2, 37, 30)},
                    // Every day from 02:15 to 03:11:15: on at the first pass after the change.
                    {"2", Daily(2, 15), Daily(3, 11, 15), "0", "0", "1111111"},
                    // From 01:30 to 03:00: the half hour it runs is an hour less half an hour.
                    {"3", Dated(2024, 3, 31, 1, 30), Dated(2024, 3, 31, 3, 0)}});
    EXPECT_EQ(RunBoth(lines, {"--from", "2024-03-31 01:00:00", "--to", "2024-03-31 04:00:00"}),
              LocalLine(Utc(2024, 3, 31, 0, 30), "0x04 relay 3 ON") +
                  LocalLine(Utc(2024, 3, 31, 1, 0), "0x02 relay 2 ON, relay 3 OFF") +
                  LocalLine(Utc(2024, 3, 31, 1, 11, 15), "0x00 relay 2 OFF"));
}

TEST_F(ZoneTest, AutumnRepeatsTheHour) {
    // 27 October 2024: at 01:00 UTC the clocks go from 03:00 back to 02:00.
    const std::vector<std::string> lines =
        test::Record("1", Dated(2024, 10, 27, 2, 15), Dated(2024, 10, 27, 2, 37, 30));
    const std::string twice = LocalLine(Utc(2024, 10, 27, 0, 15), "0x01 relay 1 ON") +
                              LocalLine(Utc(2024, 10, 27, 0, 37, 30), "0x00 relay 1 OFF") +
                              LocalLine(Utc(2024, 10, 27, 1, 15), "0x01 relay 1 ON") +
                              LocalLine(Utc(2024, 10, 27, 1, 37, 30), "0x00 relay 1 OFF");
    EXPECT_EQ(RunBoth(lines, {"--from", "2024-10-27 01:00:00", "--to", "2024-10-27 03:00:00"}),
              twice);
    EXPECT_EQ(twice.substr(0, 24), "2024-10-27 02:15:00.000 ") << "the C library's own view";
    // --to in the repeated hour means its second time: both runs are in.
    EXPECT_EQ(RunBoth(lines, {"--from", "2024-10-27 01:00:00", "--to", "2024-10-27 02:40:00"}),
              twice);
}

struct LocalToUtcCase {
    const char* name;
    const char* local;
    std::int64_t first;  // UTC milliseconds
    std::int64_t last;
};

class LocalToUtcTest : public testing::TestWithParam<LocalToUtcCase> {};

TEST_P(LocalToUtcTest, AgreesWithTheCLibrary) {
    std::string error;
    const std::optional<UtcOffsetLookup> lookup = ZoneOffsetLookup(kZone, error);
    ASSERT_TRUE(lookup.has_value()) << error;
    const std::int64_t local = ParseLocalDateTime(GetParam().local).value();
    EXPECT_EQ(LocalToUtc(local, *lookup, false), GetParam().first);
    EXPECT_EQ(LocalToUtc(local, *lookup, true), GetParam().last);
    // mktime agrees where the local time names one instant.
    int y, mo, d, h, mi, s;
    ASSERT_EQ(std::sscanf(GetParam().local, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6);
    for (const int isDst : {0, 1}) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        tm.tm_isdst = isDst;
        const std::int64_t utc = std::mktime(&tm);
        std::tm back{};
        const auto t = static_cast<std::time_t>(utc);
        localtime_r(&t, &back);
        if (back.tm_hour == h && back.tm_min == mi && back.tm_isdst == isDst) {
            EXPECT_TRUE(utc * 1000 == GetParam().first || utc * 1000 == GetParam().last) << utc;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalToUtcTest,
    testing::Values(LocalToUtcCase{"Winter", "2024-01-15 12:00:00", Utc(2024, 1, 15, 11, 0) * 1000,
                                   Utc(2024, 1, 15, 11, 0) * 1000},
                    LocalToUtcCase{"Summer", "2024-07-15 12:00:00", Utc(2024, 7, 15, 10, 0) * 1000,
                                   Utc(2024, 7, 15, 10, 0) * 1000},
                    // The instant of the change, or the millisecond before it.
                    LocalToUtcCase{"Skipped", "2024-03-31 02:30:00", Utc(2024, 3, 31, 1, 0) * 1000,
                                   Utc(2024, 3, 31, 1, 0) * 1000 - 1},
                    LocalToUtcCase{"Repeated", "2024-10-27 02:30:00",
                                   Utc(2024, 10, 27, 0, 30) * 1000,
                                   Utc(2024, 10, 27, 1, 30) * 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// Files of the zone folder that are no zones: the C library would read each
// as UTC without a word.
class NotAZoneTest : public RunTest, public testing::WithParamInterface<const char*> {};

TEST_P(NotAZoneTest, IsRefusedWithExitTwo) {
    const fs::path file = fs::path("/usr/share/zoneinfo") / GetParam();
    ASSERT_TRUE(fs::is_regular_file(file)) << file << " (the package tzdata holds it)";
    EXPECT_EQ(RunOn(record_, {"--from", "2003-12-24 17:59:59", "--to", "2003-12-24 18:00:00",
                              "--zone", GetParam()}),
              kExitBadInput);
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str().find(std::string("unknown time zone '") + GetParam() + "'"),
              std::string::npos)
        << err_.str();
}

INSTANTIATE_TEST_SUITE_P(Table, NotAZoneTest,
                         testing::Values("zone.tab", "tzdata.zi", "iso3166.tab", "zone1970.tab"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '.') c = '_';
                             }
                             return name;
                         });

TEST_F(RunTest, OnlyFilesThatBeginAsZoneFilesAreZones) {
    // A database of its own: a copy of a real zone, the same bytes without
    // their first one, and a file too short to tell.
    const fs::path database = dir_ / "zoneinfo";
    fs::create_directories(database / "Here");
    fs::copy_file("/usr/share/zoneinfo/Europe/Berlin", database / "Here" / "Zone");
    std::ifstream in("/usr/share/zoneinfo/Europe/Berlin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(database / "Here" / "Shifted", std::ios::binary) << bytes.substr(1);
    std::ofstream(database / "Short", std::ios::binary) << "TZi";
    ASSERT_EQ(setenv("TZDIR", database.c_str(), 1), 0);
    std::string error;
    EXPECT_TRUE(ZoneOffsetLookup("Here/Zone", error).has_value()) << error;
    EXPECT_FALSE(ZoneOffsetLookup("Here/Shifted", error).has_value());
    EXPECT_EQ(error, "unknown time zone 'Here/Shifted' (expected a name such as Europe/Berlin)");
    EXPECT_FALSE(ZoneOffsetLookup("Short", error).has_value());
    EXPECT_FALSE(ZoneOffsetLookup("Here", error).has_value());
    unsetenv("TZDIR");
}

TEST(Zone, UnknownNameIsBadInput) {
    std::string error;
    EXPECT_FALSE(ZoneOffsetLookup("Europe/Atlantis", error).has_value());
    EXPECT_EQ(error, "unknown time zone 'Europe/Atlantis' (expected a name such as Europe/Berlin)");
    EXPECT_FALSE(ZoneOffsetLookup("../etc/passwd", error).has_value());
}
#endif

}  // namespace
}  // namespace tav::plan
