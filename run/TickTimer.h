#pragma once
// The tick the instance's loop waits on, one scheduler pass each: on Linux a
// monotonic timerfd, on Windows a high-resolution waitable timer (a plain
// one where the system has none). Ticks missed while the machine was busy
// are not made up: a wake takes them all at once.

#include <chrono>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include "base/UniqueHandle.h"
#else
#include "base/UniqueFd.h"
#endif

namespace tav::run {

class TickTimer {
public:
    // Makes the timer and starts it with `period`; false with the reason
    // ("cannot make the tick timer: ...", "cannot start the tick timer: ...").
    bool Start(std::chrono::nanoseconds period, std::string& why);
#ifdef _WIN32
    // Set at each tick (an auto-reset timer: a wait takes it).
    void* Handle() const {
        return handle_.Get();
    }
#else
    // Readable at each tick.
    int Fd() const {
        return fd_.Get();
    }
#endif
    // After a wake: the ticks since the last one (Windows: 1).
    std::uint64_t Take();

private:
#ifdef _WIN32
    UniqueHandle handle_;
#else
    UniqueFd fd_;
#endif
};

}  // namespace tav::run
