// Plain number text (sign, digits, one decimal point) is read by a short
// path of its own; every result must be the very double the exact
// conversion gives, and every other text must still go to the general reader.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "schedule/NumberText.h"
#include "tests/schedule/FakeClock.h"

namespace tav {
namespace {

// The exact conversion of `text` with `separator` taken as the point; nullopt
// when from_chars does not read all of it.
std::optional<double> Exact(std::string text, char separator) {
    for (char& c : text) {
        if (c == separator) c = '.';
    }
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Bit for bit: -0 differs from 0.
::testing::AssertionResult SameBits(std::string_view text, char separator, double expected) {
    const std::optional<double> read = ParseNumber(text, separator);
    if (!read) return ::testing::AssertionFailure() << '"' << text << "\" not read";
    if (std::bit_cast<std::uint64_t>(*read) != std::bit_cast<std::uint64_t>(expected)) {
        return ::testing::AssertionFailure()
               << '"' << text << "\" read as " << *read << ", not " << expected;
    }
    return ::testing::AssertionSuccess();
}

struct PlainCase {
    const char* name;
    std::string_view text;
    char separator;
    std::optional<double> expected;
};

class PlainNumberTextTest : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainNumberTextTest, ReadsBitForBit) {
    const PlainCase& c = GetParam();
    if (c.expected) {
        EXPECT_TRUE(SameBits(c.text, c.separator, *c.expected));
    } else {
        EXPECT_FALSE(ParseNumber(c.text, c.separator).has_value()) << '"' << c.text << '"';
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlainNumberTextTest,
    testing::Values(
        PlainCase{"MinusZero", "-0", '.', -0.0}, PlainCase{"MinusZeroPoint", "-0.0", ',', -0.0},
        PlainCase{"PointFirst", ".25", '.', 0.25}, PlainCase{"PointLast", "7.", '.', 7.0},
        PlainCase{"SignPointOnly", "-.", '.', std::nullopt},
        PlainCase{"MinusOnly", "-", '.', std::nullopt},
        PlainCase{"CommaUnderComma", "38345,75", ',', 38345.75},
        PlainCase{"FullStopUnderComma", "38345.75", ',', 38345.75},
        PlainCase{"CommaUnderFullStop", "38345,75", '.', std::nullopt},
        PlainCase{"SeparatorAndFullStop", "1,2.5", ',', std::nullopt},
        // 2^53 is the last integer the short path takes; 2^53 + 1 rounds.
        PlainCase{"TwoToThe53", "9007199254740992", '.', 9007199254740992.0},
        PlainCase{"TwoToThe53PlusOne", "9007199254740993", '.', 9007199254740992.0},
        PlainCase{"TwoToThe53PlusThree", "9007199254740995", '.', 9007199254740996.0},
        PlainCase{"NineteenCharacters", "1234567890.12345678", '.', 1234567890.12345678},
        PlainCase{"NineteenDigits", "9999999999999999999", '.', 9999999999999999999.0},
        PlainCase{"TwentyCharacters", "-1234567890.12345678", '.', -1234567890.12345678},
        PlainCase{"EighteenFractionDigits", "0.000000000000000001", '.', 1e-18},
        PlainCase{"LeadingZeros", "0000000000000000001", '.', 1.0},
        PlainCase{"LeadingBlank", " 1.5", '.', 1.5}, PlainCase{"TrailingTab", "1.5\t", '.', 1.5},
        PlainCase{"Plus", "+1.5", '.', 1.5}, PlainCase{"Exponent", "15E-1", '.', 1.5},
        PlainCase{"TrailingLetter", "1.5x", '.', std::nullopt},
        PlainCase{"InnerNul",
                  std::string_view("1\0"
                                   "5",
                                   3),
                  '.', std::nullopt},
        PlainCase{"HighByte", "1\xB5", '.', std::nullopt},
        PlainCase{"ColonAfterDigits", "1:5", '.', std::nullopt},
        PlainCase{"SlashBeforeDigits", "/5", '.', std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The texts the program writes, under both separators, against from_chars.
::testing::AssertionResult ReadAsExactly(const std::string& text, char separator) {
    const std::optional<double> exact = Exact(text, separator);
    if (!exact) return ::testing::AssertionFailure() << '"' << text << "\" is no number";
    return SameBits(text, separator, *exact);
}

TEST(PlainNumberText, ReadsTheDateTimesOf2002To2100AsFromChars) {
    // Every quarter hour of every day, and the last millisecond of each day.
    const double first = test::ClockReading(2002, 1, 1);
    const double last = test::ClockReading(2100, 12, 31);
    constexpr int kQuarterHoursPerDay = 96;
    for (double day = first; day <= last; day += 1.0) {
        for (int q = 0; q < kQuarterHoursPerDay; ++q) {
            const double value = day + q / static_cast<double>(kQuarterHoursPerDay);
            ASSERT_TRUE(ReadAsExactly(FormatNumber(value, '.'), '.'));
        }
        ASSERT_TRUE(ReadAsExactly(FormatNumber(day + 86'399'999 / kMillisecondsPerDay, ','), ','));
    }
    // And clock readings at random milliseconds.
    std::mt19937_64 random(20021231);
    std::uniform_int_distribution<std::int64_t> ms(0, 36'524LL * 86'400'000);
    for (int i = 0; i < 300'000; ++i) {
        const std::int64_t t = ms(random);
        const double value = first + static_cast<double>(t / 86'400'000) +
                             static_cast<double>(t % 86'400'000) / kMillisecondsPerDay;
        const char separator = i % 2 == 0 ? '.' : ',';
        ASSERT_TRUE(ReadAsExactly(FormatNumber(value, separator), separator));
        ASSERT_TRUE(ReadAsExactly(FormatNumber(-value, separator), separator));
    }
}

TEST(PlainNumberText, ReadsCountdownsAsFromChars) {
    // Typed durations 0.1 .. 1000.0, and each written after one step down.
    for (int tenths = 1; tenths <= 10'000; ++tenths) {
        std::string typed = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
        ASSERT_TRUE(ReadAsExactly(typed, '.'));
        const double read = ParseNumber(typed, '.').value();
        ASSERT_TRUE(ReadAsExactly(FormatNumber(read - 0.1, ','), ','));
        ASSERT_TRUE(ReadAsExactly(FormatNumber(read - 0.1, '.'), '.'));
    }
}

TEST(PlainNumberText, ReadsRandomPlainTextsAsFromChars) {
    // Digit strings of every length up to 19 characters, the point anywhere.
    std::mt19937_64 random(38345);
    std::uniform_int_distribution<int> length(1, 20);
    std::uniform_int_distribution<int> digit(0, 9);
    for (int i = 0; i < 300'000; ++i) {
        const int digits = length(random);
        std::string text;
        if (i % 3 == 0) text += '-';
        const int point = std::uniform_int_distribution<int>(-1, digits)(random);
        for (int d = 0; d < digits; ++d) {
            if (d == point) text += '.';
            text += static_cast<char>('0' + digit(random));
        }
        if (point == digits) text += '.';
        ASSERT_TRUE(ReadAsExactly(text, '.'));
    }
}

}  // namespace
}  // namespace tav
