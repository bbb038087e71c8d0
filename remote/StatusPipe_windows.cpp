#include "remote/StatusPipe.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <limits>
#include <ostream>

#include "base/WindowsError.h"
#include "remote/StatusRequest.h"

namespace tav::remote {

namespace {

constexpr wchar_t kLocalSystem[] = L"S-1-5-18";
// What a client needs, and all that the Administrators and the group get:
// read and write, never FILE_CREATE_PIPE_INSTANCE (FILE_APPEND_DATA, part of
// FILE_GENERIC_WRITE), which would let them serve the name themselves.
constexpr DWORD kClientAccess = FILE_GENERIC_READ | FILE_WRITE_DATA;
constexpr DWORD kBufferSize = 64 * 1024;
constexpr DWORD kClientWaitMs = 5000;

std::wstring Widen(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
    return narrow;
}

std::optional<std::wstring> SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return std::nullopt;
    std::wstring result(text);
    LocalFree(text);
    return result;
}

std::optional<std::wstring> TokenAccount(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return std::nullopt;
    }
    return SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

// The account a process runs as, when its token may be read.
std::optional<std::wstring> ProcessAccount(DWORD pid) {
    const HANDLE process = pid == GetCurrentProcessId()
                               ? GetCurrentProcess()
                               : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    HANDLE token = nullptr;
    std::optional<std::wstring> account;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        account = TokenAccount(token);
        CloseHandle(token);
    }
    if (process != GetCurrentProcess()) CloseHandle(process);
    return account;
}

// The SID of an account the service manager names ("LocalSystem",
// "NT AUTHORITY\LocalService", "NT SERVICE\name", ".\user").
std::optional<std::wstring> AccountSid(std::wstring name) {
    if (name.empty() || _wcsicmp(name.c_str(), L"LocalSystem") == 0) return kLocalSystem;
    if (name.starts_with(L".\\")) {
        wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        if (GetComputerNameW(computer, &size)) name = computer + name.substr(1);
    }
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use;
    LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) return std::nullopt;
    std::vector<BYTE> sid(sidSize);
    std::wstring domain(domainSize, L'\0');
    if (!LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(), &domainSize,
                            &use)) {
        return std::nullopt;
    }
    return SidText(sid.data());
}

bool IsRunnerImage(std::wstring path) {
    std::transform(path.begin(), path.end(), path.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return path.find(L"tav4100-run.exe") != std::wstring::npos;
}

// The account of the runner's service that the service manager runs in
// process `pid`, when there is one.
std::optional<std::wstring> ServiceAccount(DWORD pid) {
    const SC_HANDLE manager =
        OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    if (manager == nullptr) return std::nullopt;
    std::optional<std::wstring> account;
    DWORD needed = 0;
    DWORD count = 0;
    DWORD resume = 0;
    std::vector<BYTE> buffer(64 * 1024);
    for (;;) {
        const BOOL done = EnumServicesStatusExW(
            manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
            static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
        if (!done && GetLastError() != ERROR_MORE_DATA) break;
        const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count && !account; ++i) {
            if (services[i].ServiceStatusProcess.dwProcessId != pid) continue;
            const SC_HANDLE service =
                OpenServiceW(manager, services[i].lpServiceName, SERVICE_QUERY_CONFIG);
            if (service == nullptr) continue;
            DWORD size = 0;
            QueryServiceConfigW(service, nullptr, 0, &size);
            std::vector<BYTE> config(std::max<DWORD>(size, sizeof(QUERY_SERVICE_CONFIGW)));
            auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data());
            if (QueryServiceConfigW(service, c, static_cast<DWORD>(config.size()), &size) &&
                c->lpBinaryPathName != nullptr && IsRunnerImage(c->lpBinaryPathName)) {
                account = AccountSid(c->lpServiceStartName != nullptr ? c->lpServiceStartName
                                                                      : L"LocalSystem");
            }
            CloseServiceHandle(service);
        }
        if (done || account) break;
    }
    CloseServiceHandle(manager);
    return account;
}

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

}  // namespace

std::wstring PipeName(std::string_view name) {
    return L"\\\\.\\pipe\\tav4100-run\\" + Widen(name);
}

