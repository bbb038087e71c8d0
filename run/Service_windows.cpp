#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <winsvc.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "run/ExitStatus.h"
#include "run/Service.h"

// The service's side of the service control manager: its registration
// (InstallService, RemoveService) and its run (RunService, ServiceSession).

namespace tav::run {

namespace {

using namespace std::chrono_literals;

constexpr wchar_t kServicePrefix[] = L"tav4100-run@";
constexpr wchar_t kDisplayPrefix[] = L"TAV4100 run: ";
constexpr wchar_t kAccountPrefix[] = L"NT SERVICE\\";
// The port's kernel driver: a service the SCM starts before this one, as the
// service's own account may open the driver's device but not start it.
constexpr wchar_t kDriverService[] = L"LPTIODRV";
constexpr wchar_t kEventSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tav4100-run";
constexpr std::size_t kNameLimit = 200;

// The start: the project read and checked, the remote side set up.
constexpr DWORD kStartWaitHint = 30000;
// The stop takes the relays off and the MQTT link's goodbye, about 2 s at
// most; the SCM is told it may take longer than that.
constexpr DWORD kStopWaitHint = 10000;
// How long the system's shutdown waits for the stop after the pre-shutdown
// control.
constexpr DWORD kPreshutdownTimeout = 15000;
// Recovery after a crash: restart after 5 s, three times; the count starts
// again after a day without failures.
constexpr DWORD kRestartDelay = 5000;
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;
// How long RemoveService waits for the stop.
constexpr auto kRemoveStopWait = 30s;

std::string Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    }
    return out;
}

// False for text that is not UTF-8.
bool Widen(std::string_view text, std::wstring& out) {
    out.clear();
    if (text.empty()) return true;
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return false;
    out.resize(static_cast<std::size_t>(size));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), size);
    return true;
}

std::wstring WidenLossy(std::string_view text) {
    std::wstring out;
    if (Widen(text, out)) return out;
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    out.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    }
    return out;
}

// "Access is denied (error 5)": the system's words, inside a sentence.
std::string ErrorText(DWORD code) {
    wchar_t* words = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::string text = length > 0 ? Narrow(std::wstring_view(words, length)) : std::string();
    if (words != nullptr) LocalFree(words);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    const std::string number = "error " + std::to_string(code);
    return text.empty() ? number : text + " (" + number + ")";
}

