// The preview engine next to the scheduler run pass by pass, on lists of a mix
// of dated, weekday and toggling records: the next 7 days of 1,000 records and
// a day of 10,000.
//
// Running every pass over a week takes minutes, so the every-pass figures are
// taken over a shorter span at the middle of the week and scaled by the number
// of passes ("per_pass" and "span_s", the seconds the whole span would take).
//
//   bench_preview --write-list FILE [RECORDS]   writes the list as a project
//   file instead, to run tav4100-plan on it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "preview/Preview.h"
#include "schedule/DateTime.h"
#include "schedule/NumberText.h"
#include "schedule/TextFile.h"

namespace tav::preview {
namespace {

constexpr Ms kMsPerDay = 86'400'000;
constexpr Ms kMsPerHour = 3'600'000;
constexpr Ms kMsPerMinute = 60'000;
constexpr Ms kStep = 100;
// Monday 1 January 2024 00:00.
constexpr Ms kMonday = 45'292 * kMsPerDay;
// Whole days of a weekday record: 1 January 2002.
constexpr double kWeekdayDate = 37'257.0;

std::string Text(Ms ms) {
    return FormatNumber(ClockValue(ms), '.');
}

// Record i of the mix, over the week from kMonday: two fifths dated (from a day
// before the week to its end, one minute to two days long), two fifths on
// chosen weekdays (ten minutes to ten hours), one fifth pulsing on chosen
// weekdays for five to thirty minutes (30 s on and 90 s off, 5 s and 5 s, or
// 1.5 s and 0.5 s), on the eight relays in turn.
RecordList MakeList(std::size_t records) {
    std::mt19937 random(4100);
    const auto below = [&](Ms n) { return static_cast<Ms>(random() % static_cast<unsigned>(n)); };
    const auto days = [&] {
        std::string line = "0000000";
        while (line == "0000000") {
            for (char& c : line) c = below(2) == 0 ? '1' : '0';
        }
        return line;
    };
    static const char* const kPulses[][2] = {{"30", "90"}, {"5", "5"}, {"1.5", "0.5"}};
    RecordList list;
    list.reserve(records * kRecordLines);
    for (std::size_t i = 0; i < records; ++i) {
        std::string on;
        std::string off;
        std::string toggleOn = "0";
        std::string toggleOff = "0";
        std::string dayLine = "0000000";
        const Ms second = 1'000;
        switch (i % 5) {
            case 0:
            case 1: {
                const Ms start = kMonday - kMsPerDay + below(8 * 24 * 60) * kMsPerMinute;
                on = Text(start);
                off = Text(start + kMsPerMinute + below(48 * 60) * kMsPerMinute);
                break;
            }
            case 2:
            case 3: {
                const Ms start = below(14 * 60) * kMsPerMinute;
                const Ms length = 10 * kMsPerMinute + below(590) * kMsPerMinute;
                on = FormatNumber(kWeekdayDate + ClockValue(start), '.');
                off = FormatNumber(kWeekdayDate + ClockValue(start + length), '.');
                dayLine = days();
                break;
            }
            default: {
                const Ms start = below(20 * 60) * kMsPerMinute + below(60) * second;
                const Ms length = 5 * kMsPerMinute + below(25) * kMsPerMinute;
                on = FormatNumber(kWeekdayDate + ClockValue(start), '.');
                off = FormatNumber(kWeekdayDate + ClockValue(start + length), '.');
                dayLine = days();
                const auto& pulse = kPulses[i / 5 % 3];
                toggleOn = pulse[0];
                toggleOff = pulse[1];
                break;
            }
        }
        list.insert(list.end(), {std::to_string(i % 8 + 1), on, off, toggleOn, toggleOff, dayLine,
                                 "0", "0", toggleOn});
    }
    return list;
}

void Report(benchmark::State& state, const Result& result, Ms passes) {
    state.counters["switches"] = static_cast<double>(result.switches.size());
    state.counters["passes"] = static_cast<double>(passes);
}

// The engine over `days` days from kMonday.
void BM_Engine(benchmark::State& state, std::int64_t days, bool switches) {
    const RecordList list = MakeList(static_cast<std::size_t>(state.range(0)));
    const Span span{kMonday, kMonday + days * kMsPerDay - kStep, kStep};
    Options options;
    options.collectSwitches = switches;
    Result result;
    for (auto _ : state) {
        result = Run(list, 0, span, options);
        benchmark::DoNotOptimize(result.portOut);
    }
    Report(state, result, days * kMsPerDay / kStep);
    state.counters["events"] = static_cast<double>(result.events.size());
}

// Every pass through the scheduler over `sample` from the middle of the span,
// scaled to the span of `days` days.
void BM_EveryPass(benchmark::State& state, std::int64_t days, Ms sample) {
    const RecordList list = MakeList(static_cast<std::size_t>(state.range(0)));
    const Ms from = kMonday + days * kMsPerDay / 2;
    const Span span{from, from + sample - kStep, kStep};
    Options options;
    options.collectEvents = false;
    Result result;
    for (auto _ : state) {
        result = RunEveryPass(list, 0, span, options);
        benchmark::DoNotOptimize(result.portOut);
    }
    const double samplePasses = static_cast<double>(sample / kStep);
    const double spanPasses = static_cast<double>(days * kMsPerDay / kStep);
    state.counters["per_pass"] = benchmark::Counter(
        samplePasses, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["span_s"] = benchmark::Counter(
        samplePasses / spanPasses,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    Report(state, result, sample / kStep);
}

// Holiday lights: every record pulsing 0.5 s on and 0.5 s off (or a tenth
// more) all week, for the overview window, which asks for no switching
// passes: the flips (over a thousand million) are not visited.
void BM_EnginePulsingWeekEventsOnly(benchmark::State& state) {
    RecordList list;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        const std::string pulse = i % 2 == 0 ? "0.5" : "0.6";
        list.insert(list.end(), {std::to_string(i % 8 + 1), Text(kMonday + i * 1'000),
                                 Text(kMonday + 7 * kMsPerDay - i * 1'000), pulse, "0.5", "0000000",
                                 "0", "0", pulse});
    }
    const Span span{kMonday, kMonday + 7 * kMsPerDay - kStep, kStep};
    Options options;
    options.collectSwitches = false;
    Result result;
    for (auto _ : state) {
        result = Run(list, 0, span, options);
        benchmark::DoNotOptimize(result.portOut);
    }
    state.counters["events"] = static_cast<double>(result.events.size());
}
// A year of one record pulsing with the longest toggle durations the editor
// takes: its first ON phase outlasts the year, so no flip falls in it.
void BM_LongToggleYear(benchmark::State& state, const char* toggleOn, bool collectSwitches) {
    const RecordList list = {"2",      Text(kMonday), Text(kMonday + 366 * kMsPerDay),
                             toggleOn, "0.5",         "0000000",
                             "0",      "0",           toggleOn};
    Options options;
    options.collectSwitches = collectSwitches;
    const Span year{kMonday, kMonday + 366 * kMsPerDay, kStep};
    std::int64_t steps = 0;
    for (auto _ : state) {
        const Result result = Run(list, 0, year, options);
        steps = result.steps;
        benchmark::DoNotOptimize(result.portOut);
    }
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["passes"] = static_cast<double>(366 * kMsPerDay / kStep + 1);
}
BENCHMARK_CAPTURE(BM_LongToggleYear, decimal, "9999999999999.9", true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongToggleYear, decimal_events_only, "9999999999999.9", false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongToggleYear, whole, "999999999999999", true)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_EnginePulsingWeekEventsOnly)->Arg(1'000)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Engine, week, 7, true)->Arg(1'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, week_events_only, 7, false)->Arg(1'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, day, 1, true)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EveryPass, week_sampled_1h, 7, kMsPerHour)
    ->Arg(1'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_EveryPass, day_sampled_10min, 1, 10 * kMsPerMinute)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace tav::preview

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--write-list") == 0) {
        const std::size_t records = argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 1'000;
        if (const auto error = tav::WriteLinesFile(argv[2], tav::preview::MakeList(records))) {
            std::fprintf(stderr, "%s\n", error->c_str());
            return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
