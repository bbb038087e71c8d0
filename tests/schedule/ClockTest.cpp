// The local clock built from UTC and a UTC offset looked up once per
// 15-minute UTC slot.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "schedule/Clock.h"

namespace tav {
namespace {

using test::ClockReading;

constexpr std::int64_t kMsPerSecond = 1'000;
constexpr std::int64_t kSlotMs = CachedOffsetClock::kSlotSeconds * kMsPerSecond;
// 2024-03-31 01:00:00 UTC: summer time starts in central Europe.
constexpr std::int64_t kSpringChangeUtcSeconds = 1'711'846'800;
constexpr std::int64_t kHourSeconds = 3'600;

// A UTC source and an offset table the test moves by hand; counts lookups.
struct Fixture {
    std::int64_t utcMs = 0;
    std::int64_t changeAt = kSpringChangeUtcSeconds;  // offset +1 h before, +2 h from here on
    int lookups = 0;
    bool offsetKnown = true;
    CachedOffsetClock clock{[this] { return utcMs; },
                            [this](std::int64_t utcSeconds) -> std::optional<std::int64_t> {
                                ++lookups;
                                if (!offsetKnown) return std::nullopt;
                                return utcSeconds < changeAt ? kHourSeconds : 2 * kHourSeconds;
                            }};
};

TEST(CachedOffsetClock, BuildsTheLocalReadingFromUtcAndOffset) {
    Fixture f;
    f.utcMs = (kSpringChangeUtcSeconds - 2 * kHourSeconds) * kMsPerSecond + 123;
    // 23:00:00.123 UTC on 30 March is 00:00:00.123 on 31 March at +1 h.
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 0, 0, 0, 123));
    f.utcMs = -1;  // one millisecond before 1970 UTC, 00:59:59.999 local
    EXPECT_EQ(f.clock.Now(), ClockReading(1970, 1, 1, 0, 59, 59, 999));
}

TEST(CachedOffsetClock, LooksTheOffsetUpOncePerSlot) {
    Fixture f;
    const std::int64_t slotStart = (kSpringChangeUtcSeconds - 4 * kHourSeconds) * kMsPerSecond;
    f.utcMs = slotStart;
    f.clock.Now();
    f.utcMs = slotStart + kSlotMs - 1;
    f.clock.Now();
    EXPECT_EQ(f.lookups, 1);
    f.utcMs = slotStart + kSlotMs;
    f.clock.Now();
    EXPECT_EQ(f.lookups, 2);
}

TEST(CachedOffsetClock, TakesAnOffsetChangeAtTheSlotBoundary) {
    Fixture f;
    const std::int64_t changeMs = kSpringChangeUtcSeconds * kMsPerSecond;
    f.utcMs = changeMs - 1;
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 1, 59, 59, 999));
    f.utcMs = changeMs;
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 3, 0, 0, 0));
}

TEST(CachedOffsetClock, FollowsAClockSetBackwards) {
    Fixture f;
    const std::int64_t changeMs = kSpringChangeUtcSeconds * kMsPerSecond;
    f.utcMs = changeMs + 10 * kMsPerSecond;
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 3, 0, 10));
    f.utcMs = changeMs - 10 * kMsPerSecond;  // back across the change
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 1, 59, 50));
    f.utcMs = changeMs + 10 * kMsPerSecond;
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 3, 0, 10));
    EXPECT_EQ(f.lookups, 3);
}

TEST(CachedOffsetClock, ReadsZeroWhileTheOffsetIsUnknownAndLooksAgain) {
    Fixture f;
    f.utcMs = kSpringChangeUtcSeconds * kMsPerSecond;
    f.offsetKnown = false;
    EXPECT_EQ(f.clock.Now(), 0.0);
    f.offsetKnown = true;
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 3, 0, 0));
    EXPECT_EQ(f.lookups, 2);
}

TEST(CachedOffsetClock, ReadsZeroOutsideTheYearsOneTo9999) {
    Fixture f;
    // 10000-01-01 00:00 local, at +2 h.
    f.utcMs = (253'402'300'800 - 2 * kHourSeconds) * kMsPerSecond;
    EXPECT_EQ(f.clock.Now(), 0.0);
    f.utcMs -= 1;
    EXPECT_EQ(f.clock.Now(), ClockReading(9999, 12, 31, 23, 59, 59, 999));
}

#ifndef _WIN32
// The cached form against the fields localtime_r gives for the same instant,
// in zones with summer time, half-hour and quarter-hour offsets.
class LocalTimeZone : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

DateTime FromLocaltime(std::int64_t utcMs) {
    const auto seconds = static_cast<std::time_t>(utcMs / kMsPerSecond);
    std::tm local{};
    localtime_r(&seconds, &local);
    return ClockReading(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(utcMs % kMsPerSecond));
}

TEST_P(LocalTimeZone, ReadsAsLocaltimeDoes) {
    std::optional<std::int64_t> offsetAt;
    std::int64_t utcMs = 0;
    CachedOffsetClock clock{[&] { return utcMs; },
                            [](std::int64_t utcSeconds) -> std::optional<std::int64_t> {
                                const auto seconds = static_cast<std::time_t>(utcSeconds);
                                std::tm local{};
                                if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
                                return local.tm_gmtoff;
                            }};
    // Every 7 minutes 13.457 seconds through 2024, forwards: each offset
    // change is met within a slot or two of it.
    constexpr std::int64_t kYearStartMs = 1'704'067'200'000;  // 2024-01-01 UTC
    constexpr std::int64_t kStepMs = 433'457;
    constexpr std::int64_t kYearMs = 366LL * 86'400'000;
    for (utcMs = kYearStartMs; utcMs < kYearStartMs + kYearMs; utcMs += kStepMs) {
        ASSERT_EQ(clock.Now(), FromLocaltime(utcMs)) << GetParam() << " at " << utcMs;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeZone,
                         testing::Values("CET-1CEST,M3.5.0,M10.5.0/3", "NPT-5:45",
                                         "LHST-10:30LHDT-11,M10.1.0,M4.1.0",
                                         "EST5EDT,M3.2.0,M11.1.0", "UTC0"),
                         [](const auto& info) {
                             const std::string zone = info.param;
                             return zone.substr(0, zone.find_first_of("-+0123456789"));
                         });
#endif

}  // namespace
}  // namespace tav
