// A long run of the scheduler: a generated project of timer records of every
// kind is run pass by pass on a fake clock, 100 ms apart, and after every pass
// the output byte and the pass result are compared with a model of what the
// records say. The model is written from the records' rules and reads the
// record lines itself; it shares nothing with the pass but the lines.
//
// Size: TAV_SOAK_HOURS (simulated hours, default a reduced run) and
// TAV_SOAK_RECORDS (default 1000). scripts/soak.sh runs the full week.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/Clock.h"
#include "schedule/NumberText.h"
#include "schedule/RecordList.h"
#include "schedule/Scheduler.h"

namespace tav {
namespace {

constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMsPerDay = kSecondsPerDay * kMsPerSecond;
constexpr std::int64_t kPassMs = kPassIntervalMs;  // one tick
constexpr std::int64_t kPassesPerHour = 3600 * kMsPerSecond / kPassMs;
constexpr int kTenthsPerSecond = 10;
constexpr std::int64_t kDefaultRecords = 1000;
constexpr double kDefaultHours = 1.0;  // the reduced run of the test command
constexpr std::uint64_t kSeed = 0x4100'1612'03ULL;
// Saturday 20 December 2003 23:30:00, so even the reduced run crosses midnight
// into another weekday.
constexpr std::int64_t kStartDay = 37'975;
constexpr std::int64_t kStartMs = kStartDay * kMsPerDay + (23 * 3600 + 30 * 60) * kMsPerSecond;
// Weekday records carry this date (1 January 2002); only their time of day counts.
constexpr std::int64_t kWeekdayRecordDay = 37'257;
constexpr std::int64_t kDaysPerWeek = 7;

// splitmix64: the same numbers on every platform and standard library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    std::int64_t Between(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    bool Chance(int percent) { return Between(0, 99) < percent; }

private:
    std::uint64_t state_;
};

std::int64_t EnvInteger(const char* name, std::int64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 10) : fallback;
}

double EnvNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtod(text, nullptr) : fallback;
}

// ---------------------------------------------------------------------------
// The project generator.

std::string DurationText(int tenths, Rng& rng) {
    if (tenths % kTenthsPerSecond == 0 && rng.Chance(50)) {
        return std::to_string(tenths / kTenthsPerSecond);
    }
    return std::to_string(tenths / kTenthsPerSecond) + "." +
           std::to_string(tenths % kTenthsPerSecond);
}

int RandomTenths(Rng& rng) {
    if (rng.Chance(5)) return static_cast<int>(rng.Between(1, 1000));  // up to 100 s
    return static_cast<int>(rng.Between(1, 50));                       // 0.1 to 5 s
}

std::string RandomDays(Rng& rng) {
    std::string days(kDaysPerWeek, '0');
    while (days.find('1') == std::string::npos) {
        for (char& day : days) day = rng.Chance(40) ? '1' : '0';
    }
    return days;
}

// Seconds since the day's midnight, within the run's hours of the day, so that
// a run shorter than a day still meets its weekday records.
std::int64_t RandomTimeOfDay(Rng& rng, std::int64_t runSeconds) {
    const std::int64_t startSecond = (kStartMs / kMsPerSecond) % kSecondsPerDay;
    const std::int64_t spread = std::min(runSeconds, kSecondsPerDay);
    return (startSecond + rng.Between(0, spread - 1)) % kSecondsPerDay;
}

std::int64_t RandomDurationSeconds(Rng& rng, std::int64_t runSeconds) {
    if (rng.Chance(50)) return rng.Between(1, 600);
    return rng.Between(1, std::max<std::int64_t>(runSeconds / 2, 2));
}

