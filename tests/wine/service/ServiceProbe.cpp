// A service body on the service layer of tav4100-run (run/Service.h), and
// the few calls of the service manager that Wine's sc.exe does not make
// (qc, qfailure, control). ServiceTest.sh installs it, runs it through
// sc.exe and reads what it wrote.
//
//   probe install NAME PROJECT [options]   InstallService; "warning: ..." lines
//   probe remove NAME                      RemoveService
//   probe config NAME                      the configuration, one "key=value" a line
//   probe state NAME                       "state=N exit=N specific=N"
//   probe control NAME paramchange         ControlService
//   probe alive PID                        "alive" or "gone"
//   probe messages                         the event log's messages, as a reader shows them
//   probe --service NAME PROJECT [options] the service (started by the SCM)
//   probe check                            the command line's quoting and the rules,
//                                          against the system's own split
//
// The service's options: --events FILE (where it writes a line on each event),
// --stop-ms N (how long its stop takes), --exit N (its status at the end),
// --end-ms N (ends on its own after N ms), --before-ready (ends before it is
// up), --start-ms N (is up after N ms, unless stopped before); anything else is carried and written
// back as it came.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#include <winsvc.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// The messages' identifiers (windmc, from run/EventMessages.mc).
#include "EventMessages.h"
#include "run/Service.h"

namespace {

using tav::run::Priority;

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// The command line as the system splits it (CommandLineToArgvW), in UTF-8.
std::vector<std::string> Split(const wchar_t* line) {
    int count = 0;
    wchar_t** parts = CommandLineToArgvW(line, &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(Narrow(parts[i]));
    LocalFree(parts);
    return out;
}

// The service body: each event a line in the events file, flushed at once.
class Events {
public:
    explicit Events(const std::string& path)
        : out_(Widen(path).c_str(), std::ios::app | std::ios::binary) {}
    void Write(const std::string& line) {
        out_ << line << '\n';
        out_.flush();
    }

private:
    std::ofstream out_;
};

int Service(const std::vector<std::string>& args) {
    // args: --service NAME PROJECT [options]
    const std::string name = args[1];
    std::string events = "events.txt";
    int stopMs = 0;
    int exitStatus = 0;
    int endMs = -1;
    bool beforeReady = false;
    int startMs = 0;
    for (std::size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--events" && i + 1 < args.size())
            events = args[++i];
        else if (args[i] == "--stop-ms" && i + 1 < args.size())
            stopMs = std::stoi(args[++i]);
        else if (args[i] == "--exit" && i + 1 < args.size())
            exitStatus = std::stoi(args[++i]);
        else if (args[i] == "--end-ms" && i + 1 < args.size())
            endMs = std::stoi(args[++i]);
        else if (args[i] == "--before-ready")
            beforeReady = true;
        else if (args[i] == "--start-ms" && i + 1 < args.size())
            startMs = std::stoi(args[++i]);
    }
    std::string why;
    const int status = tav::run::RunService(
        name,
        [&](tav::run::ServiceSession& session) {
            Events log(events);
            tav::run::EventLog eventLog(name);
            for (std::size_t i = 0; i < args.size(); ++i) {
                log.Write("arg " + std::to_string(i) + " [" + args[i] + "]");
            }
            log.Write("start pid " + std::to_string(GetCurrentProcessId()));
            eventLog.Line(Priority::Info,
                          "probe starts with " + std::to_string(args.size()) + " arguments");
            if (beforeReady) {
                eventLog.Problem(Priority::Error, "probe ends before it is up, status " +
                                                      std::to_string(exitStatus));
                log.Write("end " + std::to_string(exitStatus));
                return exitStatus;
            }
            // A start that takes a while: a stop may come before it is up.
            if (startMs > 0 && WaitForSingleObject(session.StopEvent(),
                                                   static_cast<DWORD>(startMs)) == WAIT_OBJECT_0) {
                log.Write("stop asked while starting: " + session.StopReason());
                log.Write("end " + std::to_string(exitStatus));
                return exitStatus;
            }
            session.Ready("runs");
            log.Write("ready");
            HANDLE waits[] = {session.StopEvent(), session.ReloadEvent()};
            const DWORD timeout = endMs >= 0 ? static_cast<DWORD>(endMs) : INFINITE;
            for (;;) {
                const DWORD got = WaitForMultipleObjects(2, waits, FALSE, timeout);
                if (got == WAIT_OBJECT_0 + 1) {
                    log.Write("reload");
                    eventLog.Line(Priority::Warning, "probe reloads");
                    continue;
                }
                if (got == WAIT_OBJECT_0) {
                    log.Write("stop asked: " + session.StopReason());
                    session.Stopping("stops");
                    // The relays go off here in the runner.
                    if (stopMs > 0) Sleep(static_cast<DWORD>(stopMs));
                    log.Write("stopped, dropped " + std::to_string(session.Dropped()));
                } else {
                    log.Write("ends on its own");
                    session.Stopping("ends");
                    eventLog.Problem(Priority::Error,
                                     "probe ends on its own, status " + std::to_string(exitStatus));
                }
                break;
            }
            log.Write("end " + std::to_string(exitStatus) + " eventlog " +
                      (eventLog.Open() ? "open" : "closed") + " dropped " +
                      std::to_string(eventLog.Dropped()));
            return exitStatus;
        },
        why);
    if (status < 0) std::fprintf(stderr, "probe: %s\n", why.c_str());
    return status < 0 ? 9 : status;
}

SC_HANDLE OpenNamed(const std::string& name, DWORD access) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return nullptr;
    SC_HANDLE service = OpenServiceW(manager, tav::run::ServiceName(name).c_str(), access);
    CloseServiceHandle(manager);
    return service;
}

// QueryServiceConfig2W into a buffer of the size asked for; empty on failure,
// with the error.
std::vector<BYTE> Config2(SC_HANDLE service, DWORD level, DWORD& error) {
    DWORD needed = 0;
    QueryServiceConfig2W(service, level, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 512);
    if (!QueryServiceConfig2W(service, level, buffer.data(), static_cast<DWORD>(buffer.size()),
                              &needed)) {
        error = GetLastError();
        return {};
    }
    error = 0;
    return buffer;
}

int Config(const std::string& name) {
    SC_HANDLE service = OpenNamed(name, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    if (service == nullptr) {
        std::printf("open=error %lu\n", GetLastError());
        return 1;
    }
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 512);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
        std::printf("config=error %lu\n", GetLastError());
        return 1;
    }
    std::printf("type=%lu\nstart=%lu\nerror_control=%lu\n", config->dwServiceType,
                config->dwStartType, config->dwErrorControl);
    std::printf("binary=%s\n", Narrow(config->lpBinaryPathName).c_str());
    std::printf("account=%s\n",
                config->lpServiceStartName ? Narrow(config->lpServiceStartName).c_str() : "");
    std::printf("display=%s\n", config->lpDisplayName ? Narrow(config->lpDisplayName).c_str() : "");
    std::string dependencies;
    for (const wchar_t* d = config->lpDependencies; d != nullptr && *d != L'\0';
         d += wcslen(d) + 1) {
        dependencies += (dependencies.empty() ? "" : ",") + Narrow(d);
    }
    std::printf("dependencies=%s\n", dependencies.c_str());

