// The main window's 100 ms tick under load: the real window on the simulated
// board, started from a settings file that activates it in Both mode with a
// project of 10,000 records, run for 30 s. Reports the mean, 99th percentile
// and maximum interval between the starts of two ticks, and the time from the
// start of the process to the first tick.
//
// Run: build-*/bench/app/tav_app_bench   (offscreen unless a display is set)

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "app/IOmodFM.h"
#include "app/StatusBar.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "schedule/Clock.h"
#include "schedule/NumberText.h"
#include "schedule/TextFile.h"
#include "widgets/Prompter.h"
#include "widgets/Regional.h"

namespace {

using Steady = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int kRecords = 10'000;
constexpr std::chrono::seconds kRunTime{30};

// When the process started, on the steady clock: the kernel's start time of
// this process (in clock ticks since boot) against the boot-time clock now.
Steady::time_point ProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 22; ++i) fields >> field;
    unsigned long long startTicks = 0;
    fields >> startTicks;
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double sinceBootS = boot.tv_sec + boot.tv_nsec / 1e9;
    const double startS =
        static_cast<double>(startTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return Steady::now() - std::chrono::duration_cast<Steady::duration>(
                               std::chrono::duration<double>(sinceBootS - startS));
}

// Records that all do work on every pass: three of four are dated records
// around now that toggle with durations of 0.1 to 2.0 s, every fourth is a
// weekday record on every day, all day.
std::vector<std::string> Records(tav::DateTime now, char separator) {
    std::vector<std::string> lines;
    lines.reserve(kRecords * 9);
    for (int i = 0; i < kRecords; ++i) {
        const std::string relay = std::to_string(i % 8 + 1);
        if (i % 4 == 3) {
            lines.insert(lines.end(), {relay, tav::FormatNumber(37257.0, separator),
                                       tav::FormatNumber(37257.0 + 86399.0 / 86400.0, separator),
                                       "0", "0", "1111111", "0", "0", "0"});
            continue;
        }
        const std::string toggleOn = std::to_string(1 + i % 20 / 10) + "." + std::to_string(i % 10);
        const std::string toggleOff = "0." + std::to_string(1 + i % 9);
        lines.insert(lines.end(), {relay, tav::FormatNumber(now - 1.0, separator),
                                   tav::FormatNumber(now + 1.0, separator), toggleOn, toggleOff,
                                   "0000000", "0", "0", toggleOn});
    }
    return lines;
}

void MainWindowTick(benchmark::State& state) {
    const Steady::time_point processStart = ProcessStart();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int argc = 1;
    char name[] = "tav_app_bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TAV4100"));

    for (auto _ : state) {
        QTemporaryDir folder;
        tav::SystemClock clock;
        const tav::Regional regional = tav::Regional::FromLocale(QLocale::system());
        const std::string project = QDir(folder.path()).filePath("bench.kmf").toStdString();
        if (tav::WriteLinesFile(project, Records(clock.Now(), regional.decimalSeparator)) ||
            tav::WriteLinesFile(QDir(folder.path()).filePath("k41.dat").toStdString(),
                                {"1", project, "3", "T"})) {
            state.SkipWithError("cannot write the project and settings files");
            return;
        }

        auto board = std::make_shared<tav::SimulatedBoard>();
        tav::TPortIO port(tav::MakeSimulatedBackend(board), [](std::chrono::milliseconds) {});
        tav::QtPrompter prompter;
        tav::TIOmodFM window(port, prompter, clock, regional,
                             {folder.path().toStdString(), folder.path().toStdString(), false});
        std::vector<Steady::time_point> ticks;
        ticks.reserve(400);
        QObject::connect(&window, &tav::TIOmodFM::Ticked,
                         [&ticks] { ticks.push_back(Steady::now()); });
        window.show();
        QTimer::singleShot(kRunTime, &application, &QApplication::quit);
        application.exec();

        if (ticks.size() < 3) {
            state.SkipWithError("the window did not tick");
            return;
        }
        std::vector<double> intervals;
        for (std::size_t i = 1; i < ticks.size(); ++i) {
            intervals.push_back(Milliseconds(ticks[i] - ticks[i - 1]).count());
        }
        const double mean =
            std::accumulate(intervals.begin(), intervals.end(), 0.0) / intervals.size();
        std::vector<double> sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t p99 =
            std::min(sorted.size() - 1, static_cast<std::size_t>(0.99 * sorted.size()));
        state.counters["ticks"] = static_cast<double>(ticks.size());
        state.counters["interval_mean_ms"] = mean;
        state.counters["interval_p99_ms"] = sorted[p99];
        state.counters["interval_max_ms"] = sorted.back();
        state.counters["interval_min_ms"] = sorted.front();
        state.counters["first_tick_ms"] = Milliseconds(ticks.front() - processStart).count();
        // Still running the schedule: no invalid record stopped it.
        state.counters["active_at_end"] =
            window.StatusBar1->Panel(1)->text() == QStringLiteral("Activated...") ? 1 : 0;
        state.counters["board_writes"] = static_cast<double>(board->Log().size());
    }
}

BENCHMARK(MainWindowTick)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