// The project as the editor (and now and then a hand-made file) would hold it:
// dated and weekday records, toggling or not, two of every five on relay 1 so
// that records overlap on one relay, plus rarer hand-made shapes.
RecordList GenerateProject(std::int64_t records, std::int64_t runSeconds) {
    Rng rng(kSeed);
    RecordList list;
    const std::int64_t startSecond = kStartMs / kMsPerSecond;
    for (std::int64_t r = 0; r < records; ++r) {
        const int relay = rng.Chance(40) ? 1 : static_cast<int>(rng.Between(1, 8));
        const std::int64_t kind = rng.Between(0, 99);
        const bool weekday = kind >= 50 && kind < 95;
        const bool toggles = (kind >= 30 && kind < 50) || (kind >= 70 && kind < 95);
        double on = 0;
        double off = 0;
        std::string days(kDaysPerWeek, '0');
        if (weekday) {
            const std::int64_t onSecond = RandomTimeOfDay(rng, runSeconds);
            // Wrapping past midnight gives OFF before ON: such a record never runs.
            const std::int64_t offSecond =
                (onSecond + RandomDurationSeconds(rng, runSeconds)) % kSecondsPerDay;
            on =
                static_cast<double>(kWeekdayRecordDay * kSecondsPerDay + onSecond) / kSecondsPerDay;
            off = static_cast<double>(kWeekdayRecordDay * kSecondsPerDay + offSecond) /
                  kSecondsPerDay;
            days = RandomDays(rng);
            if (kind >= 90) days.resize(static_cast<std::size_t>(rng.Between(1, 6)), '0');
        } else {
            // From a quarter of the run before it to a quarter after it.
            std::int64_t onSecond = startSecond + rng.Between(-runSeconds / 4, runSeconds * 5 / 4);
            std::int64_t offSecond = onSecond + RandomDurationSeconds(rng, runSeconds);
            if (rng.Chance(10)) std::swap(onSecond, offSecond);  // OFF before ON
            if (kind >= 95 && rng.Chance(50)) offSecond = onSecond;
            on = static_cast<double>(onSecond) / kSecondsPerDay;
            off = static_cast<double>(offSecond) / kSecondsPerDay;
            if (kind >= 95 && rng.Chance(50)) days = "00000001";  // marks no weekday
        }
        std::string toggleOn = "0";
        std::string toggleOff = "0";
        if (toggles) {
            toggleOn = DurationText(RandomTenths(rng), rng);
            // A hand-made file may leave the OFF duration at 0: OFF phases of one pass.
            toggleOff = kind >= 90 && rng.Chance(50) ? "0" : DurationText(RandomTenths(rng), rng);
        }
        list.push_back(std::to_string(relay));
        list.push_back(FormatNumber(on, '.'));
        list.push_back(FormatNumber(off, '.'));
        list.push_back(toggleOn);
        list.push_back(toggleOff);
        list.push_back(days);
        list.push_back("0");
        list.push_back("0");
        list.push_back(toggleOn);
    }
    return list;
}

// ---------------------------------------------------------------------------
// The model.

double ReadDecimal(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        ADD_FAILURE() << "the model cannot read '" << text << "'";
    }
    return value;
}

// "1.5" -> 15, "2" -> 20.
int ReadTenths(std::string_view text) {
    return static_cast<int>(std::lround(ReadDecimal(text) * kTenthsPerSecond));
}

double TimeOfDay(double dateTime) {
    return dateTime - std::floor(dateTime);
}

// 1 = Sunday .. 7 = Saturday; day 0 (30 December 1899) was a Saturday.
int Weekday(double dateTime) {
    const auto day = static_cast<std::int64_t>(std::floor(dateTime));
    return static_cast<int>(((day - 1) % kDaysPerWeek + kDaysPerWeek) % kDaysPerWeek) + 1;
}

struct ModelRecord {
    std::uint8_t bit = 0;
    double on = 0;
    double off = 0;
    bool weekday = false;
    std::string days;
    bool toggles = false;
    int onTenths = 0;
    int offTenths = 0;
    // Run state.
    bool isOn = false;
    bool phaseOn = false;
    int countdown = 0;  // tenths of a second

    bool WorksOn(int weekdayNumber) const {
        const auto index = static_cast<std::size_t>(weekdayNumber - 1);
        return index < days.size() && days[index] == '1';
    }
};