std::wstring PipeSecurity(std::wstring_view selfSid, const std::optional<std::wstring>& groupSid) {
    wchar_t all[16];
    wchar_t client[16];
    std::swprintf(all, 16, L"0x%lx", static_cast<unsigned long>(FILE_ALL_ACCESS));
    std::swprintf(client, 16, L"0x%lx", static_cast<unsigned long>(kClientAccess));
    const std::wstring self(selfSid);
    // P: protected, nothing is inherited.
    std::wstring sddl = L"O:" + self + L"G:" + self + L"D:P(A;;" + all + L";;;" + self + L")(A;;" +
                        client + L";;;BA)";
    if (groupSid) sddl += L"(A;;" + std::wstring(client) + L";;;" + *groupSid + L")";
    return sddl;
}

std::optional<std::wstring> LocalGroupSid(std::wstring_view name) {
    if (name.empty()) return std::nullopt;
    std::wstring account(name);
    // A plain name is looked up on this computer only, never in a domain.
    if (account.find(L'\\') == std::wstring::npos) {
        wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        if (!GetComputerNameW(computer, &size)) return std::nullopt;
        account = std::wstring(computer) + L"\\" + account;
    }
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use;
    LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) return std::nullopt;
    std::vector<BYTE> sid(sidSize);
    std::wstring domain(domainSize, L'\0');
    if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(),
                            &domainSize, &use) ||
        use != SidTypeAlias) {
        return std::nullopt;
    }
    return SidText(sid.data());
}

bool ServerTrusted(const std::optional<std::wstring>& server, std::wstring_view client,
                   const std::optional<std::wstring>& service) {
    const std::optional<std::wstring>& account = server ? server : service;
    if (!account || account->empty()) return false;
    return *account == client || *account == kLocalSystem || (service && *account == *service);
}

bool StatusServer::SlotFree(const std::vector<SlotHolder>& held, const SlotHolder& who) {
    if (held.size() >= kMaxClients) return false;
    if (who.kept) return true;
    // Another account: a few slots of its own, and never the ones kept.
    const auto others =
        std::count_if(held.begin(), held.end(), [](const SlotHolder& h) { return !h.kept; });
    const auto same = std::count_if(held.begin(), held.end(), [&](const SlotHolder& h) {
        return !h.kept && h.account == who.account;
    });
    return static_cast<std::size_t>(others) < kMaxClients - kKeptForOwner &&
           static_cast<std::size_t>(same) < kMaxClientsPerUser;
}

struct StatusServer::Impl {
    struct Client {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        OVERLAPPED io = {};
        bool pending = false;    // an overlapped read or write is under way
        bool readLater = false;  // read again at the next Serve
        bool writing = false;    // the answer is going out
        char buffer[512];
        std::string request;
        std::string answer;
        std::size_t written = 0;
        ULONG pid = 0;
        std::chrono::steady_clock::time_point deadline;
        SlotHolder holder;
    };
    // The refusals of one account since its line was logged.
    struct Refused {
        std::wstring account;
        std::chrono::steady_clock::time_point since;
        std::size_t more = 0;
    };
    enum class Listening { None, Pending, Connected };

    Handler handler;
    Log log;
    std::wstring groupName = kStatusPipeGroup;
    std::wstring name;
    std::wstring self;
    std::unique_ptr<void, LocalFreer> security;
    std::vector<BYTE> administrators = std::vector<BYTE>(SECURITY_MAX_SID_SIZE);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE listening = INVALID_HANDLE_VALUE;
    OVERLAPPED listenIo = {};
    Listening listenState = Listening::None;
    bool instanceFailed = false;  // making a new instance failed, and that was logged
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<Refused> refused;

    ~Impl() {
        SumRefusals(std::chrono::steady_clock::now(), true);
        for (auto& c : clients) Close(*c);
        StopListening();
        if (event != nullptr) CloseHandle(event);
    }