    DWORD error = 0;
    std::vector<BYTE> got = Config2(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, error);
    if (error)
        std::printf("delayed=error %lu\n", error);
    else
        std::printf(
            "delayed=%d\n",
            reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(got.data())->fDelayedAutostart);
    got = Config2(service, SERVICE_CONFIG_FAILURE_ACTIONS, error);
    if (error) {
        std::printf("failure_actions=error %lu\n", error);
    } else {
        const auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(got.data());
        std::string text = "reset " + std::to_string(actions->dwResetPeriod);
        for (DWORD i = 0; i < actions->cActions; ++i) {
            text += " " + std::to_string(actions->lpsaActions[i].Type) + "/" +
                    std::to_string(actions->lpsaActions[i].Delay);
        }
        std::printf("failure_actions=%s\n", text.c_str());
    }
    got = Config2(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, error);
    if (error)
        std::printf("failure_flag=error %lu\n", error);
    else
        std::printf("failure_flag=%d\n", reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(got.data())
                                             ->fFailureActionsOnNonCrashFailures);
    got = Config2(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, error);
    if (error)
        std::printf("preshutdown=error %lu\n", error);
    else
        std::printf("preshutdown=%lu\n",
                    reinterpret_cast<SERVICE_PRESHUTDOWN_INFO*>(got.data())->dwPreshutdownTimeout);
    got = Config2(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, error);
    if (error) {
        std::printf("privileges=error %lu\n", error);
    } else {
        std::string text;
        for (const wchar_t* p = reinterpret_cast<SERVICE_REQUIRED_PRIVILEGES_INFOW*>(got.data())
                                    ->pmszRequiredPrivileges;
             p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
            text += (text.empty() ? "" : ",") + Narrow(p);
        }
        std::printf("privileges=%s\n", text.c_str());
    }
    got = Config2(service, SERVICE_CONFIG_SERVICE_SID_INFO, error);
    if (error)
        std::printf("sid_type=error %lu\n", error);
    else
        std::printf("sid_type=%lu\n",
                    reinterpret_cast<SERVICE_SID_INFO*>(got.data())->dwServiceSidType);
    got = Config2(service, SERVICE_CONFIG_DESCRIPTION, error);
    if (error)
        std::printf("description=error %lu\n", error);
    else {
        const wchar_t* text = reinterpret_cast<SERVICE_DESCRIPTIONW*>(got.data())->lpDescription;
        std::printf("description=%s\n", text ? Narrow(text).c_str() : "");
    }
    CloseServiceHandle(service);
    return 0;
}

