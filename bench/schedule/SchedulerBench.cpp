// The scheduler pass in nanoseconds per record, for lists of a mix of
// date-mode, weekday-mode and toggling records, next to a plain pass written
// with std::stod and std::ostringstream.

#include <benchmark/benchmark.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "schedule/NumberText.h"
#include "schedule/Scheduler.h"

namespace tav {
namespace {

// The time between two passes, 100 ms in days, in step with the 0.1 s that a pass takes off a
// countdown.
constexpr double kTickDays = 100.0 / kMillisecondsPerDay;
// Wednesday 24 December 2003, 12:00.
constexpr double kStart = 37979.5;

// Time stands still within a pass and moves only when RunPasses advances it, so the lists meet the
// same moments in every run.
class SteppingClock final : public Clock {
public:
    DateTime Now() override { return now; }
    DateTime now = kStart;
};

// Record i of the mix: a third dated (half of them running now), a third on
// weekdays, a third toggling with durations of 0.3 to 2.5 s.
void AppendRecord(RecordList& list, std::size_t i) {
    const std::string relay = std::to_string(i % 8 + 1);
    // A fraction of a day despite the name: i = 6 gives 0.25, six hours.
    const double hours = static_cast<double>(i % 24) / 24.0;
    std::string on;
    std::string off;
    std::string toggleOn = "0";
    std::string toggleOff = "0";
    std::string days = "0000000";
    switch (i % 3) {
        case 0:  // dated: from a day before or after now, for two days
            // Record 0 runs from 37978.5 to 37980.5 and so is on at the start; record 3 begins at
            // 37980.625, a day and three hours later.
            on = FormatNumber(kStart + (i % 2 == 0 ? -1.0 : 1.0) + hours, '.');
            off = FormatNumber(kStart + (i % 2 == 0 ? -1.0 : 1.0) + hours + 2.0, '.');
            break;
        case 1:  // weekdays: 06:00 to 18:00 on some days
            // Only the fractions count in weekday mode: .25 is 06:00 and .75 is 18:00. The whole
            // day in front is not compared.
            on = FormatNumber(37257.25, '.');
            off = FormatNumber(37257.75, '.');
            days = (i % 2 == 0) ? "0111110" : "1010101";
            break;
        default:  // toggling, running now
            on = FormatNumber(kStart - 0.5 + hours / 10.0, '.');
            off = FormatNumber(kStart + 3.0, '.');
            // Record 17, for example, gets 2.7 s on and 0.6 s off.
            toggleOn = std::to_string(i % 20 / 10 + 1) + "." + std::to_string(i % 10);
            toggleOff = "0." + std::to_string(i % 7 + 3);
            break;
    }
    // The order is the record's layout, which the passes read by offset: 0 relay, 1 on, 2 off, 3
    // and 4 the toggle durations, 5 days, 6 running, 7 relay on, 8 countdown. The countdown starts
    // at the on duration.
    for (const std::string& line : {relay, on, off, toggleOn, toggleOff, days, std::string("0"),
                                    std::string("0"), toggleOn}) {
        list.push_back(line);
    }
}

RecordList MakeList(std::size_t records) {
    RecordList list;
    list.reserve(records * kRecordLines);
    for (std::size_t i = 0; i < records; ++i) AppendRecord(list, i);
    return list;
}

// The same pass written plainly: conversions through std::stod and
// std::ostringstream, errors as exceptions.
int ReferencePass(RecordList& list, std::int32_t& portOut, Clock& clock) {
    int result = 0;
    // Changes gather in a copy, so a failed pass leaves the caller's port value alone; the list
    // may by then be partly updated.
    std::int32_t out = portOut;
    const double now = clock.Now();
    const double nowTime = now - static_cast<double>(static_cast<long long>(now));
    try {
        for (std::size_t i = 0; i < list.size(); i += kRecordLines) {
            const int relay = std::stoi(list.at(i));
            if (relay < 1 || relay > 8) return -1;
            const int bit = 1 << (relay - 1);
            const double on = std::stod(list.at(i + 1));
            const double off = std::stod(list.at(i + 2));
            const std::string& days = list.at(i + 5);
            const bool weekday = days.find('1') != std::string::npos;
            int w = 0;
            if (weekday) w = DayOfWeek(clock.Now());
            // Days count from 1, so day w is at index w - 1. The size check keeps a short text
            // from being read past its end.
            const bool today = weekday && w <= static_cast<int>(days.size()) && days[w - 1] == '1';
            auto tod = [](double v) { return v - static_cast<double>(static_cast<long long>(v)); };
            if (list.at(i + 6) == "1") {
                // A weekday record expires only on one of its own days, once the time of day
                // reaches the off time; a dated one at its off moment.
                const bool expired = weekday ? today && tod(off) <= nowTime : now >= off;
                if (expired) {
                    out &= ~bit;
                    list[i + 6] = "0";
                    list[i + 7] = "0";
                    result = 1;
                    continue;
                }
                // An on duration of exactly "0" means no toggling: the relay stays on until the
                // record expires.
                if (list.at(i + 3) == "0") continue;
                const double c = std::stod(list.at(i + 8)) - 0.1;
                std::ostringstream text;
                // Fifteen digits round away the binary remainder: 0.3 - 0.1 is stored as 0.2, not
                // 0.19999999999999998. So 0.3 goes to 0.2, 0.1 and 0, and the relay flips at the
                // third pass.
                text << std::setprecision(15) << c;
                list[i + 8] = text.str();
                if (c > 0) continue;
                if (list[i + 7] == "1") {
                    out &= ~bit;
                    list[i + 7] = "0";
                    list[i + 8] = list[i + 4];
                } else {
                    out |= bit;
                    list[i + 7] = "1";
                    list[i + 8] = list[i + 3];
                }
                result = 1;
            } else {
                // Both ends of the window are included. The countdown is not touched on switching
                // on, so it runs from the value the record came with.
                const bool switchOn = weekday ? today && tod(on) <= nowTime && nowTime <= tod(off)
                                              : on <= now && now <= off;
                if (switchOn) {
                    out |= bit;
                    list[i + 6] = "1";
                    list[i + 7] = "1";
                    result = 1;
                }
            }
        }
    } catch (const std::exception&) {
        // Reached when std::stoi or std::stod cannot read a field, or when at() runs past an
        // incomplete last record.
        return -1;
    }
    portOut = out;
    return result;
}

template <typename PassFunction>
void RunPasses(benchmark::State& state, PassFunction pass) {
    const auto records = static_cast<std::size_t>(state.range(0));
    // Built once, outside the timed loop. The passes change it in place, so each iteration goes on
    // from the state the last one left.
    RecordList list = MakeList(records);
    std::int32_t port = 0;
    SteppingClock clock;
    int switched = 0;
    for (auto _ : state) {
        const int result = pass(list, port, clock);
        if (result < 0) {
            state.SkipWithError("the pass met an unreadable record");
            break;
        }
        // The sum is handed to DoNotOptimize after the loop, so the results of the passes count as
        // used.
        switched += result;
        clock.now += kTickDays;
    }
    benchmark::DoNotOptimize(switched);
    // Seconds per record, shown with an SI prefix ("95.2n" is 95.2 ns).
    state.counters["per_record"] = benchmark::Counter(
        static_cast<double>(records),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Pass(benchmark::State& state) {
    RunPasses(state, [](RecordList& list, std::int32_t& port, Clock& clock) {
        return ExecutePortCommandList(list, port, clock, '.');
    });
}

void BM_ReferencePass(benchmark::State& state) {
    RunPasses(state, ReferencePass);
}

// Lists of 1,000, 10,000, 100,000 and 1,000,000 records, the same sizes for both passes so that
// their rows can be compared.
BENCHMARK(BM_Pass)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferencePass)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->Unit(benchmark::kMicrosecond);

void BM_FormatCountdown(benchmark::State& state) {
    // Kept across iterations, so the formatting is timed with a string that can reuse its storage.
    std::string out;
    double value = 100.0;
    for (auto _ : state) {
        FormatNumberTo(out, value, '.');
        benchmark::DoNotOptimize(out.data());
        // Runs from 100 down to about 0 in steps of 0.1, then starts again, so numbers of
        // different lengths are formatted.
        value = value > 0.05 ? value - 0.1 : 100.0;
    }
}
BENCHMARK(BM_FormatCountdown);

void BM_ParseDateTime(benchmark::State& state) {
    const std::string text = "37981.3541666667";
    for (auto _ : state) benchmark::DoNotOptimize(ParseNumber(text, '.'));
}
BENCHMARK(BM_ParseDateTime);

void BM_SystemClockNow(benchmark::State& state) {
    SystemClock clock;
    for (auto _ : state) benchmark::DoNotOptimize(clock.Now());
}
BENCHMARK(BM_SystemClockNow);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();