// A service or manager handle, closed with its owner.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
    ~ScHandle() {
        if (handle_ != nullptr) CloseServiceHandle(handle_);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE Get() const { return handle_; }
    void Reset(SC_HANDLE handle) {
        if (handle_ != nullptr) CloseServiceHandle(handle_);
        handle_ = handle;
    }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

std::wstring ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool OpenManager(DWORD access, ScHandle& manager, std::string& why) {
    SC_HANDLE handle = OpenSCManagerW(nullptr, nullptr, access);
    if (handle == nullptr) {
        const DWORD error = GetLastError();
        why = "the service control manager could not be opened: " + ErrorText(error);
        if (error == ERROR_ACCESS_DENIED) why += "; this needs an administrator's command prompt";
        return false;
    }
    manager.Reset(handle);
    return true;
}

bool UnsupportedLevel(DWORD error) {
    return error == ERROR_INVALID_LEVEL || error == ERROR_CALL_NOT_IMPLEMENTED ||
           error == ERROR_NOT_SUPPORTED;
}

// One setting of the service's configuration, read back after it is made.
// A setting this SCM does not know is a warning; any other failure is not.
class Settings {
public:
    Settings(SC_HANDLE service, std::vector<std::string>* warnings)
        : service_(service), warnings_(warnings) {}

    // `check`: whether what was read back is what was set.
    template <typename Info, typename Check>
    bool Set(DWORD level, Info& info, const char* what, Check check, std::string& why) {
        if (!ChangeServiceConfig2W(service_, level, &info)) {
            const DWORD error = GetLastError();
            if (UnsupportedLevel(error)) {
                Warn(std::string("the service manager does not take the ") + what + ": " +
                     ErrorText(error));
                return true;
            }
            why = std::string("the service's ") + what + " could not be set: " + ErrorText(error);
            return false;
        }
        DWORD needed = 0;
        QueryServiceConfig2W(service_, level, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed > sizeof(Info) ? needed : sizeof(Info) + 256);
        if (!QueryServiceConfig2W(service_, level, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  &needed)) {
            Warn(std::string("the service manager did not keep the ") + what +
                 " (read back: " + ErrorText(GetLastError()) + ")");
            return true;
        }
        if (!check(*reinterpret_cast<const Info*>(buffer.data()))) {
            Warn(std::string("the service manager did not keep the ") + what +
                 " (it reads back otherwise)");
        }
        return true;
    }

private:
    void Warn(std::string text) {
        if (warnings_ != nullptr) warnings_->push_back(std::move(text));
    }
    SC_HANDLE service_;
    std::vector<std::string>* warnings_;
};

// A multi-string ("one\0two\0\0") as its parts.
std::vector<std::wstring> MultiString(const wchar_t* text) {
    std::vector<std::wstring> parts;
    while (text != nullptr && *text != L'\0') {
        parts.emplace_back(text);
        text += parts.back().size() + 1;
    }
    return parts;
}

bool Configure(SC_HANDLE service, const std::wstring& description,
               std::vector<std::string>* warnings, std::string& why) {
    Settings settings(service, warnings);

    std::wstring descriptionText = description;
    SERVICE_DESCRIPTIONW describe = {descriptionText.data()};
    if (!settings.Set(
            SERVICE_CONFIG_DESCRIPTION, describe, "description",
            [&](const SERVICE_DESCRIPTIONW& got) {
                return got.lpDescription != nullptr && description == got.lpDescription;
            },
            why)) {
        return false;
    }

    SERVICE_DELAYED_AUTO_START_INFO delayed = {TRUE};
    if (!settings.Set(
            SERVICE_CONFIG_DELAYED_AUTO_START_INFO, delayed, "delayed start",
            [](const SERVICE_DELAYED_AUTO_START_INFO& got) { return got.fDelayedAutostart; },
            why)) {
        return false;
    }

    // Recovery after a crash, the process ending without STOPPED (RunService
    // ends it so after a failure worth another try): three restarts, then
    // nothing until the count starts again.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, kRestartDelay},
                           {SC_ACTION_RESTART, kRestartDelay},
                           {SC_ACTION_RESTART, kRestartDelay},
                           {SC_ACTION_NONE, 0}};
    SERVICE_FAILURE_ACTIONSW failure = {};
    failure.dwResetPeriod = kFailureResetSeconds;
    failure.cActions = static_cast<DWORD>(std::size(actions));
    failure.lpsaActions = actions;
    if (!settings.Set(
            SERVICE_CONFIG_FAILURE_ACTIONS, failure, "recovery actions",
            [&](const SERVICE_FAILURE_ACTIONSW& got) {
                if (got.dwResetPeriod != kFailureResetSeconds || got.cActions != failure.cActions ||
                    got.lpsaActions == nullptr) {
                    return false;
                }
                for (DWORD i = 0; i < got.cActions; ++i) {
                    if (got.lpsaActions[i].Type != actions[i].Type ||
                        got.lpsaActions[i].Delay != actions[i].Delay) {
                        return false;
                    }
                }
                return true;
            },
            why)) {
        return false;
    }

    // No recovery for a service that reported STOPPED, whatever its status:
    // a configuration that cannot run stops so and stays stopped.
    SERVICE_FAILURE_ACTIONS_FLAG onStopped = {FALSE};
    if (!settings.Set(
            SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, onStopped, "recovery rule",
            [](const SERVICE_FAILURE_ACTIONS_FLAG& got) {
                return !got.fFailureActionsOnNonCrashFailures;
            },
            why)) {
        return false;
    }

    SERVICE_PRESHUTDOWN_INFO preshutdown = {kPreshutdownTimeout};
    if (!settings.Set(
            SERVICE_CONFIG_PRESHUTDOWN_INFO, preshutdown, "pre-shutdown timeout",
            [](const SERVICE_PRESHUTDOWN_INFO& got) {
                return got.dwPreshutdownTimeout == kPreshutdownTimeout;
            },
            why)) {
        return false;
    }

    // The account's own SID in the token, so that the project file and the
    // status pipe can admit this service alone.
    SERVICE_SID_INFO sid = {SERVICE_SID_TYPE_UNRESTRICTED};
    if (!settings.Set(
            SERVICE_CONFIG_SERVICE_SID_INFO, sid, "service SID type",
            [](const SERVICE_SID_INFO& got) {
                return got.dwServiceSidType == SERVICE_SID_TYPE_UNRESTRICTED;
            },
            why)) {
        return false;
    }

    // Of the account's privileges only bypassing traverse checks stays: the
    // service reads files, opens the driver's device and serves a pipe.
    wchar_t privileges[] = L"SeChangeNotifyPrivilege\0";
    SERVICE_REQUIRED_PRIVILEGES_INFOW required = {privileges};
    if (!settings.Set(
            SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, required, "required privileges",
            [](const SERVICE_REQUIRED_PRIVILEGES_INFOW& got) {
                const std::vector<std::wstring> parts = MultiString(got.pmszRequiredPrivileges);
                return parts.size() == 1 && parts[0] == L"SeChangeNotifyPrivilege";
            },
            why)) {
        return false;
    }
    return true;
}

