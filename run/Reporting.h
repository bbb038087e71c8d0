#pragma once
// Where a running instance tells what it does: its log, and the service
// manager that started it. Plain interfaces, the same on every platform.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/Log.h"

namespace tav::run {

// Where the instance's lines go: the log, and for a problem also the
// program's standard error, where that is another stream.
class RunLog {
public:
    virtual ~RunLog() = default;
    virtual void Line(Priority priority, const std::string& text) = 0;
    virtual void Problem(Priority priority, const std::string& text) = 0;
};

// The service manager the instance tells of its state: systemd's notify
// socket, the Windows service control manager, or nothing.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // The service is up; `status` says what it does (runs, or waits for its
    // port).
    virtual void Ready(std::string_view status) = 0;
    virtual void Status(std::string_view status) = 0;
    virtual void Stopping(std::string_view status) = 0;
    // From every tick (a watchdog's keep-alive, say).
    virtual void Tick(std::chrono::steady_clock::time_point now) = 0;
    // Notifications that could not be sent and were dropped.
    virtual std::uint64_t Dropped() const = 0;
};

}  // namespace tav::run
