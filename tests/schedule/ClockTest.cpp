// The local clock built from UTC and the UTC offset at each reading, with the
// zone reloaded now and then.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kUnixEpochDay = 25'569;  // day number of 1970-01-01
// 2024-03-31 01:00:00 UTC: summer time starts in central Europe.
constexpr std::int64_t kSpringChangeUtcSeconds = 1'711'846'800;
constexpr std::int64_t kHourSeconds = 3'600;

// A UTC source, an offset table the test moves by hand (+1 h before
// `changeAt`, +2 h from there on), a steady source and a zone reload; counts
// lookups and reloads.
struct Fixture {
    std::int64_t utcMs = 0;
    std::int64_t changeAt = kSpringChangeUtcSeconds;
    std::int64_t steadyMs = 0;
    int lookups = 0;
    int reloads = 0;
    bool offsetKnown = true;
    // The offset the system's settings give, and the one the lookup has loaded.
    std::int64_t systemExtraSeconds = 0;
    std::int64_t loadedExtraSeconds = 0;
    UtcOffsetClock clock{[this] { return utcMs; },
                         [this](std::int64_t utcSeconds) -> std::optional<std::int64_t> {
                             ++lookups;
                             if (!offsetKnown) return std::nullopt;
                             const std::int64_t base =
                                 utcSeconds < changeAt ? kHourSeconds : 2 * kHourSeconds;
                             return base + loadedExtraSeconds;
                         },
                         [this] { return steadyMs; },
                         [this] {
                             ++reloads;
                             loadedExtraSeconds = systemExtraSeconds;
                         }};
};

TEST(UtcOffsetClock, BuildsTheLocalReadingFromUtcAndOffset) {
    Fixture f;
    f.utcMs = (kSpringChangeUtcSeconds - 2 * kHourSeconds) * kMsPerSecond + 123;
    // 23:00:00.123 UTC on 30 March is 00:00:00.123 on 31 March at +1 h.
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 0, 0, 0, 123));
    f.utcMs = -1;  // one millisecond before 1970 UTC, 00:59:59.999 local
    EXPECT_EQ(f.clock.Now(), ClockReading(1970, 1, 1, 0, 59, 59, 999));
}

// An offset change is read from its first millisecond on, wherever it falls
// in a quarter hour of UTC.
class OffsetChange : public testing::TestWithParam<std::int64_t> {};

TEST_P(OffsetChange, ShowsFromItsFirstMillisecond) {
    Fixture f;
    f.changeAt = kSpringChangeUtcSeconds + GetParam();
    const std::int64_t changeMs = f.changeAt * kMsPerSecond;
    // A reading early in the quarter hour, before the change.
    f.utcMs = kSpringChangeUtcSeconds * kMsPerSecond;
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 2));
    f.utcMs = changeMs - 1;
    const DateTime before = f.clock.Now();
    f.utcMs = changeMs;
    const DateTime after = f.clock.Now();
    // The change puts the clock one hour forward, less the millisecond.
    EXPECT_EQ(std::llround((after - before) * kMsPerDay), kHourSeconds * kMsPerSecond + 1);
    const std::optional<CivilDateTime> fields = DecodeDateTime(after);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->hour * 3600 + fields->minute * 60 + fields->second,
              3 * kHourSeconds + GetParam());
}

INSTANTIATE_TEST_SUITE_P(SecondsAfterTheQuarterHour, OffsetChange,
                         testing::Values(1, 60, 14 * 60 + 59));

TEST(UtcOffsetClock, FollowsAClockSetBackwards) {
    Fixture f;
    const std::int64_t changeMs = kSpringChangeUtcSeconds * kMsPerSecond;
    f.utcMs = changeMs + 10 * kMsPerSecond;
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 3, 0, 10));
    f.utcMs = changeMs - 10 * kMsPerSecond;  // back across the change
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 1, 59, 50));
    f.utcMs = changeMs + 10 * kMsPerSecond;
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 3, 0, 10));
}