    HANDLE MakeInstance(bool first) {
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, security.get(), FALSE};
        return CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, &attributes);
    }

    void Listen() {
        for (int round = 0; round < 4; ++round) {
            listenIo = {};
            listenIo.hEvent = event;
            if (ConnectNamedPipe(listening, &listenIo)) {
                listenState = Listening::Connected;
                return;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                listenState = Listening::Pending;
                return;
            }
            if (error == ERROR_PIPE_CONNECTED) {
                // Connected between making the instance and now: no event
                // comes for it, so the caller's wait must end by itself.
                listenState = Listening::Connected;
                SetEvent(event);
                return;
            }
            // ERROR_NO_DATA: a client came and went already.
            if (error != ERROR_NO_DATA || !DisconnectNamedPipe(listening)) break;
        }
        StopListening();
    }

    void StopListening() {
        if (listening == INVALID_HANDLE_VALUE) return;
        if (listenState == Listening::Pending) {
            CancelIoEx(listening, &listenIo);
            DWORD ignored = 0;
            GetOverlappedResult(listening, &listenIo, &ignored, TRUE);
        }
        CloseHandle(listening);
        listening = INVALID_HANDLE_VALUE;
        listenState = Listening::None;
    }

    // Whether a client has connected to the listening instance (made anew
    // when there is none).
    bool Connected() {
        if (listening == INVALID_HANDLE_VALUE) {
            listening = MakeInstance(false);
            if (listening == INVALID_HANDLE_VALUE) return false;
            Listen();
        }
        if (listenState == Listening::Pending) {
            if (!HasOverlappedIoCompleted(&listenIo)) return false;
            DWORD ignored = 0;
            if (!GetOverlappedResult(listening, &listenIo, &ignored, FALSE) &&
                GetLastError() != ERROR_PIPE_CONNECTED) {
                listenState = Listening::None;
                StopListening();
                return false;
            }
            listenState = Listening::Connected;
        }
        return listenState == Listening::Connected;
    }

    // Whether the client may take the kept slots, and its account as far as
    // its process shows it when it connects (Windows identifies a pipe's
    // client only once something was read from it): for the slots alone.
    SlotHolder Holder(ULONG pid) const {
        SlotHolder holder{L"(unknown)", false};
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (process == nullptr) return holder;
        HANDLE token = nullptr;
        if (OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE, &token)) {
            if (const std::optional<std::wstring> account = TokenAccount(token)) {
                holder.account = *account;
            }
            HANDLE identification = nullptr;
            BOOL administrator = FALSE;
            if (DuplicateToken(token, SecurityIdentification, &identification)) {
                if (!CheckTokenMembership(identification, const_cast<BYTE*>(administrators.data()),
                                          &administrator)) {
                    administrator = FALSE;
                }
                CloseHandle(identification);
            }
            holder.kept = holder.account == self || holder.account == kLocalSystem || administrator;
            CloseHandle(token);
        }
        CloseHandle(process);
        return holder;
    }

    // The account of the client that sent the request just read, and whether
    // the pipe's descriptor admits it (the system checked the same when the
    // client opened the pipe). The server identifies the client for a moment
    // and never acts in its name.
    struct Identity {
        std::optional<std::wstring> account;
        bool allowed = false;
    };
    Identity Identify(HANDLE pipe) {
        Identity id;
        if (!ImpersonateNamedPipeClient(pipe)) return id;
        HANDLE token = nullptr;
        const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
        if (!RevertToSelf()) std::abort();  // never go on in the client's name
        if (!opened) return id;
        id.account = TokenAccount(token);
        GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                   FILE_ALL_ACCESS};
        BYTE privileges[256];
        DWORD privilegesSize = sizeof privileges;
        DWORD granted = 0;
        BOOL status = FALSE;
        id.allowed = AccessCheck(security.get(), token, kClientAccess, &mapping,
                                 reinterpret_cast<PRIVILEGE_SET*>(privileges), &privilegesSize,
                                 &granted, &status) &&
                     status;
        CloseHandle(token);
        return id;
    }

    void Accept(HANDLE pipe, std::chrono::steady_clock::time_point now) {
        auto client = std::make_unique<Client>();
        client->pipe = pipe;
        client->deadline = now + kClientPatience;
        GetNamedPipeClientProcessId(pipe, &client->pid);
        client->holder = Holder(client->pid);
        Client& c = *client;
        clients.push_back(std::move(client));
        std::vector<SlotHolder> held;
        for (const auto& other : clients) {
            if (other.get() != &c && other->pipe != INVALID_HANDLE_VALUE && !other->writing) {
                held.push_back(other->holder);
            }
        }
        if (!SlotFree(held, c.holder)) {
            Answer(c, kBusyAnswer, now);
            return;
        }
        Read(c, now);
    }

    // The answer to a whole request line: the handler's, for a client the
    // descriptor admits.
    std::string Request(Client& c, const std::string& line,
                        std::chrono::steady_clock::time_point now) {
        const Identity id = Identify(c.pipe);
        if (!id.account) {
            Refuse(L"(unreadable)", c.pid, now);
            return "refused: the client's account cannot be read\n";
        }
        if (!id.allowed) {
            Refuse(*id.account, c.pid, now);
            return "refused: account " + Narrow(*id.account) +
                   " is neither this instance's account, an administrator nor in the group " +
                   Narrow(groupName) + "\n";
        }
        return handler(line);
    }

    void Refuse(const std::wstring& account, ULONG pid, std::chrono::steady_clock::time_point now) {
        for (Refused& r : refused) {
            if (r.account == account) {
                ++r.more;
                return;
            }
        }
        // The first of a minute is logged at once, the rest summed.
        refused.push_back({account, now, 0});
        if (log) {
            log("status pipe: refused account " + Narrow(account) + " (pid " + std::to_string(pid) +
                "); further refusals of this account are summed each minute");
        }
    }

    void SumRefusals(std::chrono::steady_clock::time_point now, bool all) {
        std::erase_if(refused, [&](const Refused& r) {
            if (!all && now - r.since < kRefusalSummary) return false;
            if (r.more != 0 && log) {
                log("status pipe: refused account " + Narrow(r.account) + " " +
                    std::to_string(r.more) + " more times in the last minute");
            }
            return true;
        });
    }

    // Reads what has come; answers once a whole line, or garbage, is there.
    void Read(Client& c, std::chrono::steady_clock::time_point now) {
        c.readLater = false;
        for (int round = 0; round < 16; ++round) {
            c.io = {};
            c.io.hEvent = event;
            if (!ReadFile(c.pipe, c.buffer, sizeof c.buffer, nullptr, &c.io)) {
                if (GetLastError() == ERROR_IO_PENDING) {
                    c.pending = true;
                } else {
                    Close(c);  // gone
                }
                return;
            }
            if (!Took(c, now)) return;
        }
        // Read at once each time: the rest waits for the next round.
        c.readLater = true;
        SetEvent(event);
    }

    // Takes a finished read; false once the client is answered or gone.
    bool Took(Client& c, std::chrono::steady_clock::time_point now) {
        DWORD n = 0;
        c.pending = false;
        if (!GetOverlappedResult(c.pipe, &c.io, &n, FALSE) && GetLastError() != ERROR_MORE_DATA) {
            Close(c);
            return false;
        }
        c.request.append(c.buffer, n);
        const RequestRead read = ReadRequest(c.request);
        if (read.state == RequestRead::State::More) return true;
        Answer(c, read.state == RequestRead::State::Line ? Request(c, read.text, now) : read.text,
               now);
        return false;
    }

    void Answer(Client& c, std::string text, std::chrono::steady_clock::time_point now) {
        c.writing = true;
        c.answer = std::move(text);
        c.written = 0;
        c.deadline = now + kClientPatience;
        Write(c);
    }

    void Write(Client& c) {
        while (c.written < c.answer.size()) {
            c.io = {};
            c.io.hEvent = event;
            const DWORD size = static_cast<DWORD>(std::min<std::size_t>(
                c.answer.size() - c.written, std::numeric_limits<DWORD>::max()));
            if (!WriteFile(c.pipe, c.answer.data() + c.written, size, nullptr, &c.io)) {
                if (GetLastError() == ERROR_IO_PENDING) {
                    c.pending = true;
                    return;
                }
                break;  // the client has gone
            }
            if (!Wrote(c)) return;
        }
        // All out (or the client gone): what is in the pipe is still read by
        // the client after the close.
        Close(c);
    }

    bool Wrote(Client& c) {
        DWORD n = 0;
        c.pending = false;
        if (!GetOverlappedResult(c.pipe, &c.io, &n, FALSE)) {
            Close(c);
            return false;
        }
        c.written += n;
        return true;
    }

    // Ends the read or write under way; the pipe's own cancellation is done at
    // once, so the wait for it is no wait.
    void Cancel(Client& c) {
        if (!c.pending) return;
        CancelIoEx(c.pipe, &c.io);
        DWORD ignored = 0;
        GetOverlappedResult(c.pipe, &c.io, &ignored, TRUE);
        c.pending = false;
        c.readLater = false;
    }

    void Close(Client& c) {
        if (c.pipe == INVALID_HANDLE_VALUE) return;
        Cancel(c);
        CloseHandle(c.pipe);
        c.pipe = INVALID_HANDLE_VALUE;
    }

    // Why the name cannot be served: who holds it, when that can be found.
    std::string HeldReason() const {
        std::string holder = "another program";
        const HANDLE other = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (other != INVALID_HANDLE_VALUE) {
            ULONG pid = 0;
            if (GetNamedPipeServerProcessId(other, &pid)) holder = "process " + std::to_string(pid);
            CloseHandle(other);
        }
        return "the status pipe " + Narrow(name) + " is held already by " + holder +
               " (another copy of this instance, or a program that took the name first); this "
               "instance does not serve it";
    }
};

