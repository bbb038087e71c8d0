#include "run/Notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace tav::run {

ServiceNotifier::ServiceNotifier() {
    std::uint64_t usec = 0;
    // Only for this process: WATCHDOG_PID, when set, must name it.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        watchdog_ = std::chrono::microseconds(usec);
    }
}

void ServiceNotifier::Send(const std::string& state) {
    // Nothing to do without a service manager; a failure is not the
    // schedule's business.
    sd_notify(0, state.c_str());
}

void ServiceNotifier::Ready(std::string_view status) {
    status_ = status;
    ready_ = true;
    Send("READY=1\nSTATUS=" + status_);
}

void ServiceNotifier::Status(std::string_view status) {
    if (status == status_) return;
    status_ = status;
    Send("STATUS=" + status_);
}

void ServiceNotifier::Waiting(std::string_view status, std::chrono::microseconds patience) {
    status_ = status;
    Send("STATUS=" + status_ + "\nEXTEND_TIMEOUT_USEC=" + std::to_string(patience.count()));
}

void ServiceNotifier::Stopping(std::string_view status) {
    status_ = status;
    Send("STOPPING=1\nSTATUS=" + status_);
}

void ServiceNotifier::Tick(std::chrono::steady_clock::time_point now) {
    if (!WatchdogEnabled()) return;
    if (lastKeepAlive_ != std::chrono::steady_clock::time_point{} &&
        now - lastKeepAlive_ < watchdog_ / 4) {
        return;
    }
    lastKeepAlive_ = now;
    Send("WATCHDOG=1");
}

}  // namespace tav::run
