#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "schedule/NumberText.h"
#include "tests/schedule/FakeClock.h"

namespace tav {
namespace {

using test::ClockReading;

struct FormatCase {
    const char* name;
    double value;
    char separator;
    const char* expected;
};

class FormatNumberTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatNumberTest, WritesFifteenSignificantDigits) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(FormatNumber(c.value, c.separator), c.expected);
    // The buffer form gives the same text, whatever the buffer held before.
    std::string buffer = "previous contents that are longer than any number text";
    FormatNumberTo(buffer, c.value, c.separator);
    EXPECT_EQ(buffer, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatNumberTest,
    testing::Values(
        // The examples of the record lines.
        FormatCase{"SixPmIsDayAnd75", ClockReading(2003, 12, 24, 18), '.', "37979.75"},
        FormatCase{"EightAmHasTenThrees", ClockReading(2002, 1, 1, 8), '.', "37257.3333333333"},
        FormatCase{"HalfPastFiveRoundsLastDigitUp", ClockReading(2002, 1, 1, 17, 30), '.',
                   "37257.7291666667"},
        FormatCase{"HalfPastEightRoundsLastDigitUp", ClockReading(2003, 12, 26, 8, 30), '.',
                   "37981.3541666667"},
        FormatCase{"MidnightIsDayAlone", ClockReading(2002, 1, 1), '.', "37257"},
        FormatCase{"CountdownStep", 1.5 - 0.1, '.', "1.4"},
        FormatCase{"CountdownStepTwice", 1.5 - 0.1 - 0.1, '.', "1.3"},
        FormatCase{"CountdownReachesZero", 0.1 - 0.1, '.', "0"},
        FormatCase{"SmallIsScientific", 0.00001, '.', "1E-5"},
        // Plain notation from 0.d x 10^-3 up to 10^15.
        FormatCase{"Zero", 0.0, '.', "0"}, FormatCase{"NegativeZero", -0.0, '.', "0"},
        FormatCase{"One", 1.0, '.', "1"}, FormatCase{"Negative", -2.5, '.', "-2.5"},
        FormatCase{"Thousandth", 0.001, '.', "0.001"},
        FormatCase{"TenThousandthStillPlain", 0.0001, '.', "0.0001"},
        FormatCase{"PlainWithDigits", 0.00012345, '.', "0.00012345"},
        FormatCase{"ScientificWithDigits", 0.000012345, '.', "1.2345E-5"},
        FormatCase{"FifteenDigitIntegerPlain", 100000000000000.0, '.', "100000000000000"},
        FormatCase{"SixteenDigitIntegerScientific", 1e15, '.', "1E15"},
        FormatCase{"RoundsToFifteenDigits", 123456789012345678.0, '.', "1.23456789012346E17"},
        FormatCase{"RoundingCarriesIntoNewDigit", 999999999999999.9, '.', "1E15"},
        FormatCase{"IntegerPaddedWithZeros", 12300000.0, '.', "12300000"},
        FormatCase{"Third", 1.0 / 3.0, '.', "0.333333333333333"},
        FormatCase{"TwoThirdsRoundsUp", 2.0 / 3.0, '.', "0.666666666666667"},
        FormatCase{"BinaryNoiseDropped", 0.1 + 0.2, '.', "0.3"},
        FormatCase{"NegativeSmall", -1e-20, '.', "-1E-20"}, FormatCase{"Huge", 1e300, '.', "1E300"},
        FormatCase{"Largest", std::numeric_limits<double>::max(), '.', "1.79769313486232E308"},
        FormatCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), '.', "NAN"},
        FormatCase{"Infinity", std::numeric_limits<double>::infinity(), '.', "INF"},
        FormatCase{"NegativeInfinity", -std::numeric_limits<double>::infinity(), '.', "-INF"},
        // The regional separator.
        FormatCase{"CommaDateTime", ClockReading(2003, 12, 24, 18), ',', "37979,75"},
        FormatCase{"CommaCountdown", 1.5 - 0.1, ',', "1,4"},
        FormatCase{"CommaSmall", 0.0001, ',', "0,0001"},
        FormatCase{"CommaScientific", 0.000015, ',', "1,5E-5"},
        FormatCase{"CommaInteger", 37257.0, ',', "37257"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParseCase {
    const char* name;
    const char* text;
    char separator;
    std::optional<double> expected;
};

class ParseNumberTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseNumberTest, ReadsNumberTextOnly) {
    const ParseCase& c = GetParam();
    const std::optional<double> value = ParseNumber(c.text, c.separator);
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << '"' << c.text << '"';
    if (c.expected) {
        EXPECT_EQ(*value, *c.expected);
    }
}

constexpr auto kFails = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, ParseNumberTest,
    testing::Values(
        ParseCase{"Integer", "37257", '.', 37257.0},
        ParseCase{"FullStop", "37979.75", '.', 37979.75},
        ParseCase{"BlanksAround", "  1.5  ", '.', 1.5},
        ParseCase{"TabsAround", "\t1.5\t", '.', 1.5}, ParseCase{"PlusSign", "+1.5", '.', 1.5},
        ParseCase{"MinusSign", "-1.5", '.', -1.5}, ParseCase{"NoIntegerDigits", ".5", '.', 0.5},
        ParseCase{"NoFractionDigits", "5.", '.', 5.0},
        ParseCase{"SignAndPointOnly", "-.5", '.', -0.5}, ParseCase{"Exponent", "1E-5", '.', 1e-5},
        ParseCase{"LowerCaseExponent", "1e3", '.', 1000.0},
        ParseCase{"ExponentWithPlus", "1.5E+3", '.', 1500.0},
        ParseCase{"CommaUnderComma", "37979,75", ',', 37979.75},
        ParseCase{"FullStopUnderComma", "1.5", ',', 1.5},
        ParseCase{"CommaScientificUnderComma", " -1,5E-5 ", ',', -1.5e-5},
        ParseCase{"PlusAndCommaUnderComma", "+0,1", ',', 0.1},
        ParseCase{"CommaUnderFullStop", "37979,75", '.', kFails},
        ParseCase{"Empty", "", '.', kFails}, ParseCase{"BlanksOnly", "   ", '.', kFails},
        ParseCase{"Word", "abc", '.', kFails}, ParseCase{"TrailingText", "1.5x", '.', kFails},
        ParseCase{"InnerBlank", "1 5", '.', kFails}, ParseCase{"TwoPoints", "1.2.3", '.', kFails},
        ParseCase{"CommaAndFullStop", "1,2.3", ',', kFails},
        ParseCase{"PointOnly", ".", '.', kFails}, ParseCase{"SignOnly", "-", '.', kFails},
        ParseCase{"TwoSigns", "+-1", '.', kFails}, ParseCase{"DoubleMinus", "--1", '.', kFails},
        ParseCase{"ExponentWithoutDigits", "1e", '.', kFails},
        ParseCase{"ExponentSignWithoutDigits", "1e+", '.', kFails},
        ParseCase{"ExponentOnly", "e3", '.', kFails},
        ParseCase{"PointInExponent", "1e1.5", '.', kFails},
        ParseCase{"Infinity", "inf", '.', kFails}, ParseCase{"NotANumberWord", "nan", '.', kFails},
        ParseCase{"WrittenNotANumber", "NAN", '.', kFails},
        ParseCase{"Hexadecimal", "0x10", '.', kFails},
        ParseCase{"OutOfRange", "1e400", '.', kFails},
        ParseCase{"ThousandsSeparator", "1,000.5", '.', kFails}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberText, ReadsBackWhatItWritesUnderBothSeparators) {
    for (const char separator : {'.', ','}) {
        for (const double value : {0.0, 1.4, -2.5, 37979.75, ClockReading(2002, 1, 1, 17, 30),
                                   ClockReading(2100, 12, 31, 23, 59, 59, 999), 1e-5, 1.5e-5, 1e15,
                                   123456789012345678.0, -1e-300}) {
            const std::string text = FormatNumber(value, separator);
            const std::optional<double> back = ParseNumber(text, separator);
            ASSERT_TRUE(back.has_value()) << text;
            // Fifteen digits keep the value to within half a unit of the 15th.
            EXPECT_NEAR(*back, value, std::fabs(value) * 5e-15) << text;
            // And the text written from the value read back is the same text.
            EXPECT_EQ(FormatNumber(*back, separator), text);
        }
    }
}

TEST(NumberText, ReadsLongTextsToo) {
    // Longer than any number text written, with the regional separator.
    EXPECT_EQ(ParseNumber(std::string(200, '0') + "1,5", ','), 1.5);
    EXPECT_EQ(ParseNumber("+" + std::string(200, '0') + "2.5", ','), 2.5);
    EXPECT_FALSE(ParseNumber(std::string(200, '0') + "1,5x", ',').has_value());
}

TEST(NumberText, ClockReadingsKeepTheirMillisecondThroughTheText) {
    // A date-time of the years the program uses has ten digits after the
    // separator: much finer than a millisecond (about 1.2e-8 days).
    for (int ms = 0; ms < 86'400'000; ms += 86'399) {
        const double value = 45292.0 + ms / kMillisecondsPerDay;
        const double back = ParseNumber(FormatNumber(value, ','), ',').value();
        EXPECT_NEAR(back, value, 1e-10);
    }
}

// The fast conversions against the C library's exact ones, over values of
// every size, the clock readings of a century and countdown values.
std::vector<double> SampleValues() {
    std::mt19937_64 random(20031224);
    std::vector<double> values;
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 20000; ++i)
        values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
    std::uniform_int_distribution<std::int64_t> ms(0, 36525LL * 86'400'000);
    for (int i = 0; i < 20000; ++i) {
        const std::int64_t t = ms(random);
        values.push_back(static_cast<double>(t / 86'400'000 + 36526) +
                         static_cast<double>(t % 86'400'000) / kMillisecondsPerDay);
    }
    for (double c = 100.0; c > 0.0; c -= 0.1) values.push_back(c);
    std::uniform_int_distribution<std::uint64_t> bits(0, ~std::uint64_t{0});
    for (int i = 0; i < 20000; ++i) {
        const double any = std::bit_cast<double>(bits(random));
        if (std::isfinite(any) && any != 0.0) values.push_back(any);
    }
    return values;
}