StatusServer::StatusServer(Handler handler, Log log) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->log = std::move(log);
}

StatusServer::~StatusServer() = default;

void StatusServer::AllowGroup(std::wstring name) {
    impl_->groupName = std::move(name);
}

bool StatusServer::Open(std::string_view name, std::string& why) {
    Impl& d = *impl_;
    d.name = PipeName(name);
    if (d.event == nullptr) {
        why = "cannot make the status pipe's event: " + WindowsErrorText(GetLastError());
        return false;
    }
    const std::optional<std::wstring> self = ProcessAccount(GetCurrentProcessId());
    DWORD sidSize = static_cast<DWORD>(d.administrators.size());
    if (!self || !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, d.administrators.data(),
                                     &sidSize)) {
        why = "cannot read this process's account: " + WindowsErrorText(GetLastError());
        return false;
    }
    d.self = *self;
    void* descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            PipeSecurity(d.self, LocalGroupSid(d.groupName)).c_str(), SDDL_REVISION_1, &descriptor,
            nullptr)) {
        why = "cannot make the status pipe's security descriptor: " + WindowsErrorText(GetLastError());
        return false;
    }
    d.security.reset(descriptor);
    const HANDLE pipe = d.MakeInstance(true);
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        why = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY
                  ? d.HeldReason()
                  : "cannot make the status pipe " + Narrow(d.name) + ": " + WindowsErrorText(error);
        return false;
    }
    // FILE_FLAG_FIRST_PIPE_INSTANCE refuses a name that is taken; where it is
    // not kept (Wine), an instance beside this one shows it.
    DWORD instances = 0;
    if (!GetNamedPipeHandleStateW(pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0) ||
        instances != 1) {
        CloseHandle(pipe);
        why = d.HeldReason();
        return false;
    }
    d.listening = pipe;
    d.Listen();
    return true;
}