ModelRecord ReadModelRecord(const RecordList& list, std::size_t first) {
    ModelRecord record;
    record.bit = static_cast<std::uint8_t>(1U << (std::stoi(list[first + kRelayLine]) - 1));
    record.on = ReadDecimal(list[first + kOnLine]);
    record.off = ReadDecimal(list[first + kOffLine]);
    record.days = list[first + kDaysLine];
    record.weekday = record.days.find('1') != std::string::npos;
    record.toggles = list[first + kToggleOnLine] != "0";
    if (record.toggles) {
        record.onTenths = ReadTenths(list[first + kToggleOnLine]);
        record.offTenths = ReadTenths(list[first + kToggleOffLine]);
        record.countdown = ReadTenths(list[first + kCountdownLine]);
    }
    return record;
}

struct Counts {
    std::int64_t passes = 0;
    std::int64_t switchingPasses = 0;  // passes that returned 1
    std::int64_t switchOns = 0;
    std::int64_t expiries = 0;
    std::int64_t flips = 0;
    std::int64_t bitChanges = 0;  // relay bits that changed between passes
};

enum class Event { kNone, kSwitchOn, kExpiry, kFlip };

// One record's step of a pass, by the records' rules: expiry before toggling,
// at most one change per pass, toggling counted in passes.
Event Step(ModelRecord& record, double now, int weekdayNumber, std::uint8_t& out) {
    if (record.isOn) {
        const bool expired = record.weekday ? record.WorksOn(weekdayNumber) &&
                                                  TimeOfDay(record.off) <= TimeOfDay(now)
                                            : now >= record.off;
        if (expired) {
            out &= static_cast<std::uint8_t>(~record.bit);
            record.isOn = false;
            record.phaseOn = false;
            return Event::kExpiry;
        }
        if (!record.toggles) return Event::kNone;
        if (--record.countdown > 0) return Event::kNone;
        if (record.phaseOn) {
            out &= static_cast<std::uint8_t>(~record.bit);
            record.phaseOn = false;
            record.countdown = record.offTenths;
        } else {
            out |= record.bit;
            record.phaseOn = true;
            record.countdown = record.onTenths;
        }
        return Event::kFlip;
    }
    const bool switchOn = record.weekday ? record.WorksOn(weekdayNumber) &&
                                               TimeOfDay(record.on) <= TimeOfDay(now) &&
                                               TimeOfDay(now) <= TimeOfDay(record.off)
                                         : record.on <= now && now <= record.off;
    if (!switchOn) return Event::kNone;
    out |= record.bit;
    record.isOn = true;
    record.phaseOn = true;
    return Event::kSwitchOn;
}

// The run-state lines the pass keeps must say what the model's record is.
::testing::AssertionResult RunStateAgrees(const RecordList& list, std::size_t first,
                                          const ModelRecord& record) {
    const std::string& state = list[first + kStateLine];
    const std::string& phase = list[first + kPhaseLine];
    const std::string& countdown = list[first + kCountdownLine];
    if (state != (record.isOn ? "1" : "0") || phase != (record.phaseOn ? "1" : "0")) {
        return ::testing::AssertionFailure()
               << "record " << first / kRecordLines << ": state/phase lines '" << state << "'/'"
               << phase << "', model " << record.isOn << "/" << record.phaseOn;
    }
    if (record.toggles) {
        const double value = ReadDecimal(countdown) * kTenthsPerSecond;
        if (std::fabs(value - record.countdown) > 1e-6) {
            return ::testing::AssertionFailure()
                   << "record " << first / kRecordLines << ": countdown line '" << countdown
                   << "', model " << record.countdown << " tenths";
        }
    }
    return ::testing::AssertionSuccess();
}

class FakeClock final : public Clock {
public:
    DateTime Now() override { return now; }
    DateTime now = 0;
};

std::string DescribeMoment(std::int64_t ms) {
    char text[64];
    const std::int64_t second = (ms % kMsPerDay) / kMsPerSecond;
    std::snprintf(text, sizeof text, "day %lld %02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(ms / kMsPerDay), static_cast<long long>(second / 3600),
                  static_cast<long long>(second / 60 % 60), static_cast<long long>(second % 60),
                  static_cast<long long>(ms % kMsPerSecond));
    return text;
}

