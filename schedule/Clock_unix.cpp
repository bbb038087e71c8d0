// The system clock on POSIX systems: the UTC time and the offset localtime_r
// gives for it.

#include <chrono>
#include <ctime>
#include <utility>

#include "schedule/Clock.h"

namespace tav {
namespace {

std::int64_t SystemUtcMilliseconds() {
    using namespace std::chrono;
    // duration_cast rounds towards zero; the clock wants the floor.
    const auto sinceEpoch = system_clock::now().time_since_epoch();
    return floor<milliseconds>(sinceEpoch).count();
}

std::int64_t SystemSteadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::optional<std::int64_t> SystemUtcOffset(std::int64_t utcSeconds) {
    const auto seconds = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    return static_cast<std::int64_t>(local.tm_gmtoff);
}

}  // namespace

struct SystemClock::Local {
    UtcOffsetClock clock;
};

// localtime_r keeps the zone it first loaded. tzset loads it again when TZ has
// changed or, while TZ is unset, when /etc/localtime now is another file or
// was rewritten (a move, a time-zone data update); otherwise it costs a stat.
SystemClock::SystemClock() : SystemClock(SystemSteadyMilliseconds) {}

SystemClock::SystemClock(SteadyMillisecondsSource steadyNow)
    : local_(std::make_unique<Local>(Local{UtcOffsetClock(
          SystemUtcMilliseconds, SystemUtcOffset, std::move(steadyNow), [] { tzset(); })})) {}

SystemClock::~SystemClock() = default;

DateTime SystemClock::Now() {
    return local_->clock.Now();
}

}  // namespace tav