void* StatusServer::WaitHandle() const {
    return impl_->event;
}

void StatusServer::Serve(std::chrono::steady_clock::time_point now) {
    Impl& d = *impl_;
    if (d.name.empty() || !d.security) return;
    // Reset first: whatever finishes from here on sets it again.
    ResetEvent(d.event);
    for (auto& c : d.clients) {
        if (c->pipe == INVALID_HANDLE_VALUE) continue;
        if (c->readLater) {
            d.Read(*c, now);
        } else if (c->pending && HasOverlappedIoCompleted(&c->io)) {
            if (c->writing) {
                if (d.Wrote(*c)) d.Write(*c);
            } else if (d.Took(*c, now)) {
                d.Read(*c, now);
            }
        }
    }
    // A few at a time, so a crowd of connections never keeps the loop here.
    for (int round = 0; round < 8 && d.Connected(); ++round) {
        const HANDLE pipe = d.listening;
        d.listening = INVALID_HANDLE_VALUE;
        d.listenState = Impl::Listening::None;
        d.Accept(pipe, now);
    }
    if (d.listening == INVALID_HANDLE_VALUE) {
        // Clients keep finding an instance to connect to.
        d.listening = d.MakeInstance(false);
        if (d.listening != INVALID_HANDLE_VALUE) {
            d.Listen();
            d.instanceFailed = false;
        } else if (!d.instanceFailed) {
            // Told once, not at every round it goes on failing.
            d.instanceFailed = true;
            if (d.log) {
                d.log("status pipe: cannot make an instance of " + Narrow(d.name) + ": " +
                      WindowsErrorText(GetLastError()) + "; tried again at every round");
            }
        }
    }
    for (auto& c : d.clients) {
        if (c->pipe == INVALID_HANDLE_VALUE || now < c->deadline) continue;
        if (c->writing) {
            d.Close(*c);  // does not read its answer
        } else {
            // Said nothing whole in time: dropped.
            d.Cancel(*c);
            d.Answer(*c, NoRequestAnswer(kClientPatience), now);
        }
    }
    std::erase_if(d.clients, [](const auto& c) { return c->pipe == INVALID_HANDLE_VALUE; });
    d.SumRefusals(now, false);
    // Each read, write or connect begun above cleared the shared event, the
    // signal of another that had finished unseen too: look once more, now
    // that nothing is begun any more.
    bool finished =
        d.listenState == Impl::Listening::Connected ||
        (d.listenState == Impl::Listening::Pending && HasOverlappedIoCompleted(&d.listenIo));
    for (const auto& c : d.clients) {
        finished = finished || c->readLater || (c->pending && HasOverlappedIoCompleted(&c->io));
    }
    if (finished) SetEvent(d.event);
}

