// The instance's loop on Windows: one WaitForMultipleObjects over event
// handles, the 100 ms tick (a high-resolution waitable timer), the stop (the
// console's Ctrl+C, or the service's stop and pre-shutdown), a reload (the
// service's parameter change) and the remote side's handles (the MQTT link's
// events, the status pipe's requests).

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "base/WindowsError.h"
#include "run/Core.h"
#include "run/Log.h"
#include "run/Remote.h"
#include "run/Runner.h"
#include "run/StandardLogs.h"
#include "run/Texts.h"
#include "run/TickTimer.h"
#include "schedule/Clock.h"
#include "schedule/Scheduler.h"

namespace tav::run {

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The standard streams of a run by hand: one reader when both are the
// console the program runs in.
StandardStreams Streams() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const bool console = out != nullptr && err != nullptr && GetFileType(out) == FILE_TYPE_CHAR &&
                         GetFileType(err) == FILE_TYPE_CHAR;
    return {false, false, console};
}

// A console run has no service manager to tell.
class NoServiceManager final : public ServiceManager {
public:
    void Ready(std::string_view) override {}
    void Status(std::string_view) override {}
    void Stopping(std::string_view) override {}
    void Tick(Steady::time_point) override {}
    std::uint64_t Dropped() const override { return 0; }
};

// The console's stop: Ctrl+C and Ctrl+Break as SIGINT and SIGTERM are on
// Linux, and a closed console window. The handler runs on a thread of the
// system's: it sets the stop event, and for a closing console waits for the
// end (relays off), which the system allows a few seconds.
struct ConsoleStop {
    HANDLE stop = nullptr;
    HANDLE finished = nullptr;
    LONG signal = 0;
};
ConsoleStop g_console;

const char* ConsoleEventName(LONG type) {
    switch (type) {
        case CTRL_C_EVENT:
            return "Ctrl+C";
        case CTRL_BREAK_EVENT:
            return "Ctrl+Break";
        case CTRL_CLOSE_EVENT:
            return "the console window was closed";
        case CTRL_LOGOFF_EVENT:
            return "the user logs off";
        default:
            return "the system shuts down";
    }
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
    InterlockedCompareExchange(&g_console.signal, static_cast<LONG>(type) + 1, 0);
    SetEvent(g_console.stop);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(g_console.finished, 4500);
    }
    return TRUE;
}

// The loop around the core: it waits on every handle at once and hands what
// is set to the core, in this one thread.
int RunLoop(RunnerCore& core, HANDLE timer, HANDLE stop, HANDLE reload,
            const std::function<std::string()>& stopReason) {
    RemoteSide& remote = core.Remote();
    std::vector<HANDLE> handles;
    while (!core.Stopped()) {
        handles.assign({timer, stop});
        if (reload != nullptr) handles.push_back(reload);
        const std::size_t remoteFrom = handles.size();
        for (void* handle : remote.WaitHandles()) handles.push_back(static_cast<HANDLE>(handle));
        const DWORD got = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                 FALSE, INFINITE);
        if (got == WAIT_FAILED || got >= WAIT_OBJECT_0 + handles.size()) {
            core.RequestStop("waiting failed: " + WindowsErrorText(GetLastError()), kExitSystem);
            break;
        }
        const std::size_t index = got - WAIT_OBJECT_0;
        if (index == 1) {
            core.RequestStop(stopReason(), kExitOk);
            break;
        }
        if (index == 0) core.OnTick(Steady::now());
        if (reload != nullptr && index == 2) core.OnReload(Steady::now());
        // The remote side after the tick's pass, whichever handle woke the
        // loop: a handle that stays set is served each time round.
        if (!core.Stopped() && (index >= remoteFrom || index == 0)) {
            remote.ServeWaiting();
            remote.Flush();
        }
    }
    return core.Finish();
}

}  // namespace

int RunWithEvents(const Options& options, RunLog& log, ServiceManager& service, void* stop,
                  void* reload, const std::function<std::string()>& stopReason,
                  const std::function<void(const std::string&)>& alreadyRunning) {
    if (std::string why; !CheckOptions(options, why)) {
        log.Problem(Priority::Error, why);
        return kExitBadInput;
    }
    TickTimer timer;
    if (std::string why; !timer.Start(kPassInterval, why)) {
        log.Problem(Priority::Error, why);
        return kExitSystem;
    }
    return StartInstance(options, log, alreadyRunning, [&](CheckedProject project) {
        RunnerCore core(options, std::move(project), log, service, "reload");
        if (!core.Begin(Steady::now())) return core.Finish();
        return RunLoop(core, static_cast<HANDLE>(timer.Handle()), static_cast<HANDLE>(stop),
                       static_cast<HANDLE>(reload), stopReason);
    });
}

int Run(const Options& options) {
    SystemClock clock;
    StandardLogs logs(clock, Streams());
    // The stop waits in an event from the very start, so that a Ctrl+C that
    // comes while the program starts is still handled by the loop: relays
    // off, port released, status 0.
    const UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop.Valid() || !finished.Valid()) {
        logs.Problem(Priority::Error, "cannot make an event: " + WindowsErrorText(GetLastError()));
        logs.Drain();
        return kExitSystem;
    }
    g_console.stop = stop.Get();
    g_console.finished = finished.Get();
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    NoServiceManager none;
    const int status = RunWithEvents(
        options, logs, none, stop.Get(), nullptr,
        [] {
            const LONG type = InterlockedCompareExchange(&g_console.signal, 0, 0);
            return std::string(type > 0 ? ConsoleEventName(type - 1) : "stop");
        },
        [&logs](const std::string& text) { logs.Err().Line(Priority::Error, text); });
    logs.Drain();
    SetEvent(finished.Get());
    return status;
}

}  // namespace tav::run