int State(const std::string& name) {
    SC_HANDLE service = OpenNamed(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (service == nullptr ||
        !QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed)) {
        std::printf("state=error %lu\n", GetLastError());
        if (service != nullptr) CloseServiceHandle(service);
        return 1;
    }
    std::printf("state=%lu exit=%lu specific=%lu accepted=0x%lx hint=%lu pid=%lu\n",
                status.dwCurrentState, status.dwWin32ExitCode, status.dwServiceSpecificExitCode,
                status.dwControlsAccepted, status.dwWaitHint, status.dwProcessId);
    CloseServiceHandle(service);
    return 0;
}

int Control(const std::string& name, const std::string& what) {
    const DWORD control = what == "paramchange"   ? SERVICE_CONTROL_PARAMCHANGE
                          : what == "stop"        ? SERVICE_CONTROL_STOP
                          : what == "preshutdown" ? SERVICE_CONTROL_PRESHUTDOWN
                                                  : SERVICE_CONTROL_INTERROGATE;
    SC_HANDLE service =
        OpenNamed(name, SERVICE_PAUSE_CONTINUE | SERVICE_STOP | SERVICE_INTERROGATE);
    SERVICE_STATUS status = {};
    if (service == nullptr || !ControlService(service, control, &status)) {
        std::printf("control=error %lu\n", GetLastError());
        if (service != nullptr) CloseServiceHandle(service);
        return 1;
    }
    std::printf("control=done state=%lu\n", status.dwCurrentState);
    CloseServiceHandle(service);
    return 0;
}

// The event log's three messages as a reader of the log shows them: from the
// message file that the source "tav4100-run" names, with a line inserted.
int Messages() {
    wchar_t file[MAX_PATH * 2] = {};
    DWORD size = sizeof file;
    const LSTATUS read =
        RegGetValueW(HKEY_LOCAL_MACHINE,
                     L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tav4100-run",
                     L"EventMessageFile", RRF_RT_REG_SZ, nullptr, file, &size);
    if (read != ERROR_SUCCESS) {
        std::printf("source=error %ld\n", static_cast<long>(read));
        return 1;
    }
    HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        std::printf("module=error %lu\n", GetLastError());
        return 1;
    }
    const std::pair<const char*, DWORD> events[] = {{"information", TAV_EVENT_INFORMATION},
                                                    {"warning", TAV_EVENT_WARNING},
                                                    {"error", TAV_EVENT_ERROR}};
    for (const auto& [level, id] : events) {
        const wchar_t* line = L"tav4100-run@shed: relay 3 on, 100% \"north\"";
        const DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(line)};
        wchar_t text[512] = {};
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id, 0, text, 512,
            reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
        std::string shown = length > 0 ? Narrow(std::wstring(text, length))
                                       : "error " + std::to_string(GetLastError());
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
        std::printf("%s severity=%lu [%s]\n", level, id >> 30, shown.c_str());
    }
    FreeLibrary(module);
    return 0;
}

// Whether the process PID still runs.
int Alive(const std::string& pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid)));
    if (process == nullptr) {
        std::printf("gone\n");
        return 0;
    }
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    std::printf("%s\n", running ? "alive" : "gone");
    return 0;
}