namespace {

// One overlapped read or write on the client's end, given up after a while.
bool Transfer(HANDLE pipe, bool write, char* data, DWORD size, DWORD& done, DWORD& error) {
    OVERLAPPED io = {};
    io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (io.hEvent == nullptr) {
        error = GetLastError();
        return false;
    }
    const BOOL started = write ? WriteFile(pipe, data, size, nullptr, &io)
                               : ReadFile(pipe, data, size, nullptr, &io);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        error = GetLastError();
        CloseHandle(io.hEvent);
        return false;
    }
    if (!started && WaitForSingleObject(io.hEvent, kClientWaitMs) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &io);
    }
    done = 0;
    const BOOL ok = GetOverlappedResult(pipe, &io, &done, TRUE);
    error = ok ? 0 : GetLastError();
    CloseHandle(io.hEvent);
    return ok;
}

}  // namespace

int AskInstance(std::string_view name, const std::string& request, std::ostream& out,
                std::ostream& err) {
    const std::wstring pipeName = PipeName(name);
    const std::string shown = Narrow(pipeName);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    // Identification only: a server may read who asks, never act as the asker.
    // A busy pipe (its free instance just taken) is waited for a while.
    const ULONGLONG until = GetTickCount64() + kClientWaitMs;
    for (;;) {
        pipe = CreateFileW(
            pipeName.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        error = GetLastError();
        const ULONGLONG now = GetTickCount64();
        if (error != ERROR_PIPE_BUSY || now >= until) break;
        if (!WaitNamedPipeW(pipeName.c_str(), static_cast<DWORD>(until - now))) Sleep(10);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        if (error == ERROR_FILE_NOT_FOUND) {
            err << "tav4100-run: no instance " << name << " runs (no status pipe answers):\n  "
                << shown << ": " << WindowsErrorText(error) << '\n';
        } else if (error == ERROR_ACCESS_DENIED) {
            err << "tav4100-run: the status pipe " << shown
                << " refuses this account: it admits the instance's account, the Administrators "
                   "and the group "
                << Narrow(kStatusPipeGroup) << " alone (" << WindowsErrorText(error) << ")\n";
        } else {
            err << "tav4100-run: cannot reach the instance " << name << " at " << shown << ": "
                << WindowsErrorText(error) << '\n';
        }
        return 1;
    }
    // The answer counts only from the instance itself: a program of another
    // account that took the name first is not believed.
    ULONG pid = 0;
    const bool known = GetNamedPipeServerProcessId(pipe, &pid);
    const std::optional<std::wstring> server = known ? ProcessAccount(pid) : std::nullopt;
    const std::optional<std::wstring> service = known ? ServiceAccount(pid) : std::nullopt;
    const std::optional<std::wstring> self = ProcessAccount(GetCurrentProcessId());
    if (!known || !self || !ServerTrusted(server, *self, service)) {
        CloseHandle(pipe);
        err << "tav4100-run: the status pipe " << shown << " is served by "
            << (known ? "process " + std::to_string(pid) : std::string("a program"))
            << (server ? " that runs as " + Narrow(*server) : std::string(" of an unknown account"))
            << ", not by this account, LocalSystem or the account of the instance's service; "
               "its answer is not taken\n";
        return 1;
    }
    std::string line = request + "\n";
    DWORD done = 0;
    // A refusal may come before the request has gone: read it either way.
    Transfer(pipe, true, line.data(), static_cast<DWORD>(line.size()), done, error);
    std::string answer;
    char buffer[4096];
    while (Transfer(pipe, false, buffer, sizeof buffer, done, error)) {
        answer.append(buffer, done);
    }
    CloseHandle(pipe);
    if (answer.empty()) {
        err << "tav4100-run: the instance " << name << " at " << shown << " gave no answer"
            << (error != ERROR_BROKEN_PIPE ? " (" + WindowsErrorText(error) + ")" : std::string())
            << '\n';
        return 1;
    }
    const bool taken = AnswerTaken(answer);
    (taken ? out : err) << answer;
    return taken ? 0 : 1;
}

}  // namespace tav::remote
