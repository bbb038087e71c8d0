// How evenly the instance's passes come: the loop's own tick timer (a
// timerfd on Linux, a high-resolution waitable timer on Windows) and a
// scheduler pass on each tick, over a project whose one record toggles at
// every pass, so that every pass writes a byte to the simulated board. It
// prints the spacing of the passes (p50, p99, the longest) and how far they
// fall behind the timer's own schedule. Not a test: figures.
//
// Usage: bench_pass_interval [PASSES]   (600 by default: one minute)

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/RelayControl.h"
#include "port/PortIO.h"
#include "run/SimulatedPort.h"
#include "run/TickTimer.h"
#include "schedule/Clock.h"
#include "schedule/Scheduler.h"
#include "tests/support/Records.h"

namespace {

using Steady = std::chrono::steady_clock;

class QuietView final : public tav::ControlView {
public:
    void PortWritten(std::uint8_t) override { ++writes; }
    void ShowStatus(const tav::ControlStatus&) override {}
    void ReportFatal(std::string_view, int) override {}
    long writes = 0;
};

bool WaitForTick(tav::run::TickTimer& timer) {
#ifdef _WIN32
    return WaitForSingleObject(static_cast<HANDLE>(timer.Handle()), INFINITE) == WAIT_OBJECT_0;
#else
    pollfd fd{timer.Fd(), POLLIN, 0};
    if (poll(&fd, 1, -1) != 1) return false;
    timer.Take();
    return true;
#endif
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    const long passes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 600;
    if (passes < 10) {
        std::fprintf(stderr, "usage: bench_pass_interval [PASSES, at least 10]\n");
        return 2;
    }
    tav::SystemClock clock;
    QuietView view;
    tav::TPortIO port(tav::run::MakeRunnerSimulatedBackend(nullptr, nullptr),
                      [](std::chrono::milliseconds) {});
    tav::TRelayControl control(port, clock, '.', view);
    // On for a day from an hour ago, toggling 0.1 s on and 0.1 s off.
    const double now = clock.Now();
    tav::RecordList records = tav::test::Record("1", tav::test::Moment(now - 1.0 / 24),
                                                tav::test::Moment(now + 1.0), "0.1", "0.1");
    if (!control.StartUp(std::move(records), [&] {
            port.OpenDriver();
            control.SetUpPort(1);
            return std::optional<tav::StartUpChoice>({tav::ModeNumber(tav::Mode::Timer), true});
        })) {
        std::fprintf(stderr, "the simulated board did not start\n");
        return 1;
    }
    tav::run::TickTimer timer;
    if (std::string why; !timer.Start(tav::kPassInterval, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    std::vector<double> spacing;
    std::vector<double> behind;
    spacing.reserve(static_cast<std::size_t>(passes));
    const Steady::time_point start = Steady::now();
    Steady::time_point last = start;
    for (long k = 1; k <= passes; ++k) {
        if (!WaitForTick(timer)) {
            std::fprintf(stderr, "the wait for the tick failed\n");
            return 1;
        }
        const Steady::time_point at = Steady::now();
        control.RunPass();
        spacing.push_back(std::chrono::duration<double, std::milli>(at - last).count());
        behind.push_back(
            std::chrono::duration<double, std::milli>(at - (start + k * tav::kPassInterval))
                .count());
        last = at;
    }
    control.BeginClose();
    control.FinishClose();
    std::printf("passes %ld, writes %ld\n", passes, view.writes);
    std::printf("spacing ms: p50 %.2f  p99 %.2f  max %.2f\n", Percentile(spacing, 0.5),
                Percentile(spacing, 0.99), *std::max_element(spacing.begin(), spacing.end()));
    std::printf("behind the timer's schedule ms: p50 %.2f  p99 %.2f  max %.2f\n",
                Percentile(behind, 0.5), Percentile(behind, 0.99),
                *std::max_element(behind.begin(), behind.end()));
    // Every pass must have written: a pass that did not is a bench that
    // measured something else.
    return view.writes >= passes ? 0 : 1;
}