bool RegisterEventSource(const std::wstring& program, std::string& why) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        why = "the event log's source tav4100-run could not be registered: " +
              ErrorText(static_cast<DWORD>(status));
        return false;
    }
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // REG_SZ, not REG_EXPAND_SZ: nothing in the program's path is expanded.
    status = RegSetValueExW(key, L"EventMessageFile", 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(program.c_str()),
                            static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&types), sizeof types);
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        why = "the event log's source tav4100-run could not be registered: " +
              ErrorText(static_cast<DWORD>(status));
        return false;
    }
    return true;
}

// Whether another service of this program than `except` is registered.
bool OtherServicesRegistered(SC_HANDLE manager, const std::wstring& except) {
    DWORD needed = 0;
    DWORD count = 0;
    DWORD resume = 0;
    EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr,
                          0, &needed, &count, &resume, nullptr);
    if (needed == 0) return false;
    std::vector<BYTE> buffer(needed + 4096);
    resume = 0;
    if (!EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                               buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count,
                               &resume, nullptr)) {
        return true;  // not known: the source stays
    }
    const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    const std::wstring prefix = kServicePrefix;
    for (DWORD i = 0; i < count; ++i) {
        const std::wstring name = services[i].lpServiceName;
        if (name.size() < prefix.size() ||
            CompareStringOrdinal(name.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                 static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL) {
            continue;
        }
        if (CompareStringOrdinal(name.c_str(), -1, except.c_str(), -1, TRUE) == CSTR_EQUAL) {
            continue;
        }
        return true;
    }
    return false;
}

// The service's account read access to `file`. A system that does not know
// the account (Wine) leaves the file as it was, with a warning.
bool GrantRead(const std::wstring& account, const std::filesystem::path& file,
               std::vector<std::string>* warnings, std::string& why) {
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidSize = sizeof sid;
    wchar_t domain[256] = {};
    DWORD domainSize = static_cast<DWORD>(std::size(domain));
    SID_NAME_USE use = SidTypeUnknown;
    if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sidSize, domain, &domainSize, &use)) {
        if (warnings != nullptr) {
            warnings->push_back("the account " + Narrow(account) + " is not known here (" +
                                ErrorText(GetLastError()) + "): " + Narrow(file.wstring()) +
                                " was left as it was; the service reads it only where its "
                                "account may");
        }
        return true;
    }
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &old, nullptr, &descriptor);
    if (error == ERROR_SUCCESS) {
        EXPLICIT_ACCESSW access = {};
        access.grfAccessPermissions = FILE_GENERIC_READ;
        access.grfAccessMode = GRANT_ACCESS;
        access.grfInheritance = NO_INHERITANCE;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_USER;
        access.Trustee.ptstrName = reinterpret_cast<wchar_t*>(sid);
        PACL updated = nullptr;
        error = SetEntriesInAclW(1, &access, old, &updated);
        if (error == ERROR_SUCCESS) {
            error = SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION, nullptr, nullptr, updated,
                                          nullptr);
            LocalFree(updated);
        }
        LocalFree(descriptor);
    }
    if (error != ERROR_SUCCESS) {
        why = Narrow(account) + " could not be given read access to " + Narrow(file.wstring()) +
              ": " + ErrorText(error);
        return false;
    }
    return true;
}

