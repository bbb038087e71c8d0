#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>

#include "schedule/Duration.h"

namespace tav {
namespace {

using namespace std::chrono_literals;

struct GoodDuration {
    const char* typed;
    std::chrono::seconds expected;
};

// A row by what is typed, with a tab spelled out.
void PrintTyped(const char* typed, std::ostream* out) {
    *out << '"';
    for (const char* c = typed; *c != '\0'; ++c) {
        if (*c == '\t') {
            *out << "\\t";
        } else {
            *out << *c;
        }
    }
    *out << '"';
}

void PrintTo(const GoodDuration& row, std::ostream* out) {
    PrintTyped(row.typed, out);
}

class ReadsAsTyped : public ::testing::TestWithParam<GoodDuration> {};

TEST_P(ReadsAsTyped, GivesItsSeconds) {
    const ParsedDuration parsed = ParseDuration(GetParam().typed);
    ASSERT_TRUE(parsed.duration.has_value()) << DurationFaultText(*parsed.fault, GetParam().typed);
    EXPECT_EQ(*parsed.duration, GetParam().expected);
    EXPECT_FALSE(parsed.fault.has_value());
}

INSTANTIATE_TEST_SUITE_P(Durations, ReadsAsTyped,
                         ::testing::Values(GoodDuration{"45s", 45s}, GoodDuration{"30m", 30min},
                                           GoodDuration{"2h", 2h}, GoodDuration{"1h30m", 90min},
                                           GoodDuration{"1h0m30s", 3630s},
                                           GoodDuration{"90m", 90min}, GoodDuration{"30M", 30min},
                                           GoodDuration{" 5m\t", 5min}, GoodDuration{"1s", 1s},
                                           GoodDuration{"24h", 24h}, GoodDuration{"23h59m60s", 24h},
                                           GoodDuration{"0h5m", 5min},
                                           GoodDuration{"0005m", 5min}));

struct BadDuration {
    const char* typed;
    DurationFault fault;
};

void PrintTo(const BadDuration& row, std::ostream* out) {
    PrintTyped(row.typed, out);
}

class IsRefused : public ::testing::TestWithParam<BadDuration> {};

TEST_P(IsRefused, WithItsFault) {
    const ParsedDuration parsed = ParseDuration(GetParam().typed);
    EXPECT_FALSE(parsed.duration.has_value());
    ASSERT_TRUE(parsed.fault.has_value());
    EXPECT_EQ(*parsed.fault, GetParam().fault);
    // The text names what was typed, except where nothing was.
    const std::string text = DurationFaultText(*parsed.fault, GetParam().typed);
    if (*parsed.fault != DurationFault::Empty) {
        EXPECT_NE(text.find(GetParam().typed), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Durations, IsRefused,
    ::testing::Values(
        BadDuration{"", DurationFault::Empty}, BadDuration{"   ", DurationFault::Empty},
        BadDuration{"30", DurationFault::NoUnit}, BadDuration{"1h30", DurationFault::NoUnit},
        BadDuration{"h", DurationFault::NoNumber}, BadDuration{"1hm", DurationFault::NoNumber},
        BadDuration{"30x", DurationFault::BadCharacter},
        BadDuration{"-5m", DurationFault::BadCharacter},
        BadDuration{"1.5h", DurationFault::BadCharacter},
        BadDuration{"1h 30m", DurationFault::BadCharacter},
        BadDuration{"30m1h", DurationFault::UnitOrder},
        BadDuration{"5m5m", DurationFault::UnitOrder}, BadDuration{"0s", DurationFault::TooShort},
        BadDuration{"0h0m", DurationFault::TooShort}, BadDuration{"24h1s", DurationFault::TooLong},
        BadDuration{"1441m", DurationFault::TooLong},
        // Digits past what any sum could hold do not wrap round.
        BadDuration{"99999999999999999999s", DurationFault::TooLong}));

TEST(DurationText, ReadsBackAsTheSameDuration) {
    for (const std::chrono::seconds d : std::initializer_list<std::chrono::seconds>{
             1s, 45s, 60s, 61s, 30min, 90min, 3630s, 2h, 24h}) {
        const std::string text = DurationText(d);
        const ParsedDuration back = ParseDuration(text);
        ASSERT_TRUE(back.duration.has_value()) << text;
        EXPECT_EQ(*back.duration, d) << text;
    }
    EXPECT_EQ(DurationText(90min), "1h30m");
    EXPECT_EQ(DurationText(45s), "45s");
}

DateTime At(int year, int month, int day, int hour, int minute, int second) {
    return EncodeDateTime({year, month, day, hour, minute, second, 0}).value();
}

struct Span {
    const char* name;
    DateTime start;
    std::chrono::seconds duration;
    CivilDateTime end;
};

void PrintTo(const Span& row, std::ostream* out) {
    *out << row.name;
}

class EndsAt : public ::testing::TestWithParam<Span> {};

TEST_P(EndsAt, TheCivilMomentAfterIt) {
    const auto after = DateTimeAfter(GetParam().start, GetParam().duration);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(DecodeDateTime(*after).value(), GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EndsAt,
    ::testing::Values(
        Span{"SameDay", At(2026, 6, 15, 12, 0, 0), 30min, {2026, 6, 15, 12, 30, 0, 0}},
        Span{"Midnight", At(2026, 6, 15, 23, 50, 0), 30min, {2026, 6, 16, 0, 20, 0, 0}},
        Span{"MonthEnd", At(2026, 4, 30, 23, 45, 30), 1h, {2026, 5, 1, 0, 45, 30, 0}},
        Span{"LeapDay", At(2028, 2, 28, 23, 0, 0), 2h, {2028, 2, 29, 1, 0, 0, 0}},
        Span{"YearEnd", At(2026, 12, 31, 23, 59, 59), 1s, {2027, 1, 1, 0, 0, 0, 0}},
        Span{"WholeDay", At(2026, 2, 28, 6, 0, 0), 24h, {2026, 3, 1, 6, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DateTimeAfter, RefusesAnEndPastTheLastDay) {
    EXPECT_FALSE(DateTimeAfter(At(9999, 12, 31, 23, 30, 0), 1h).has_value());
    EXPECT_TRUE(DateTimeAfter(At(9999, 12, 31, 22, 30, 0), 1h).has_value());
    EXPECT_FALSE(DateTimeAfter(std::nan(""), 1h).has_value());
}

}  // namespace
}  // namespace tav
