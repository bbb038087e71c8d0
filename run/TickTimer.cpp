#include "run/TickTimer.h"

#ifdef _WIN32
#include <windows.h>

#include "base/WindowsError.h"
#else
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tav::run {

#ifdef _WIN32

namespace {

// Debian 12's MinGW headers do not name it yet.
constexpr DWORD kHighResolutionTimer = 0x00000002;

}  // namespace

bool TickTimer::Start(std::chrono::nanoseconds period, std::string& why) {
    handle_.Reset(CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS));
    if (!handle_.Valid())
        handle_.Reset(CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS));
    if (!handle_.Valid()) {
        why = "cannot make the tick timer: " + WindowsErrorText(GetLastError());
        return false;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(period);
    LARGE_INTEGER due = {};
    due.QuadPart = -static_cast<LONGLONG>(period.count() / 100);  // relative, 100 ns steps
    if (!SetWaitableTimer(handle_.Get(), &due, static_cast<LONG>(ms.count()), nullptr, nullptr,
                          FALSE)) {
        why = "cannot start the tick timer: " + WindowsErrorText(GetLastError());
        return false;
    }
    return true;
}

std::uint64_t TickTimer::Take() {
    return 1;
}

#else

bool TickTimer::Start(std::chrono::nanoseconds period, std::string& why) {
    fd_.Reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!fd_.Valid()) {
        why = std::string("cannot make the tick timer: ") + std::strerror(errno);
        return false;
    }
    itimerspec tick = {};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(period);
    tick.it_interval.tv_sec = static_cast<time_t>(seconds.count());
    tick.it_interval.tv_nsec = static_cast<long>((period - seconds).count());
    tick.it_value = tick.it_interval;
    // A timer that does not run would leave the loop waiting for ever, the
    // schedule never passed.
    if (timerfd_settime(fd_.Get(), 0, &tick, nullptr) != 0) {
        why = std::string("cannot start the tick timer: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::uint64_t TickTimer::Take() {
    std::uint64_t expirations = 0;
    if (read(fd_.Get(), &expirations, sizeof expirations) != sizeof expirations) return 0;
    return expirations;
}

#endif

}  // namespace tav::run
