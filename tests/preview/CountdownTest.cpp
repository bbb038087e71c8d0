// The countdown's closed form against the scheduler's own run-down of a
// countdown line, one pass at a time.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "preview/Countdown.h"
#include "schedule/NumberText.h"
#include "schedule/RecordStep.h"

namespace tav::preview {
namespace {

// The text of t tenths of a second, as a pass writes it.
std::string Tenths(std::int64_t t, char separator = '.') {
    return FormatNumber(static_cast<double>(t) / 10.0, separator);
}

struct RunDownCase {
    const char* text;
    char separator;
    std::int64_t change;  // the pass that flips or fails; -1 for none within kLimit
    bool fails;
};

constexpr std::int64_t kLimit = 2'000;

void PrintTo(const RunDownCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" under '" << c.separator << "'";
}

class RunDownTest : public testing::TestWithParam<RunDownCase> {};

// What a text lasts and what it reads after each pass, as the passes leave it.
TEST_P(RunDownTest, MatchesThePasses) {
    const RunDownCase& c = GetParam();
    Countdowns countdowns(c.separator);
    bool fails = false;
    EXPECT_EQ(countdowns.NextChange(c.text, kLimit, fails), c.change);
    EXPECT_EQ(fails, c.fails);

    std::string line = c.text;
    const std::int64_t until = c.change < 0 ? kLimit : c.change - 1;
    for (std::int64_t j = 0; j <= until; ++j) {
        ASSERT_EQ(countdowns.After(c.text, j), line) << "after " << j << " passes";
        if (j < until) {
            ASSERT_EQ(CountDown(line, c.separator), CountdownStep::Running);
        }
    }
    if (c.change > 0) {
        EXPECT_EQ(CountDown(line, c.separator),
                  c.fails ? CountdownStep::Unreadable : CountdownStep::RanOut);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunDownTest,
    testing::Values(RunDownCase{"0.1", '.', 1, false},  // one pass: exactly 0
                    RunDownCase{"0.5", '.', 5, false}, RunDownCase{"1", '.', 10, false},
                    RunDownCase{"2,5", ',', 25, false}, RunDownCase{"2.5", ',', 25, false},
                    RunDownCase{"99.9", '.', 999, false},
                    // Not a whole number of tenths: run down pass by pass.
                    RunDownCase{"0.25", '.', 3, false}, RunDownCase{"1E-5", '.', 1, false},
                    RunDownCase{"0", '.', 1, false}, RunDownCase{"-3", '.', 1, false},
                    // Never flips: the subtraction no longer changes the value.
                    RunDownCase{"1E300", '.', -1, false},
                    // Beyond the limit.
                    RunDownCase{"1000", '.', -1, false}, RunDownCase{"abc", '.', 1, true},
                    RunDownCase{"", '.', 1, true}, RunDownCase{"2,5", '.', 1, true}));

// The closed form's claim, pass by pass: from the text of t tenths one pass
// writes the text of t - 1 tenths, and from 0.1 it runs out; so the text of t
// tenths lasts t passes. Checked at the edges of decades and binades, next
// to the cut-off, and at random.
TEST(ClosedFormTest, OnePassTakesOneTenth) {
    std::vector<std::int64_t> tenths;
    for (std::int64_t t = 2; t <= 5'000; ++t) tenths.push_back(t);
    for (std::int64_t p = 10; p < kMaxClosedTenths; p *= 10) {
        for (const std::int64_t t : {p - 1, p, p + 1, p + 7}) tenths.push_back(t);
    }
    for (std::int64_t p = 8; p < kMaxClosedTenths; p *= 2) {
        for (const std::int64_t t : {p - 1, p, p + 1}) tenths.push_back(t);
    }
    tenths.push_back(kMaxClosedTenths - 1);
    std::mt19937_64 random(20'031'224);
    std::uniform_int_distribution<std::int64_t> anyTenths(2, kMaxClosedTenths - 1);
    for (int i = 0; i < 200'000; ++i) tenths.push_back(anyTenths(random));

    for (const char separator : {'.', ','}) {
        for (const std::int64_t t : tenths) {
            std::string line = Tenths(t, separator);
            ASSERT_EQ(CountDown(line, separator), CountdownStep::Running) << t;
            ASSERT_EQ(line, Tenths(t - 1, separator)) << t;
        }
        std::string last = Tenths(1, separator);
        EXPECT_EQ(CountDown(last, separator), CountdownStep::RanOut);
    }
}

// A text in closed form is told without running it down: the largest one
// lasts its passes to the last, and what it reads near its end is what the
// passes from a known text leave.
TEST(ClosedFormTest, TellsTheLongestCountdownAtOnce) {
    const std::int64_t t = kMaxClosedTenths - 1;
    const std::string text = Tenths(t);
    Countdowns countdowns('.');
    bool fails = true;
    EXPECT_EQ(countdowns.NextChange(text, kMaxClosedTenths, fails), t);
    EXPECT_FALSE(fails);
    EXPECT_EQ(countdowns.NextChange(text, t - 1, fails), -1);
    for (const std::int64_t j : {t - 3, t - 2, t - 1}) {
        std::string stepped = countdowns.After(text, j - 1);
        ASSERT_EQ(CountDown(stepped, '.'), CountdownStep::Running);
        EXPECT_EQ(countdowns.After(text, j), stepped) << j;
    }
    std::string lastText = countdowns.After(text, t - 1);
    EXPECT_EQ(lastText, "0.1");
    EXPECT_EQ(CountDown(lastText, '.'), CountdownStep::RanOut);
}

}  // namespace
}  // namespace tav::preview
