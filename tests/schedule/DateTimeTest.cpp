#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "schedule/DateTime.h"

namespace tav {
namespace {

CivilDateTime Civil(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return CivilDateTime{y, mo, d, h, mi, s, ms};
}

struct EncodeCase {
    const char* name;
    CivilDateTime civil;
    double expected;
};

class EncodeDateTimeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeDateTimeTest, GivesDaysSince30December1899) {
    const std::optional<DateTime> value = EncodeDateTime(GetParam().civil);
    ASSERT_TRUE(value.has_value());
    EXPECT_DOUBLE_EQ(*value, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodeDateTimeTest,
    testing::Values(EncodeCase{"Epoch", Civil(1899, 12, 30), 0.0},
                    EncodeCase{"DayAfterEpoch", Civil(1899, 12, 31), 1.0},
                    EncodeCase{"First1900", Civil(1900, 1, 1), 2.0},
                    EncodeCase{"March1900NoLeapDay", Civil(1900, 3, 1), 61.0},
                    EncodeCase{"LeapDay2000", Civil(2000, 2, 29), 36585.0},
                    EncodeCase{"WeekdayRecordDate", Civil(2002, 1, 1), 37257.0},
                    EncodeCase{"ChristmasEveSixPm", Civil(2003, 12, 24, 18), 37979.75},
                    EncodeCase{"Noon", Civil(2003, 12, 25, 12), 37980.5},
                    EncodeCase{"Milliseconds", Civil(2003, 12, 24, 0, 0, 0, 864), 37979.00001},
                    EncodeCase{"BeforeEpochTimeAsAbsoluteFraction", Civil(1899, 12, 29, 6), -1.25},
                    EncodeCase{"FirstDayOfYearOne", Civil(1, 1, 1), -693593.0},
                    EncodeCase{"LastDayOfYear9999", Civil(9999, 12, 31), 2958465.0}),
    [](const auto& info) { return std::string(info.param.name); });

struct InvalidCase {
    const char* name;
    CivilDateTime civil;
};

class EncodeInvalidTest : public testing::TestWithParam<InvalidCase> {};

TEST_P(EncodeInvalidTest, IsNoDate) {
    EXPECT_FALSE(EncodeDateTime(GetParam().civil).has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeInvalidTest,
                         testing::Values(InvalidCase{"MonthZero", Civil(2003, 0, 1)},
                                         InvalidCase{"Month13", Civil(2003, 13, 1)},
                                         InvalidCase{"DayZero", Civil(2003, 1, 0)},
                                         InvalidCase{"Day32", Civil(2003, 1, 32)},
                                         InvalidCase{"April31", Civil(2003, 4, 31)},
                                         InvalidCase{"February29Of2100", Civil(2100, 2, 29)},
                                         InvalidCase{"February29Of1900", Civil(1900, 2, 29)},
                                         InvalidCase{"February29Of2003", Civil(2003, 2, 29)},
                                         InvalidCase{"Hour24", Civil(2003, 1, 1, 24)},
                                         InvalidCase{"Minute60", Civil(2003, 1, 1, 0, 60)},
                                         InvalidCase{"Second60", Civil(2003, 1, 1, 0, 0, 60)},
                                         InvalidCase{"Millisecond1000",
                                                     Civil(2003, 1, 1, 0, 0, 0, 1000)},
                                         InvalidCase{"NegativeHour", Civil(2003, 1, 1, -1)},
                                         InvalidCase{"YearZero", Civil(0, 1, 1)},
                                         InvalidCase{"Year10000", Civil(10000, 1, 1)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeDateTime, AcceptsLeapDaysOfLeapYears) {
    EXPECT_TRUE(EncodeDateTime(Civil(2000, 2, 29)).has_value());
    EXPECT_TRUE(EncodeDateTime(Civil(2004, 2, 29)).has_value());
    EXPECT_TRUE(EncodeDateTime(Civil(2400, 2, 29)).has_value());
}

struct DecodeCase {
    const char* name;
    double value;
    CivilDateTime expected;
};

class DecodeDateTimeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeDateTimeTest, SplitsIntoFields) {
    const std::optional<CivilDateTime> civil = DecodeDateTime(GetParam().value);
    ASSERT_TRUE(civil.has_value());
    EXPECT_EQ(*civil, GetParam().expected);
}

constexpr double kMs = 1.0 / 86'400'000.0;

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeDateTimeTest,
    testing::Values(
        DecodeCase{"Epoch", 0.0, Civil(1899, 12, 30)},
        DecodeCase{"SixPm", 37979.75, Civil(2003, 12, 24, 18)},
        // The saved text of 08:30:00 lies microseconds after it.
        DecodeCase{"SavedOffText", 37981.3541666667, Civil(2003, 12, 26, 8, 30)},
        DecodeCase{"SavedEightAmText", 37257.3333333333, Civil(2002, 1, 1, 8)},
        DecodeCase{"RoundsDownBelowHalfMs", 37979.75 + 0.4 * kMs, Civil(2003, 12, 24, 18)},
        DecodeCase{"RoundsUpAboveHalfMs", 37979.75 + 0.6 * kMs, Civil(2003, 12, 24, 18, 0, 0, 1)},
        DecodeCase{"LastMillisecond", 37979.0 + 86'399'999.0 * kMs,
                   Civil(2003, 12, 24, 23, 59, 59, 999)},
        DecodeCase{"RoundsUpIntoNextDay", 37979.0 + 86'399'999.7 * kMs, Civil(2003, 12, 25)},
        DecodeCase{"BeforeEpoch", -1.25, Civil(1899, 12, 29, 6)},
        DecodeCase{"BeforeEpochWithinDayZero", -0.25, Civil(1899, 12, 30, 6)},
        DecodeCase{"FirstDay", -693593.0, Civil(1, 1, 1)},
        DecodeCase{"LastDay", 2958465.0 + 0.5, Civil(9999, 12, 31, 12)}),
    [](const auto& info) { return std::string(info.param.name); });

class DecodeInvalidTest : public testing::TestWithParam<double> {};

TEST_P(DecodeInvalidTest, IsNoDateTime) {
    EXPECT_FALSE(DecodeDateTime(GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeInvalidTest,
                         testing::Values(std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::lowest(), 1e300, -1e300,
                                         2958466.0, -693594.5));

TEST(DateTime, EncodeThenDecodeGivesTheFieldsBack) {
    // Every 997th day from year 1 to 9999, each at a different time of day.
    const double first = EncodeDateTime(Civil(1, 1, 1)).value();
    const double last = EncodeDateTime(Civil(9999, 12, 31)).value();
    int checked = 0;
    for (double day = first; day <= last; day += 997.0, ++checked) {
        const int ms = static_cast<int>((checked * 7'654'321LL) % 86'400'000);
        const double value = day < 0 ? day - ms * kMs : day + ms * kMs;
        const std::optional<CivilDateTime> civil = DecodeDateTime(value);
        ASSERT_TRUE(civil.has_value()) << value;
        const std::optional<DateTime> again = EncodeDateTime(*civil);
        ASSERT_TRUE(again.has_value()) << value;
        EXPECT_DOUBLE_EQ(*again, value);
        EXPECT_EQ(
            civil->millisecond + 1000 * (civil->second + 60 * (civil->minute + 60 * civil->hour)),
            ms)
            << value;
    }
    EXPECT_GT(checked, 3000);
}

struct WeekdayCase {
    const char* name;
    double value;
    int expected;
};

class DayOfWeekTest : public testing::TestWithParam<WeekdayCase> {};

TEST_P(DayOfWeekTest, CountsFromSunday) {
    EXPECT_EQ(DayOfWeek(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DayOfWeekTest,
    testing::Values(WeekdayCase{"EpochIsSaturday", 0.0, 7}, WeekdayCase{"NextDayIsSunday", 1.0, 1},
                    WeekdayCase{"Tuesday1January2002", 37257.0, 3},
                    WeekdayCase{"Wednesday24December2003Evening", 37979.75, 4},
                    WeekdayCase{"Monday1January2024", 45292.0, 2},
                    WeekdayCase{"LastMillisecondOfMonday", 45292.0 + 86'399'999.0 * kMs, 2},
                    WeekdayCase{"FridayBeforeEpoch", -1.0, 6},
                    WeekdayCase{"FridayBeforeEpochMorning", -1.25, 6},
                    WeekdayCase{"SaturdayWeekBeforeEpoch", -7.0, 7},
                    WeekdayCase{"NaNIsNoWeekday", std::numeric_limits<double>::quiet_NaN(), 0},
                    WeekdayCase{"InfinityIsNoWeekday", std::numeric_limits<double>::infinity(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DayOfWeek, StaysInRangeFarOutsideTheCalendar) {
    for (const double value : {1e300, -1e300, 1e18, -1e18, std::numeric_limits<double>::max()}) {
        const int day = DayOfWeek(value);
        EXPECT_GE(day, 1) << value;
        EXPECT_LE(day, 7) << value;
    }
}

TEST(TimeOfDay, IsTheFractionOfTheDay) {
    EXPECT_DOUBLE_EQ(TimeOfDay(37979.75), 0.75);
    EXPECT_DOUBLE_EQ(TimeOfDay(37979.0), 0.0);
    EXPECT_DOUBLE_EQ(TimeOfDay(-1.25), 0.25);
    EXPECT_TRUE(std::isnan(TimeOfDay(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace tav
