// The schedule window's cost on the GUI thread, where the 100 ms tick runs:
// asking for a view (the snapshot of the records and the start of the worker),
// against the whole time until the view is on screen.
//
// Run: build/bench/overview/bench_schedule_window   (offscreen)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QTemporaryDir>
#include <string>

#include "overview/ScheduleFm.h"
#include "schedule/NumberText.h"

namespace {

using namespace tav;
using namespace tav::overview;

class FixedClock final : public Clock {
public:
    DateTime Now() override { return now; }
    DateTime now = *EncodeDateTime({2003, 12, 24, 17, 0, 0, 0});  // a Wednesday
};

std::string At(int year, int month, int day, int hour, int minute) {
    return FormatNumber(*EncodeDateTime({year, month, day, hour, minute, 0, 0}), '.');
}

// Every third record a weekday record pulsing 30 s on and 90 s off, the others
// dated, spread over the eight relays and the minutes of an hour.
RecordList Records(int count) {
    RecordList list;
    for (int r = 0; r < count; ++r) {
        const std::string relay = std::to_string(1 + r % 8);
        const int minute = r % 60;
        if (r % 3 == 0) {
            list.insert(list.end(), {relay, At(2002, 1, 1, 8, minute), At(2002, 1, 1, 17, minute),
                                     "30", "90", "0111110", "0", "0", "30"});
        } else {
            list.insert(list.end(),
                        {relay, At(2003, 12, 24, 18, minute), At(2003, 12, 26, 8, minute), "0", "0",
                         "0000000", "0", "0", "0"});
        }
    }
    return list;
}

struct Rig {
    explicit Rig(int count) : records(Records(count)) {}
    RecordList records;
    RecordList running;
    FixedClock clock;
    TScheduleFm window{
        {[this]() -> const RecordList& { return records; }, [] { return Mode::Both; },
         [] { return false; },
         [this]() -> const RecordList& { return running; }, [] { return 0; }},
        clock,
        '.'};

    void WaitShown() {
        while (window.ShownGeneration() != window.RequestedGeneration()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
};

// The call the GUI thread makes; the worker is idle before each.
void BM_RefreshOnGuiThread(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    rig.window.SpanCombo->setCurrentIndex(static_cast<int>(state.range(1)));
    rig.WaitShown();
    for (auto _ : state) {
        rig.window.Refresh();
        state.PauseTiming();
        rig.WaitShown();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RefreshOnGuiThread)
    ->ArgNames({"records", "week"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From the request to the view on screen: the worker's time included.
void BM_UntilShown(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    rig.window.SpanCombo->setCurrentIndex(static_cast<int>(state.range(1)));
    rig.WaitShown();
    for (auto _ : state) {
        rig.window.Refresh();
        rig.WaitShown();
    }
}
BENCHMARK(BM_UntilShown)
    ->ArgNames({"records", "week"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The window keeps its span choice in the configuration folder: one of
    // this run, not the user's.
    const QTemporaryDir config;
    tav::overview::TScheduleFm::SetPreferencesFolder(config.path());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
