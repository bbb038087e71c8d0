#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>
#include <csignal>

#include "app/Termination.h"

namespace tav {

namespace {

// The handler only writes a byte; the message loop does the rest.
int wakeFds[2] = {-1, -1};

extern "C" void OnTerminationSignal(int signalNumber) {
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t ignored = ::write(wakeFds[1], &byte, 1);
}

}  // namespace

void CatchTermination() {
    if (wakeFds[0] >= 0 || ::pipe(wakeFds) != 0) return;
    for (const int fd : wakeFds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(wakeFds[1], F_SETFL, O_NONBLOCK);

    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signalNumber, &action, nullptr);
}

void CloseOnTermination(QWidget& window) {
    CatchTermination();
    if (wakeFds[0] < 0) return;
    auto* notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char bytes[16];
        [[maybe_unused]] const ssize_t ignored = ::read(wakeFds[0], bytes, sizeof bytes);
        window.close();
    });
}

void FollowSessionEnd(TIOmodFM&) {}

}  // namespace tav
