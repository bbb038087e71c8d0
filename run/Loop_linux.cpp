#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "run/Core.h"
#include "run/Log.h"
#include "run/Notify.h"
#include "run/Remote.h"
#include "run/Runner.h"
#include "run/StandardLogs.h"
#include "run/Texts.h"
#include "run/TickTimer.h"
#include "schedule/Clock.h"
#include "schedule/Scheduler.h"

// The instance's loop on Linux: one poll over descriptors, the 100 ms tick
// (a monotonic timerfd), the signals (a signalfd), the log's output while
// lines wait for room, and the remote side's descriptors (the MQTT link's
// events, the status socket).

namespace tav::run {

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Whether two descriptors are the same stream (the journal's, say).
bool SameStream(int a, int b) {
    struct stat first = {};
    struct stat second = {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The standard streams as systemd or a shell gave them.
StandardStreams Streams() {
    const char* const journal = std::getenv("JOURNAL_STREAM");
    return {IsJournalStream(STDOUT_FILENO, journal), IsJournalStream(STDERR_FILENO, journal),
            SameStream(STDOUT_FILENO, STDERR_FILENO)};
}

std::string SignalName(int number) {
    switch (number) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(number);
    }
}

// One descriptor the loop waits on, and what it does when it is ready.
struct Watch {
    int fd = -1;
    std::function<short()> events;  // 0: not waited on this time
    std::function<void(short revents)> ready;
};

// Descriptors that come and go (the status socket's clients): `add` appends
// the ones to wait on this time, `serve` gets the same slice back after every
// poll, ready or not, after the single watches were served.
struct WatchGroup {
    std::function<void(std::vector<pollfd>&)> add;
    std::function<void(const pollfd* fds, std::size_t count)> serve;
};

// The loop around the core: it waits on every descriptor at once and hands
// what is ready to the core, in this one thread.
class Loop {
public:
    Loop(RunnerCore& core, StandardLogs& logs, int signalFd, TickTimer& timer)
        : core_(core), logs_(logs), signalFd_(signalFd), timer_(timer) {
        watches_.push_back(
            {timer_.Fd(), [] { return short{POLLIN}; }, [this](short) { OnTick(); }});
        watches_.push_back(
            {signalFd_, [] { return short{POLLIN}; }, [this](short) { OnSignals(); }});
        for (LogOutput* log : {&logs_.Out(), &logs_.Err()}) {
            watches_.push_back({log->PollFd(),
                                [log] { return log->Pending() ? short{POLLOUT} : short{0}; },
                                [log](short) { log->Flush(); }});
        }
        // The MQTT link's events and the status socket, after the tick's pass.
        RemoteSide& remote = core_.Remote();
        groups_.push_back({[&remote](std::vector<pollfd>& fds) { remote.AddTo(fds); },
                           [&remote](const pollfd* fds, std::size_t count) {
                               remote.Serve(fds, count);
                               remote.Flush();
                           }});
    }

    void Run() {
        std::vector<pollfd> fds;
        std::vector<Watch*> waited;
        std::vector<std::size_t> groupStart;
        while (!core_.Stopped()) {
            fds.clear();
            waited.clear();
            groupStart.clear();
            for (Watch& watch : watches_) {
                const short events = watch.events();
                if (events == 0) continue;
                fds.push_back({watch.fd, events, 0});
                waited.push_back(&watch);
            }
            for (WatchGroup& group : groups_) {
                groupStart.push_back(fds.size());
                group.add(fds);
            }
            groupStart.push_back(fds.size());
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                core_.RequestStop("poll failed: " + std::string(std::strerror(errno)), kExitSystem);
                break;
            }
            for (std::size_t i = 0; i < waited.size() && !core_.Stopped(); ++i) {
                if (fds[i].revents != 0) waited[i]->ready(fds[i].revents);
            }
            for (std::size_t g = 0; g < groups_.size() && !core_.Stopped(); ++g) {
                groups_[g].serve(fds.data() + groupStart[g], groupStart[g + 1] - groupStart[g]);
            }
        }
    }

private:
    void OnSignals() {
        signalfd_siginfo info = {};
        while (read(signalFd_, &info, sizeof info) == sizeof info) {
            const int number = static_cast<int>(info.ssi_signo);
            if (number == SIGHUP) {
                core_.OnReload(Steady::now());
            } else {
                core_.RequestStop(SignalName(number), kExitOk);
                return;
            }
        }
    }

    void OnTick() {
        timer_.Take();
        core_.OnTick(Steady::now());
    }

    RunnerCore& core_;
    StandardLogs& logs_;
    int signalFd_;
    TickTimer& timer_;
    std::vector<Watch> watches_;
    std::vector<WatchGroup> groups_;
};

}  // namespace

void OpenStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is `fd` itself, as the lower ones are open.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int Run(const Options& options) {
    SystemClock clock;
    StandardLogs logs(clock, Streams());
    const auto finish = [&logs](int status) {
        logs.Drain();
        return status;
    };

    // The options are checked (and the MQTT password read) before anything
    // is claimed, as --check checks them.
    if (std::string why; !CheckOptions(options, why)) {
        logs.Problem(Priority::Error, why);
        return finish(kExitBadInput);
    }

    // The signals wait in a descriptor from the very start, so that one that
    // comes while the program starts is still handled by the loop: relays off,
    // port released, status 0.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, number);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        logs.Problem(Priority::Error, std::string("cannot block signals: ") + std::strerror(errno));
        return finish(kExitSystem);
    }
    const UniqueFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd.Valid()) {
        logs.Problem(Priority::Error,
                     std::string("cannot wait for signals: ") + std::strerror(errno));
        return finish(kExitSystem);
    }
    TickTimer timer;
    if (std::string why; !timer.Start(kPassInterval, why)) {
        logs.Problem(Priority::Error, why);
        return finish(kExitSystem);
    }

    const int status = StartInstance(
        options, logs, [&logs](const std::string& text) { logs.Err().Line(Priority::Error, text); },
        [&](CheckedProject project) {
            ServiceNotifier notifier;
            RunnerCore core(options, std::move(project), logs, notifier, "SIGHUP");
            if (core.Begin(Steady::now())) {
                Loop loop(core, logs, signalFd.Get(), timer);
                loop.Run();
            }
            return core.Finish();
        });
    return finish(status);
}

}  // namespace tav::run
