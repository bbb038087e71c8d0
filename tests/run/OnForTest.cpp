// The relays switched on for a while: their ends on a clock the test drives,
// and the commands that end them early.

#include <gtest/gtest.h>

#include "run/OnFor.h"

namespace tav::run {
namespace {

using namespace std::chrono_literals;
using Kind = remote::Command::Kind;
using Ended = OnForTimers::Ended;

const OnForTimers::Time kStart{std::chrono::hours(1000)};

remote::Command OnFor(int relay, std::chrono::seconds duration) {
    return {Kind::RelayOnFor, relay, duration};
}

TEST(OnFor, EndsAfterItsTimeOnceAndNotBefore) {
    OnForTimers timers;
    timers.Taken(OnFor(3, 30min), kStart);
    ASSERT_TRUE(timers.Of(3));
    EXPECT_EQ(timers.Of(3)->end, kStart + 30min);
    EXPECT_EQ(timers.First(), 3);
    EXPECT_TRUE(timers.Due(kStart + 30min - 1ms).empty());
    EXPECT_EQ(timers.Due(kStart + 30min), (std::vector<Ended>{{3, 30min}}));
    EXPECT_FALSE(timers.Of(3));
    EXPECT_FALSE(timers.First());
    EXPECT_TRUE(timers.Due(kStart + 2h).empty());
}

TEST(OnFor, ASecondOnForStartsAfreshFromItsOwnMoment) {
    OnForTimers timers;
    timers.Taken(OnFor(3, 30min), kStart);
    timers.Taken(OnFor(3, 5min), kStart + 10min);
    EXPECT_TRUE(timers.Due(kStart + 14min).empty());
    EXPECT_EQ(timers.Due(kStart + 15min), (std::vector<Ended>{{3, 5min}}));
    EXPECT_TRUE(timers.Due(kStart + 30min).empty());
}

struct CancelCase {
    const char* name;
    remote::Command command;
    bool relay3Kept;  // relay 3's time goes on
    bool relay5Kept;
};

class OnForCancel : public ::testing::TestWithParam<CancelCase> {};

// Relays 3 and 5 on for a while; then one more command.
TEST_P(OnForCancel, ALaterCommandForTheRelayEndsItsTime) {
    const CancelCase& c = GetParam();
    OnForTimers timers;
    timers.Taken(OnFor(3, 10min), kStart);
    timers.Taken(OnFor(5, 20min), kStart);
    timers.Taken(c.command, kStart + 1min);
    EXPECT_EQ(timers.Of(3).has_value(), c.relay3Kept);
    EXPECT_EQ(timers.Of(5).has_value(), c.relay5Kept);
    std::vector<Ended> expected;
    if (c.relay3Kept) expected.push_back({3, 10min});
    if (c.relay5Kept) expected.push_back({5, 20min});
    EXPECT_EQ(timers.Due(kStart + 1h), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OnForCancel,
    ::testing::Values(CancelCase{"relay3_on", {Kind::RelayOn, 3}, false, true},
                      CancelCase{"relay3_off", {Kind::RelayOff, 3}, false, true},
                      CancelCase{"relay3_toggle", {Kind::RelayToggle, 3}, false, true},
                      CancelCase{"relay5_off", {Kind::RelayOff, 5}, true, false},
                      CancelCase{"other_relay", {Kind::RelayOn, 4}, true, true},
                      CancelCase{"all_off", {Kind::AllOff, 0}, false, false},
                      CancelCase{"all_on", {Kind::AllOn, 0}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OnFor, TheFirstToEndAndSeveralDueAtOnce) {
    OnForTimers timers;
    timers.Taken(OnFor(6, 2h), kStart);
    timers.Taken(OnFor(2, 1h), kStart + 30min);
    timers.Taken(OnFor(7, 45s), kStart + 1h);
    EXPECT_EQ(timers.First(), 7);
    EXPECT_EQ(timers.Due(kStart + 1h + 45s), (std::vector<Ended>{{7, 45s}}));
    EXPECT_EQ(timers.First(), 2);
    EXPECT_EQ(timers.Due(kStart + 3h), (std::vector<Ended>{{2, 1h}, {6, 2h}}));
}

}  // namespace
}  // namespace tav::run