TEST(UtcOffsetClock, ReadsZeroWhileTheOffsetIsUnknownAndLooksAgain) {
    Fixture f;
    f.utcMs = kSpringChangeUtcSeconds * kMsPerSecond;
    f.offsetKnown = false;
    EXPECT_EQ(f.clock.Now(), 0.0);
    f.offsetKnown = true;
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 31, 3, 0, 0));
    EXPECT_EQ(f.lookups, 2);
}

TEST(UtcOffsetClock, ReadsZeroOutsideTheYearsOneTo9999) {
    Fixture f;
    // 10000-01-01 00:00 local, at +2 h.
    f.utcMs = (253'402'300'800 - 2 * kHourSeconds) * kMsPerSecond;
    EXPECT_EQ(f.clock.Now(), 0.0);
    f.utcMs -= 1;
    EXPECT_EQ(f.clock.Now(), ClockReading(9999, 12, 31, 23, 59, 59, 999));
    // 0001-01-01 00:00 local, and one millisecond before it.
    f.utcMs = ((-693'593 - kUnixEpochDay) * 86'400 - kHourSeconds) * kMsPerSecond;
    EXPECT_EQ(f.clock.Now(), -693'593.0);
    f.utcMs -= 1;
    EXPECT_EQ(f.clock.Now(), 0.0);
}

// Before 30 December 1899 a date-time is the negative day number minus the
// time of day.
struct EarlyCase {
    const char* name;
    std::int64_t day;  // day number of the local date
    std::int64_t ms;   // local time of day
    double expected;
    CivilDateTime fields;
};

class EarlyReading : public testing::TestWithParam<EarlyCase> {};

TEST_P(EarlyReading, IsTheDayMinusTheTimeOfDay) {
    Fixture f;  // at +1 h
    f.utcMs =
        (GetParam().day - kUnixEpochDay) * kMsPerDay + GetParam().ms - kHourSeconds * kMsPerSecond;
    const DateTime reading = f.clock.Now();
    EXPECT_EQ(reading, GetParam().expected);
    EXPECT_EQ(DecodeDateTime(reading), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EarlyReading,
    testing::Values(
        EarlyCase{"SixAmOn29December1899", -1, 21'600'000, -1.25, {1899, 12, 29, 6, 0, 0, 0}},
        EarlyCase{"MidnightOn29December1899", -1, 0, -1.0, {1899, 12, 29, 0, 0, 0, 0}},
        EarlyCase{"LastMillisecondOf29December1899",
                  -1,
                  kMsPerDay - 1,
                  -1.0 - 86'399'999.0 / 86'400'000.0,
                  {1899, 12, 29, 23, 59, 59, 999}},
        EarlyCase{
            "SixPmOn1January1800", -36'522, 64'800'000, -36'522.75, {1800, 1, 1, 18, 0, 0, 0}},
        EarlyCase{"NoonOf1January1", -693'593, 43'200'000, -693'593.5, {1, 1, 1, 12, 0, 0, 0}},
        EarlyCase{"SixAmOn30December1899", 0, 21'600'000, 0.25, {1899, 12, 30, 6, 0, 0, 0}},
        EarlyCase{"SixAmOn31December1899", 1, 21'600'000, 1.25, {1899, 12, 31, 6, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UtcOffsetClock, ReloadsTheZoneAtTheFirstReadingAndThenOncePerMinute) {
    Fixture f;
    f.utcMs = (kSpringChangeUtcSeconds - 4 * kHourSeconds) * kMsPerSecond;
    f.steadyMs = 5'000;
    f.systemExtraSeconds = 0;
    f.clock.Now();
    EXPECT_EQ(f.reloads, 1);
    // The system moves to a zone one hour further east.
    f.systemExtraSeconds = kHourSeconds;
    f.steadyMs = 5'000 + UtcOffsetClock::kZoneReloadMs - 1;
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 30, 22));
    EXPECT_EQ(f.reloads, 1);
    f.steadyMs += 1;  // a minute after the last reload
    EXPECT_EQ(f.clock.Now(), ClockReading(2024, 3, 30, 23));
    EXPECT_EQ(f.reloads, 2);
    // The next one is due a minute after this one, however long the gap was.
    f.steadyMs += 10 * UtcOffsetClock::kZoneReloadMs;
    f.clock.Now();
    EXPECT_EQ(f.reloads, 3);
    f.steadyMs += UtcOffsetClock::kZoneReloadMs - 1;
    f.clock.Now();
    EXPECT_EQ(f.reloads, 3);
}

TEST(UtcOffsetClock, WithoutAReloadNeverReloads) {
    int lookups = 0;
    UtcOffsetClock clock{[] { return std::int64_t{0}; },
                         [&](std::int64_t) -> std::optional<std::int64_t> {
                             ++lookups;
                             return 0;
                         }};
    EXPECT_EQ(clock.Now(), 25'569.0);
    EXPECT_EQ(lookups, 1);
}

#ifndef _WIN32
// Sets TZ for one test and puts the old value back.
class LocalTimeZone : public testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

std::optional<std::int64_t> LocaltimeOffset(std::int64_t utcSeconds) {
    const auto seconds = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    return local.tm_gmtoff;
}

// The reading localtime_r gives for the same instant.
DateTime FromLocaltime(std::int64_t utcMs) {
    const auto seconds = static_cast<std::time_t>(utcMs / kMsPerSecond);
    std::tm local{};
    localtime_r(&seconds, &local);
    return ClockReading(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(utcMs % kMsPerSecond));
}

// Every reading from `fromUtcMs` for `spanMs`, `stepMs` apart, against the C
// library; the first one that differs is reported.
void ExpectReadsAsLocaltime(const char* zone, std::int64_t fromUtcMs, std::int64_t spanMs,
                            std::int64_t stepMs) {
    std::int64_t utcMs = 0;
    UtcOffsetClock clock{[&] { return utcMs; }, LocaltimeOffset};
    for (utcMs = fromUtcMs; utcMs < fromUtcMs + spanMs; utcMs += stepMs) {
        ASSERT_EQ(clock.Now(), FromLocaltime(utcMs)) << zone << " at " << utcMs << " ms UTC";
    }
}

class LocalTimeZoneThroughAYear : public LocalTimeZone,
                                  public testing::WithParamInterface<const char*> {};

// Every 7 minutes 13.457 seconds through 2024, in zones with summer time,
// half-hour and quarter-hour offsets.
TEST_P(LocalTimeZoneThroughAYear, ReadsAsLocaltimeDoes) {
    UseZone(GetParam());
    constexpr std::int64_t kYearStartMs = 1'704'067'200'000;  // 2024-01-01 UTC
    ExpectReadsAsLocaltime(GetParam(), kYearStartMs, 366 * kMsPerDay, 433'457);
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeZoneThroughAYear,
                         testing::Values("CET-1CEST,M3.5.0,M10.5.0/3", "NPT-5:45",
                                         "LHST-10:30LHDT-11,M10.1.0,M4.1.0",
                                         "EST5EDT,M3.2.0,M11.1.0", "UTC0"),
                         [](const auto& info) {
                             const std::string zone = info.param;
                             return zone.substr(0, zone.find_first_of("-+0123456789"));
                         });

// Newfoundland until 2011 changed at 00:01 local time, one minute into a
// quarter hour of UTC: 2007-03-11 03:31 UTC and 2007-11-04 02:31 UTC. Every
// pass of a quarter hour around each change.
TEST_F(LocalTimeZone, ReadsAsLocaltimeDoesAcrossChangesInsideAQuarterHour) {
    const char* zone = "NST3:30NDT,M3.2.0/0:01,M11.1.0/0:01";
    UseZone(zone);
    constexpr std::int64_t kQuarterHourMs = 15 * 60 * kMsPerSecond;
    constexpr std::int64_t kPassMs = 100;
    ExpectReadsAsLocaltime(zone, 1'173'583'800'000, kQuarterHourMs, kPassMs);  // 03:30 UTC
    ExpectReadsAsLocaltime(zone, 1'194'143'400'000, kQuarterHourMs, kPassMs);  // 02:30 UTC
    // Both spans hold their change.
    EXPECT_NE(LocaltimeOffset(1'173'583'800), LocaltimeOffset(1'173'583'800 + 899));
    EXPECT_NE(LocaltimeOffset(1'194'143'400), LocaltimeOffset(1'194'143'400 + 899));
}

// Zones of the time-zone database with changes inside a quarter hour of UTC:
// every change in the years given, read every pass across its quarter hour.
struct ZoneSpan {
    const char* zone;
    int fromYear;  // 1 January, UTC
    int toYear;    // 1 January, UTC, not included
};

class ZoneDatabase : public LocalTimeZone, public testing::WithParamInterface<ZoneSpan> {};

std::int64_t UtcSecondsOfYear(int year) {
    return static_cast<std::int64_t>(
        (EncodeDateTime(CivilDateTime{year, 1, 1}).value() - kUnixEpochDay) * 86'400);
}

TEST_P(ZoneDatabase, ReadsAsLocaltimeDoesAcrossEveryChange) {
    const ZoneSpan span = GetParam();
    const std::string file = std::string("/usr/share/zoneinfo/") + span.zone;
    if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
        std::fclose(f);
    } else {
        GTEST_SKIP() << "no time-zone database file " << file;
    }
    UseZone((":" + file).c_str());
    std::vector<std::int64_t> changes;  // first second of each new offset
    for (std::int64_t t = UtcSecondsOfYear(span.fromYear); t < UtcSecondsOfYear(span.toYear);
         t += kHourSeconds) {
        if (LocaltimeOffset(t) == LocaltimeOffset(t + kHourSeconds)) continue;
        std::int64_t before = t;  // old offset
        std::int64_t after = t + kHourSeconds;
        while (after - before > 1) {
            const std::int64_t middle = before + (after - before) / 2;
            (LocaltimeOffset(middle) == LocaltimeOffset(before) ? before : after) = middle;
        }
        changes.push_back(after);
    }
    ASSERT_FALSE(changes.empty()) << span.zone;
    bool insideAQuarterHour = false;
    for (const std::int64_t change : changes) {
        constexpr std::int64_t kQuarterHour = 15 * 60;
        insideAQuarterHour = insideAQuarterHour || change % kQuarterHour != 0;
        const std::int64_t from = change - change % kQuarterHour;
        ExpectReadsAsLocaltime(span.zone, from * kMsPerSecond, kQuarterHour * kMsPerSecond, 100);
    }
    EXPECT_TRUE(insideAQuarterHour) << span.zone << ": no change inside a quarter hour";
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneDatabase,
                         testing::Values(ZoneSpan{"America/St_Johns", 2007, 2009},
                                         ZoneSpan{"America/Goose_Bay", 2007, 2009},
                                         ZoneSpan{"Antarctica/Casey", 2020, 2023},
                                         ZoneSpan{"Asia/Gaza", 2010, 2012}),
                         [](const auto& info) {
                             std::string name = info.param.zone;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             return name;
                         });

// The system clock against the UTC time of day: its offset in hours, to the
// nearest quarter hour.
double OffsetHours(SystemClock& clock) {
    using namespace std::chrono;
    const DateTime local = clock.Now();
    const auto utcMs = floor<milliseconds>(system_clock::now().time_since_epoch()).count();
    const double utc = static_cast<double>(utcMs) / kMsPerDay + kUnixEpochDay;
    return std::round((local - utc) * 24.0 * 4.0) / 4.0;
}

TEST_F(LocalTimeZone, SystemClockTakesUpANewZoneWithinAMinute) {
    UseZone("UTC0");
    std::int64_t steadyMs = 0;
    SystemClock clock{[&] { return steadyMs; }};
    EXPECT_EQ(OffsetHours(clock), 0.0);
    // The zone changes without tzset: the C library keeps the old one until
    // it is reloaded.
    setenv("TZ", "XST-5:30", 1);
    steadyMs = UtcOffsetClock::kZoneReloadMs - 1;
    EXPECT_EQ(OffsetHours(clock), 0.0);
    steadyMs = UtcOffsetClock::kZoneReloadMs;
    EXPECT_EQ(OffsetHours(clock), 5.5);
    setenv("TZ", "YST8", 1);
    steadyMs += UtcOffsetClock::kZoneReloadMs;
    EXPECT_EQ(OffsetHours(clock), -8.0);
}
#endif

}  // namespace
}  // namespace tav