bool HasPercent(std::wstring_view text) {
    return text.find(L'%') != std::wstring_view::npos;
}

}  // namespace

std::wstring ServiceName(std::string_view name) {
    return kServicePrefix + WidenLossy(name);
}

std::wstring ServiceDisplayName(std::string_view name) {
    return kDisplayPrefix + WidenLossy(name);
}

std::wstring ServiceAccount(std::string_view name) {
    return kAccountPrefix + ServiceName(name);
}

bool CheckServiceName(std::string_view name, std::string& why) {
    std::wstring wide;
    if (name.empty()) {
        why = "the service's name is empty";
        return false;
    }
    if (!Widen(name, wide)) {
        why = "the service's name is not UTF-8 text";
        return false;
    }
    if (name.size() > kNameLimit) {
        why = "the service's name is longer than " + std::to_string(kNameLimit) + " bytes";
        return false;
    }
    for (const wchar_t c : wide) {
        if (c < 0x20 || c == 0x7F || c == L'/' || c == L'\\' || c == L'%') {
            why = "the service's name \"" + std::string(name) +
                  "\" holds a character a service name cannot have (a control character, '/', "
                  "'\\' or '%')";
            return false;
        }
    }
    return true;
}

std::wstring QuoteArgument(std::wstring_view argument) {
    // The C runtime's rule: backslashes are plain except before a quote;
    // 2n backslashes and a quote give n backslashes and end or begin the
    // quoted part, 2n+1 and a quote give n and a literal quote.
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    // Before the closing quote, every backslash is doubled.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

bool ServiceCommandLine(const std::filesystem::path& program, std::string_view name,
                        const std::filesystem::path& project,
                        const std::vector<std::string>& options, std::wstring& commandLine,
                        std::string& why) {
    if (!CheckServiceName(name, why)) return false;
    const std::wstring programText = program.wstring();
    const std::wstring projectText = project.wstring();
    // The program's own name is read up to its closing quote, with no escape.
    if (programText.find(L'"') != std::wstring::npos || HasPercent(programText)) {
        why = "the program's path " + Narrow(programText) +
              " cannot stand in a service's command line ('\"' or '%')";
        return false;
    }
    if (projectText.find(L'\0') != std::wstring::npos || HasPercent(projectText)) {
        why = "the project's path " + Narrow(projectText) +
              " cannot stand in a service's command line: Windows would expand the text "
              "between two '%'";
        return false;
    }
    std::wstring line = QuoteArgument(programText) + L' ' + QuoteArgument(L"--service") + L' ' +
                        QuoteArgument(WidenLossy(name)) + L' ' + QuoteArgument(projectText);
    for (const std::string& option : options) {
        std::wstring wide;
        if (option.find('\0') != std::string::npos || !Widen(option, wide)) {
            why = "the option \"" + option + "\" is not UTF-8 text without NUL";
            return false;
        }
        if (HasPercent(wide)) {
            why = "the option \"" + option +
                  "\" cannot stand in a service's command line: Windows would expand the text "
                  "between two '%'; put it into the project's options file (NAME.conf beside "
                  "it) instead";
            return false;
        }
        line += L' ';
        line += QuoteArgument(wide);
    }
    commandLine = std::move(line);
    return true;
}

bool RestartsAfter(int exitStatus) {
    return exitStatus != kExitOk && exitStatus != kExitBadInput && exitStatus != kExitFatalRecord;
}

bool InstallService(std::string_view name, const std::filesystem::path& project,
                    const std::vector<std::string>& options, std::string& why,
                    std::vector<std::string>* warnings,
                    const std::vector<std::filesystem::path>& readable) {
    if (!CheckServiceName(name, why)) return false;
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(project, error).lexically_normal();
    if (error || !std::filesystem::is_regular_file(file, error)) {
        why = "the project " + Narrow(project.wstring()) + " is not a file";
        return false;
    }
    const std::wstring program = ProgramPath();
    if (program.empty()) {
        why = "the program's own path is not known: " + ErrorText(GetLastError());
        return false;
    }
    std::wstring commandLine;
    if (!ServiceCommandLine(program, name, file, options, commandLine, why)) return false;

    ScHandle manager;
    if (!OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_ENUMERATE_SERVICE,
                     manager, why)) {
        return false;
    }
    bool simulated = false;
    for (const std::string& option : options) simulated = simulated || option == "--simulated";
    // "LPTIODRV\0\0": the SCM starts the driver first; a service on the
    // simulated board needs none.
    std::wstring dependencies;
    if (!simulated) {
        dependencies = kDriverService;
        dependencies += L'\0';
        dependencies += L'\0';
    }
    const std::wstring serviceName = ServiceName(name);
    const std::wstring account = ServiceAccount(name);
    ScHandle service(CreateServiceW(
        manager.Get(), serviceName.c_str(), ServiceDisplayName(name).c_str(), SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(),
        nullptr, nullptr, dependencies.empty() ? nullptr : dependencies.c_str(), account.c_str(),
        nullptr));
    if (!service) {
        const DWORD code = GetLastError();
        why = "the service " + Narrow(serviceName) + " could not be registered: " + ErrorText(code);
        if (code == ERROR_SERVICE_EXISTS || code == ERROR_DUPLICATE_SERVICE_NAME) {
            why += "; remove it first (--remove-service " + std::string(name) + ")";
        }
        return false;
    }
    const auto undo = [&service] { DeleteService(service.Get()); };

    const std::wstring description =
        L"Runs the relay timer project " + file.wstring() + L" on the relay board.";
    if (!Configure(service.Get(), description, warnings, why) ||
        !RegisterEventSource(program, why)) {
        undo();
        return false;
    }
    std::vector<std::filesystem::path> files = {file};
    for (const std::filesystem::path& other : readable) {
        if (std::filesystem::exists(other, error)) files.push_back(other);
    }
    for (const std::filesystem::path& each : files) {
        if (!GrantRead(account, each, warnings, why)) {
            undo();
            return false;
        }
    }
    return true;
}