TEST(NumberText, WritesTheCorrectlyRoundedFifteenDigits) {
    for (const double value : SampleValues()) {
        char exact[64];
        std::snprintf(exact, sizeof exact, "%.14e", value);
        const std::string text = FormatNumber(value, '.');
        // The same decimal number: both read back to the same double.
        ASSERT_EQ(ParseNumber(text, '.'), std::strtod(exact, nullptr)) << exact << " " << text;
    }
}

// The written form worked out independently: the C library's correctly rounded
// 15 significant digits, then the plain or scientific layout.
std::string ReferenceText(double value) {
    char exact[64];
    std::snprintf(exact, sizeof exact, "%.14e", std::fabs(value));  // d.dddddddddddddde+XX
    std::string digits = std::string(1, exact[0]) + std::string(exact + 2, 14);
    const int exponent = std::atoi(exact + 17) + 1;  // value = 0.digits x 10^exponent
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string text = value < 0 ? "-" : "";
    if (exponent >= -3 && exponent <= 15) {
        if (exponent >= 1) {
            for (int i = 0; i < exponent; ++i)
                text += i < static_cast<int>(digits.size()) ? digits[i] : '0';
            if (static_cast<int>(digits.size()) > exponent) text += "." + digits.substr(exponent);
        } else {
            text += "0." + std::string(-exponent, '0') + digits;
        }
    } else {
        text += digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        text += "E" + std::to_string(exponent - 1);
    }
    return text;
}