// The quoting against the system's split, and the rules, on a table of cases.
int Check() {
    int failures = 0;
    const auto expect = [&failures](bool ok, const std::string& what) {
        if (!ok) {
            std::printf("FAIL %s\n", what.c_str());
            ++failures;
        }
    };
    const std::vector<std::string> arguments = {
        "",
        "plain",
        "with space",
        "\"quoted\"",
        "a\"b",
        "trailing\\",
        "trailing\\\\",
        "back\\\"slash",
        "\\\\server\\share\\x y\\",
        "tab\there",
        "--relay-name",
        "3=Pump \"north\" *?",
        "C:\\Program Files\\TAV4100\\",
        "semi;colon & pipe | <>^",
        "\xc3\xa4\xc3\xb6\xc3\xbc \xe2\x82\xac",
    };
    std::wstring line;
    std::string why;
    const bool made =
        tav::run::ServiceCommandLine(L"C:\\Program Files\\TAV 4100\\tav4100-run.exe", "north shed",
                                     L"C:\\Projects\\a b\\x.kmf", arguments, line, why);
    expect(made, "command line made: " + why);
    const std::vector<std::string> split = Split(line.c_str());
    std::vector<std::string> wanted = {"C:\\Program Files\\TAV 4100\\tav4100-run.exe", "--service",
                                       "north shed", "C:\\Projects\\a b\\x.kmf"};
    wanted.insert(wanted.end(), arguments.begin(), arguments.end());
    expect(split == wanted, "split of " + Narrow(line));
    for (std::size_t i = 0; i < wanted.size() && i < split.size(); ++i) {
        expect(split[i] == wanted[i],
               "argument " + std::to_string(i) + ": [" + split[i] + "] for [" + wanted[i] + "]");
    }

    // What the command line would expand or cannot carry is refused.
    struct Refused {
        std::string name;
        std::wstring project;
        std::vector<std::string> options;
    };
    const Refused refused[] = {
        {"n", L"C:\\p\\x.kmf", {"--relay-name", "3=100%PATH%"}},
        {"n", L"C:\\%TEMP%\\x.kmf", {}},
        {"n%x", L"C:\\p\\x.kmf", {}},
        {"a/b", L"C:\\p\\x.kmf", {}},
        {"a\\b", L"C:\\p\\x.kmf", {}},
        {"", L"C:\\p\\x.kmf", {}},
        {"tab\tname", L"C:\\p\\x.kmf", {}},
        {"n", L"C:\\p\\x.kmf", {std::string("nul\0x", 5)}},
        {"n", L"C:\\p\\x.kmf", {"\xff\xfe"}},
        {std::string(201, 'n'), L"C:\\p\\x.kmf", {}},
    };
    for (const Refused& each : refused) {
        std::wstring ignored;
        std::string reason;
        expect(!tav::run::ServiceCommandLine(L"C:\\t\\p.exe", each.name, each.project, each.options,
                                             ignored, reason) &&
                   !reason.empty(),
               "refused: name [" + each.name + "] project [" + Narrow(each.project) + "]");
    }

    // Restarted after a crash or a failure worth another try; never after
    // 0, 2 (bad input) or 3 (a record that cannot be read).
    const std::pair<int, bool> restarts[] = {{0, false}, {1, true}, {2, false}, {3, false},
                                             {4, true},  {5, true}, {6, true}};
    for (const auto& [status, expected] : restarts) {
        expect(tav::run::RestartsAfter(status) == expected,
               "restart after status " + std::to_string(status));
    }
    expect(tav::run::ServiceName("shed") == L"tav4100-run@shed", "service name");
    expect(tav::run::ServiceDisplayName("shed") == L"TAV4100 run: shed", "display name");
    expect(tav::run::ServiceAccount("shed") == L"NT SERVICE\\tav4100-run@shed", "account");

    // Outside the SCM the service does not run its body.
    bool ran = false;
    why.clear();
    const int outside = tav::run::RunService(
        "shed",
        [&ran](tav::run::ServiceSession&) {
            ran = true;
            return 0;
        },
        why);
    expect(outside == -1 && !ran && why.find("1063") != std::string::npos,
           "outside the SCM: " + std::to_string(outside) + " " + why);
    std::printf("%s\n", failures == 0 ? "check passed" : "check FAILED");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main() {
    const std::vector<std::string> all = Split(GetCommandLineW());
    const std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
    if (args.size() >= 3 && args[0] == "--service") return Service(args);
    if (args.size() >= 3 && args[0] == "install") {
        std::string why;
        std::vector<std::string> warnings;
        const bool ok = tav::run::InstallService(
            args[1], Widen(args[2]), std::vector<std::string>(args.begin() + 3, args.end()), why,
            &warnings);
        for (const std::string& warning : warnings) std::printf("warning: %s\n", warning.c_str());
        std::printf("%s\n", ok ? "installed" : ("refused: " + why).c_str());
        return ok ? 0 : 1;
    }
    if (args.size() == 2 && args[0] == "remove") {
        std::string why;
        std::vector<std::string> warnings;
        const bool ok = tav::run::RemoveService(args[1], why, &warnings);
        for (const std::string& warning : warnings) std::printf("warning: %s\n", warning.c_str());
        std::printf("%s\n", ok ? "removed" : ("refused: " + why).c_str());
        return ok ? 0 : 1;
    }
    if (args.size() == 2 && args[0] == "config") return Config(args[1]);
    if (args.size() == 2 && args[0] == "state") return State(args[1]);
    if (args.size() == 3 && args[0] == "control") return Control(args[1], args[2]);
    if (args.size() == 1 && args[0] == "check") return Check();
    if (args.size() == 2 && args[0] == "alive") return Alive(args[1]);
    if (args.size() == 1 && args[0] == "messages") return Messages();
    std::fprintf(stderr, "usage: probe install|remove|config|state|control|check|--service ...\n");
    return 2;
}
