#pragma once
// What the runner tells systemd (sd_notify): READY=1 once the schedule runs,
// STATUS= with what it does or waits for, WATCHDOG=1 from the tick while the
// service has a watchdog. Outside a service (no NOTIFY_SOCKET) nothing is sent.

#include <chrono>
#include <string>
#include <string_view>

namespace tav::run {

class ServiceNotifier {
public:
    ServiceNotifier();

    // The schedule runs; `status` says how.
    void Ready(std::string_view status);
    void Status(std::string_view status);
    // Not ready yet, and why; the start's time limit is pushed out by
    // `patience` each time, so that a unit waiting for its port is not
    // given up on while it waits.
    void Waiting(std::string_view status, std::chrono::microseconds patience);
    void Stopping(std::string_view status);
    // From every tick: a keep-alive at a quarter of the watchdog's time.
    void Tick(std::chrono::steady_clock::time_point now);

    bool WatchdogEnabled() const { return watchdog_.count() > 0; }

private:
    void Send(const std::string& state);

    bool ready_ = false;
    std::string status_;
    std::chrono::microseconds watchdog_{0};
    std::chrono::steady_clock::time_point lastKeepAlive_{};
};

}  // namespace tav::run