bool RemoveService(std::string_view name, std::string& why, std::vector<std::string>* warnings) {
    if (!CheckServiceName(name, why)) return false;
    ScHandle manager;
    if (!OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE, manager, why)) return false;
    const std::wstring serviceName = ServiceName(name);
    ScHandle service(OpenServiceW(manager.Get(), serviceName.c_str(),
                                  SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) {
        const DWORD code = GetLastError();
        why =
            code == ERROR_SERVICE_DOES_NOT_EXIST
                ? "no service " + Narrow(serviceName) + " is installed"
                : "the service " + Narrow(serviceName) + " could not be opened: " + ErrorText(code);
        return false;
    }
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service.Get(), &status)) {
        why = "the service " + Narrow(serviceName) +
              " could not be asked for its state: " + ErrorText(GetLastError());
        return false;
    }
    if (status.dwCurrentState != SERVICE_STOPPED) {
        if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status) &&
            GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
            why = "the service " + Narrow(serviceName) +
                  " could not be stopped: " + ErrorText(GetLastError()) + "; it was not removed";
            return false;
        }
        // Its relays go off before STOPPED; it is deleted only after that.
        const auto deadline = std::chrono::steady_clock::now() + kRemoveStopWait;
        while (QueryServiceStatus(service.Get(), &status) &&
               status.dwCurrentState != SERVICE_STOPPED &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
        }
        if (status.dwCurrentState != SERVICE_STOPPED) {
            why = "the service " + Narrow(serviceName) + " did not stop within " +
                  std::to_string(kRemoveStopWait.count()) + " s; it was not removed";
            return false;
        }
    }
    // Its last stop, now or before, failed.
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR && warnings != nullptr) {
        warnings->push_back("the service " + Narrow(serviceName) + " stopped with exit status " +
                            std::to_string(status.dwServiceSpecificExitCode) +
                            (status.dwServiceSpecificExitCode == kExitRelaysOn
                                 ? ": its relays may still be on"
                                 : ""));
    }
    if (!DeleteService(service.Get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
        why = "the service " + Narrow(serviceName) +
              " could not be removed: " + ErrorText(GetLastError());
        return false;
    }
    if (!OtherServicesRegistered(manager.Get(), serviceName)) {
        const LSTATUS removed = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKey);
        if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND && warnings != nullptr) {
            warnings->push_back("the event log's source tav4100-run could not be removed: " +
                                ErrorText(static_cast<DWORD>(removed)));
        }
    }
    return true;
}