TEST(SchedulerSoak, EveryPassFollowsTheRecords) {
    const std::int64_t records = EnvInteger("TAV_SOAK_RECORDS", kDefaultRecords);
    const double hours = EnvNumber("TAV_SOAK_HOURS", kDefaultHours);
    const auto passes = static_cast<std::int64_t>(std::llround(hours * kPassesPerHour));
    ASSERT_GT(records, 0);
    ASSERT_GT(passes, 0);
    const std::int64_t runSeconds = passes * kPassMs / kMsPerSecond + 1;

    RecordList workList = GenerateProject(records, runSeconds);
    ASSERT_EQ(workList.size(), static_cast<std::size_t>(records) * kRecordLines);
    std::vector<ModelRecord> model;
    for (std::size_t first = 0; first < workList.size(); first += kRecordLines) {
        model.push_back(ReadModelRecord(workList, first));
    }

    FakeClock clock;
    std::int32_t portOut = 0;
    std::uint8_t expected = 0;
    Counts counts;
    for (std::int64_t pass = 0; pass < passes; ++pass) {
        const std::int64_t nowMs = kStartMs + pass * kPassMs;
        clock.now = static_cast<double>(nowMs) / kMsPerDay;
        const int weekdayNumber = Weekday(clock.now);

        const std::uint8_t before = expected;
        int expectedResult = kPassUnchanged;
        std::vector<std::size_t> switched;
        for (std::size_t r = 0; r < model.size(); ++r) {
            const Event event = Step(model[r], clock.now, weekdayNumber, expected);
            if (event == Event::kNone) continue;
            expectedResult = kPassSwitched;
            switched.push_back(r);
            counts.switchOns += event == Event::kSwitchOn;
            counts.expiries += event == Event::kExpiry;
            counts.flips += event == Event::kFlip;
        }

        const int result = ExecutePortCommandList(workList, portOut, clock, '.');
        ++counts.passes;
        counts.switchingPasses += result == kPassSwitched;
        counts.bitChanges += std::popcount(static_cast<unsigned>(before ^ expected));

        ASSERT_EQ(result, expectedResult) << "pass " << pass << " at " << DescribeMoment(nowMs);
        ASSERT_EQ(portOut, expected) << "pass " << pass << " at " << DescribeMoment(nowMs);
        for (const std::size_t r : switched) {
            ASSERT_TRUE(RunStateAgrees(workList, r * kRecordLines, model[r]))
                << "pass " << pass << " at " << DescribeMoment(nowMs);
        }
        // Now and then every record, those that did not switch included.
        if (pass % kPassesPerHour == kPassesPerHour - 1 || pass == passes - 1) {
            for (std::size_t r = 0; r < model.size(); ++r) {
                ASSERT_TRUE(RunStateAgrees(workList, r * kRecordLines, model[r]))
                    << "pass " << pass << " at " << DescribeMoment(nowMs);
            }
        }
    }

    // A run that switches nothing, or never toggles, would prove nothing.
    EXPECT_GT(counts.switchOns, 0);
    EXPECT_GT(counts.expiries, 0);
    EXPECT_GT(counts.flips, 0);
    std::printf(
        "soak: %lld records, %.2f simulated hours: %lld passes, %lld passes switched; "
        "%lld switch-ons, %lld expiries, %lld toggle flips, %lld relay bit changes\n",
        static_cast<long long>(records), hours, static_cast<long long>(counts.passes),
        static_cast<long long>(counts.switchingPasses), static_cast<long long>(counts.switchOns),
        static_cast<long long>(counts.expiries), static_cast<long long>(counts.flips),
        static_cast<long long>(counts.bitChanges));
    ::testing::Test::RecordProperty("passes", std::to_string(counts.passes));
    ::testing::Test::RecordProperty("switching_passes", std::to_string(counts.switchingPasses));
}

}  // namespace
}  // namespace tav