TEST(NumberText, WritesTenthsAndTheirNeighboursLikeTheReference) {
    // Countdowns are tenths read back and stepped down by 0.1; their neighbours
    // a few units in the last place away must not be taken for tenths.
    std::vector<double> values;
    for (std::uint64_t t = 1; t <= 20000; ++t) {
        values.push_back(static_cast<double>(t) / 10.0);
        values.push_back(static_cast<double>(t) / 10.0 - 0.1);
        values.push_back(*ParseNumber(FormatNumber(static_cast<double>(t) / 10.0, '.'), '.') - 0.1);
    }
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::uint64_t> anyTenths(1, 99'999'999'999'999);
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<double>(anyTenths(random)) / 10.0);
    const std::size_t tenths = values.size();
    for (std::size_t i = 0; i < tenths; ++i) {
        double up = values[i];
        double down = values[i];
        for (int step = 0; step < 3; ++step) {
            up = std::nextafter(up, 1e300);
            down = std::nextafter(down, 0.0);
            values.push_back(up);
            values.push_back(down);
        }
    }
    for (const double value : values) {
        ASSERT_EQ(FormatNumber(value, '.'), ReferenceText(value)) << value;
        ASSERT_EQ(FormatNumber(-value, '.'), ReferenceText(-value)) << value;
    }
}

TEST(NumberText, ReadsLikeTheCLibrary) {
    for (const double value : SampleValues()) {
        for (const char* format : {"%.15g", "%.17g", "%.10f", "%.3e"}) {
            char text[400];
            std::snprintf(text, sizeof text, format, value);
            ASSERT_EQ(ParseNumber(text, '.'), std::strtod(text, nullptr)) << text;
        }
    }
}

struct IntegerCase {
    const char* name;
    const char* text;
    std::optional<std::int32_t> expected;
};

class ParseIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIntegerTest, ReadsSigned32BitDecimal) {
    EXPECT_EQ(ParseInteger(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseIntegerTest,
    testing::Values(
        IntegerCase{"Digit", "8", 8}, IntegerCase{"LeadingBlanks", "  3", 3},
        IntegerCase{"Plus", "+4", 4}, IntegerCase{"Minus", "-3", -3},
        IntegerCase{"LeadingZeros", "007", 7}, IntegerCase{"Largest", "2147483647", 2147483647},
        IntegerCase{"Smallest", "-2147483648", -2147483647 - 1},
        IntegerCase{"Empty", "", std::nullopt}, IntegerCase{"BlanksOnly", "  ", std::nullopt},
        IntegerCase{"TrailingBlank", "8 ", std::nullopt},
        IntegerCase{"SignOnly", "-", std::nullopt}, IntegerCase{"TwoSigns", "+-1", std::nullopt},
        IntegerCase{"Overflow", "2147483648", std::nullopt},
        IntegerCase{"Underflow", "-2147483649", std::nullopt},
        IntegerCase{"Decimal", "1.0", std::nullopt}, IntegerCase{"Word", "abc", std::nullopt},
        IntegerCase{"Hexadecimal", "0x8", std::nullopt},
        IntegerCase{"TrailingLetter", "8a", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberText, ErrorTextsNameTheText) {
    EXPECT_EQ(NotAFloatMessage("abc"), "'abc' is not a valid floating point value");
    EXPECT_EQ(NotAnIntegerMessage("9x"), "'9x' is not a valid integer value");
    EXPECT_EQ(NotAFloatMessage(""), "'' is not a valid floating point value");
}

}  // namespace
}  // namespace tav