// The state the SCM's threads share with the body: the handler runs in the
// dispatcher's thread, the body in the service's.
class ServiceSession::State {
public:
    State() {
        stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        reload = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~State() {
        if (stop != nullptr) CloseHandle(stop);
        if (reload != nullptr) CloseHandle(reload);
    }

    // One report to the SCM; pending states count their checkpoint up.
    void Report(DWORD state, DWORD accepted, DWORD waitHint, DWORD exitCode = NO_ERROR,
                DWORD specific = 0) {
        const std::lock_guard lock(mutex);
        if (stoppedReported || handle == nullptr) return;
        const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = state;
        status.dwControlsAccepted = accepted;
        status.dwWin32ExitCode = exitCode;
        status.dwServiceSpecificExitCode = specific;
        status.dwCheckPoint = pending ? ++checkPoint : 0;
        status.dwWaitHint = waitHint;
        if (state == SERVICE_STOPPED) stoppedReported = true;
        if (!SetServiceStatus(handle, &status)) ++dropped;
    }

    void AskStop(DWORD control) {
        stopControl = control;
        if (stopAsked.exchange(true)) return;
        SetEvent(stop);
        // At once, before the body has seen the event: the SCM knows the
        // stop is under way.
        Report(SERVICE_STOP_PENDING, 0, kStopWaitHint);
    }

    std::wstring name;
    SERVICE_STATUS_HANDLE handle = nullptr;
    std::mutex mutex;
    SERVICE_STATUS status = {};
    DWORD checkPoint = 0;
    bool stoppedReported = false;
    bool running = false;
    std::uint64_t dropped = 0;
    HANDLE stop = nullptr;
    HANDLE reload = nullptr;
    std::atomic<DWORD> stopControl{0};
    std::atomic<bool> stopAsked{false};
    const std::function<int(ServiceSession&)>* body = nullptr;
    int exitStatus = -1;
    std::string why;
};

// The SCM's entry points; they find the one service of this process here.
class ServiceRun {
public:
    static inline ServiceSession::State* current = nullptr;

