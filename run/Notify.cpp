#include "run/Notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tav::run {

ServiceNotifier::ServiceNotifier() : ServiceNotifier(std::getenv("NOTIFY_SOCKET")) {}

ServiceNotifier::ServiceNotifier(const char* socketPath) {
    std::uint64_t usec = 0;
    // Only for this process: WATCHDOG_PID, when set, must name it.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        watchdog_ = std::chrono::microseconds(usec);
    }
    if (socketPath == nullptr || *socketPath == '\0') return;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(socketPath);
    // A path, or an abstract name after '@'; nothing else is a notify socket.
    if ((socketPath[0] != '/' && socketPath[0] != '@') || length >= sizeof address.sun_path) {
        return;
    }
    std::memcpy(address.sun_path, socketPath, length);
    if (socketPath[0] == '@') address.sun_path[0] = '\0';
    address_ = address;
    addressSize_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Without a socket every notification is dropped, and counted.
    manager_ = true;
}

ServiceNotifier::~ServiceNotifier() {
    if (fd_ >= 0) close(fd_);
}

void ServiceNotifier::Send(const std::string& state) {
    if (!manager_) return;
    if (fd_ < 0) {
        ++dropped_;
        return;
    }
    std::string message = state;
    if (!readySent_ && !message.starts_with("READY=1")) message = "READY=1\n" + message;
    // Never waits: a full queue at the service manager drops the datagram.
    if (sendto(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address_),
               addressSize_) == static_cast<ssize_t>(message.size())) {
        if (message.starts_with("READY=1")) readySent_ = true;
        return;
    }
    ++dropped_;
}

void ServiceNotifier::Ready(std::string_view status) {
    status_ = status;
    readySent_ = false;
    Send("READY=1\nSTATUS=" + status_);
}

void ServiceNotifier::Status(std::string_view status) {
    if (status == status_) return;
    status_ = status;
    Send("STATUS=" + status_);
}

void ServiceNotifier::Stopping(std::string_view status) {
    status_ = status;
    Send("STOPPING=1\nSTATUS=" + status_);
}

void ServiceNotifier::Tick(std::chrono::steady_clock::time_point now) {
    if (!readySent_ && !WatchdogEnabled()) {
        Send("STATUS=" + status_);
        return;
    }
    if (!WatchdogEnabled()) return;
    if (lastKeepAlive_ != std::chrono::steady_clock::time_point{} &&
        now - lastKeepAlive_ < watchdog_ / 4) {
        return;
    }
    lastKeepAlive_ = now;
    Send("WATCHDOG=1");
}

}  // namespace tav::run
