#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "schedule/TextFile.h"
#include "tools/plan/Plan.h"
#include "tests/TempFolder.h"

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
    EXPECT_EQ(ClockValue(-kMsPerDay + 6 * 3'600'000), -1.0 + 0.25);
    EXPECT_EQ(FormatPlanTime(sixPm + 1), "2003-12-24 18:00:00.001");
    EXPECT_EQ(FormatPlanTime(sixPm + 6 * 3'600'000 - 1), "2003-12-24 23:59:59.999");
    EXPECT_EQ(FormatPlanTime(0), "1899-12-30 00:00:00.000");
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

    const Options all =
        Parse({"--mode", "2", "--step-ms", "1000", "--separator", ",", "--dump", "out.kmf", "--to",
               "2003-12-24 18:00:00", "--from", "2003-12-24 18:00:00", "p.kmf"});
    EXPECT_EQ(all.mode, 2);
    EXPECT_EQ(all.stepMs, 1000);
    EXPECT_EQ(all.separator, ',');
    EXPECT_EQ(all.dump, fs::path("out.kmf"));
    EXPECT_EQ(all.fromMs, all.toMs);
}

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
    const std::vector<std::string> record_ = {
        "2", "37979.75", "37979.7500057870", "0.2", "0.1", "0000000", "0", "0", "0.2"};
};

TEST_F(RunTest, LastPassIsAtTo) {
    EXPECT_EQ(RunOn(record_, {"--from", "2003-12-24 17:59:59", "--to", "2003-12-24 18:00:00"}),
              kExitOk);
    EXPECT_EQ(out_.str(), "2003-12-24 18:00:00.000 0x02\n");
    EXPECT_EQ(err_.str(), "");
}

TEST_F(RunTest, StepLongerThanTheRangeRunsOnePass) {
    EXPECT_EQ(RunOn(record_, {"--from", "2003-12-24 18:00:00", "--to", "2003-12-24 18:00:01",
                              "--step-ms", "5000"}),
              kExitOk);
    EXPECT_EQ(out_.str(), "2003-12-24 18:00:00.000 0x02\n");
}

TEST_F(RunTest, ListsEverySwitchingPass) {
    // On, flip off after two passes, flip on after one, expire at OFF, which
    // lies just before 18:00:00.500.
    EXPECT_EQ(RunOn(record_, {"--from", "2003-12-24 17:59:59", "--to", "2003-12-24 18:00:01"}),
              kExitOk);
    EXPECT_EQ(out_.str(),
              "2003-12-24 18:00:00.000 0x02\n"
              "2003-12-24 18:00:00.200 0x00\n"
              "2003-12-24 18:00:00.300 0x02\n"
              "2003-12-24 18:00:00.500 0x00\n");
}

TEST_F(RunTest, FatalPassEndsTheRunAndTheDumpShowsTheWorkList) {
    std::vector<std::string> lines = record_;
    lines.insert(lines.end(), {"0", "0", "0", "0", "0", "0000000", "0", "0", "0"});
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

}  // namespace
}  // namespace tav::plan