    static DWORD WINAPI Handler(DWORD control, DWORD, void*, void* context) {
        auto* state = static_cast<ServiceSession::State*>(context);
        switch (control) {
            case SERVICE_CONTROL_STOP:
            case SERVICE_CONTROL_PRESHUTDOWN:
                state->AskStop(control);
                return NO_ERROR;
            case SERVICE_CONTROL_PARAMCHANGE:
                SetEvent(state->reload);
                return NO_ERROR;
            case SERVICE_CONTROL_INTERROGATE:
                return NO_ERROR;
            default:
                return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }

    static void WINAPI Main(DWORD argc, wchar_t** argv) {
        ServiceSession::State& state = *current;
        // An own-process service is told its name by the SCM.
        const wchar_t* name = argc > 0 && argv[0] != nullptr ? argv[0] : state.name.c_str();
        state.handle = RegisterServiceCtrlHandlerExW(name, Handler, &state);
        if (state.handle == nullptr) {
            state.why = "the service's control handler could not be registered: " +
                        ErrorText(GetLastError());
            state.exitStatus = kExitSystem;
            return;
        }
        if (state.stop == nullptr || state.reload == nullptr) {
            state.why = "the service's events could not be made";
            state.exitStatus = kExitSystem;
            state.Report(SERVICE_STOPPED, 0, 0, ERROR_SERVICE_SPECIFIC_ERROR, kExitSystem);
            return;
        }
        // A stop may come while the service starts.
        state.Report(SERVICE_START_PENDING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN,
                     kStartWaitHint);
        ServiceSession session(state);
        const int exitStatus = (*state.body)(session);
        state.exitStatus = exitStatus;
        if (!state.stopAsked && RestartsAfter(exitStatus)) {
            // Ended on its own, with a failure worth another try: the process
            // ends without STOPPED, which the SCM's recovery counts as a
            // crash (the failure actions apply to crashes only).
            ExitProcess(static_cast<UINT>(exitStatus));
        }
        session.Stopped(exitStatus);
    }
};

ServiceSession::ServiceSession(State& state) : state_(state) {}
ServiceSession::~ServiceSession() = default;

void ServiceSession::Ready(std::string_view) {
    if (state_.stopAsked) return;
    state_.running = true;
    state_.Report(SERVICE_RUNNING,
                  SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE, 0);
}

void ServiceSession::Status(std::string_view) {}

void ServiceSession::Stopping(std::string_view) {
    // A stop the body makes on its own stays RUNNING until its end: the end
    // is STOPPED, or the end of the process that the recovery counts as a
    // crash, not a stop that was asked for.
    if (!state_.stopAsked) return;
    state_.Report(SERVICE_STOP_PENDING, 0, kStopWaitHint);
}

void ServiceSession::Tick(std::chrono::steady_clock::time_point) {}

std::uint64_t ServiceSession::Dropped() const {
    const std::lock_guard lock(state_.mutex);
    return state_.dropped;
}

void* ServiceSession::StopEvent() const {
    return state_.stop;
}
void* ServiceSession::ReloadEvent() const {
    return state_.reload;
}
bool ServiceSession::StopAsked() const {
    return state_.stopAsked;
}

std::string ServiceSession::StopReason() const {
    if (!state_.stopAsked) return {};
    return state_.stopControl == SERVICE_CONTROL_PRESHUTDOWN ? "SERVICE_CONTROL_PRESHUTDOWN"
                                                             : "SERVICE_CONTROL_STOP";
}

void ServiceSession::Stopped(int exitStatus) {
    if (exitStatus == kExitOk) {
        state_.Report(SERVICE_STOPPED, 0, 0);
    } else {
        state_.Report(SERVICE_STOPPED, 0, 0, ERROR_SERVICE_SPECIFIC_ERROR,
                      static_cast<DWORD>(exitStatus));
    }
}

int RunService(std::string_view name, const std::function<int(ServiceSession&)>& body,
               std::string& why) {
    if (!CheckServiceName(name, why)) return -1;
    ServiceSession::State state;
    state.name = ServiceName(name);
    state.body = &body;
    ServiceRun::current = &state;
    SERVICE_TABLE_ENTRYW table[] = {{state.name.data(), ServiceRun::Main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD code = GetLastError();
        ServiceRun::current = nullptr;
        why = "--service runs only under the service control manager (" + ErrorText(code) +
              "); start it with \"sc start " + Narrow(state.name) +
              "\", or run the project without --service";
        return -1;
    }
    ServiceRun::current = nullptr;
    if (state.exitStatus < 0 || !state.why.empty()) {
        why = state.why;
        return state.exitStatus < 0 ? kExitSystem : state.exitStatus;
    }
    return state.exitStatus;
}

bool ReloadService(std::string_view name, std::string& why) {
    if (!CheckServiceName(name, why)) return false;
    ScHandle manager;
    if (!OpenManager(SC_MANAGER_CONNECT, manager, why)) return false;
    const std::wstring serviceName = ServiceName(name);
    // The parameter-change control asks for the right to pause and continue.
    ScHandle service(OpenServiceW(manager.Get(), serviceName.c_str(), SERVICE_PAUSE_CONTINUE));
    if (!service) {
        const DWORD code = GetLastError();
        why =
            code == ERROR_SERVICE_DOES_NOT_EXIST
                ? "no service " + Narrow(serviceName) + " is installed"
                : "the service " + Narrow(serviceName) + " could not be opened: " + ErrorText(code);
        return false;
    }
    SERVICE_STATUS status = {};
    if (!ControlService(service.Get(), SERVICE_CONTROL_PARAMCHANGE, &status)) {
        const DWORD code = GetLastError();
        why = code == ERROR_SERVICE_NOT_ACTIVE
                  ? "the service " + Narrow(serviceName) + " is not running"
                  : "the service " + Narrow(serviceName) +
                        " did not take the reload: " + ErrorText(code);
        return false;
    }
    return true;
}

}  // namespace tav::run
