#pragma once
// What the runner tells systemd (sd_notify's protocol): READY=1 once the
// project is checked, STATUS= with what it does or waits for, WATCHDOG=1
// from the tick while the service has a watchdog. Outside a service (no
// NOTIFY_SOCKET) nothing is sent.
//
// The datagrams go out on a non-blocking socket of the notifier's own: a
// service manager that does not read its socket never holds up a pass. A
// notification that cannot be sent at once is dropped and counted; a READY=1
// that was dropped is sent again with the next notification, so that the
// start is not left waiting for it.

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/Core.h"

namespace tav::run {

class ServiceNotifier final : public ServiceManager {
public:
    // `socketPath`: NOTIFY_SOCKET's value (a path, or "@name" for an abstract
    // socket); null or empty: no service manager.
    explicit ServiceNotifier(const char* socketPath);
    ServiceNotifier();
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // The service is up; `status` says what it does (runs, or waits for its
    // port).
    void Ready(std::string_view status) override;
    void Status(std::string_view status) override;
    void Stopping(std::string_view status) override;
    // From every tick: a keep-alive at a quarter of the watchdog's time.
    void Tick(std::chrono::steady_clock::time_point now) override;

    bool WatchdogEnabled() const { return watchdog_.count() > 0; }
    std::chrono::microseconds WatchdogPeriod() const { return watchdog_; }
    // Notifications that could not be sent and were dropped.
    std::uint64_t Dropped() const override { return dropped_; }

private:
    void Send(const std::string& state);

    bool manager_ = false;  // NOTIFY_SOCKET names one
    int fd_ = -1;
    sockaddr_un address_ = {};
    socklen_t addressSize_ = 0;
    bool readySent_ = true;  // no READY=1 waits to be sent again
    std::string status_;
    std::chrono::microseconds watchdog_{0};
    std::chrono::steady_clock::time_point lastKeepAlive_{};
    std::uint64_t dropped_ = 0;
};

}  // namespace tav::run
