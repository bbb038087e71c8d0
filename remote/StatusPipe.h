#pragma once
// The status pipe: Windows' named pipe \\.\pipe\tav4100-run\NAME, which
// answers one request line per connection ("status", "relay 3 on", "all off")
// as the status socket does on Linux. Its security descriptor admits the
// instance's own account, the Administrators and the members of the local
// group tav4100, and no one else; Windows refuses every other account when it
// opens the pipe, before the server sees it. No other account can create an
// instance of the pipe beside the server's, and a program that made the name
// first is found and named, never served beside.
//
// The server never blocks: its pipe instances use overlapped I/O that share
// one event, the caller waits on that event with its own (the tick's timer,
// the service's controls) and calls Serve in its own thread, which runs the
// handler. A client that says nothing or sends garbage is dropped without
// holding anything up; each account other than the instance's own, the
// Administrators and LocalSystem has a few slots at most, and some are kept
// for those; refusals the server makes itself are summed per account and
// minute in the log. The client sends its request only to a server that runs
// as the client's own account, as LocalSystem, or as the account the service
// manager runs the instance's service under, and lets the server identify it,
// never act in its name.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/StatusRequest.h"

namespace tav::remote {

// The local group whose members may use any instance's status pipe.
inline constexpr wchar_t kStatusPipeGroup[] = L"tav4100";

// \\.\pipe\tav4100-run\NAME
std::wstring PipeName(std::string_view name);

// The security descriptor (SDDL) of an instance's pipe that runs as the
// account `selfSid`: the instance's account may do everything, which making
// further instances needs; the Administrators and the group `groupSid` (when
// there is one) may read and write, and no more (never FILE_CREATE_PIPE_INSTANCE,
// so none of them can serve the name beside the instance); no one else has an
// entry. Owner and primary group are the instance's account.
std::wstring PipeSecurity(std::wstring_view selfSid, const std::optional<std::wstring>& groupSid);

// The SID (string form) of the local group `name`, nullopt when there is no
// local group of that name (a user, a well-known or domain account of that
// name is no local group).
std::optional<std::wstring> LocalGroupSid(std::wstring_view name);

// Whether a client believes the server at the other end of the pipe. Its
// account (`server`, from the server process's token; nullopt when the token
// cannot be read, as for LocalSystem's processes seen by a user) must be the
// client's own account (`client`), LocalSystem, or `service`: the account the
// service manager runs an instance's service under in that very process
// (nullopt when the process is no such service). Without a readable token the
// service manager's word stands for the account.
bool ServerTrusted(const std::optional<std::wstring>& server, std::wstring_view client,
                   const std::optional<std::wstring>& service);

// A connection that holds a slot: its account, and whether it may take the
// slots kept for the instance's own account, the Administrators and
// LocalSystem.
struct SlotHolder {
    std::wstring account;
    bool kept = false;
};

class StatusServer : public StatusServerRules {
public:

    StatusServer(Handler handler, Log log);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // The local group whose members are served besides the instance's account
    // and the Administrators, looked up when Open makes the pipe (tav4100
    // unless set before).
    void AllowGroup(std::wstring name);
    // Makes the pipe with its security descriptor; false with the reason (a
    // program, or another copy, that holds the name already is named by its
    // process id).
    bool Open(std::string_view name, std::string& why);
    // A Windows event (HANDLE), set while a connection or a request waits for
    // Serve. Wait on it, and call Serve after every wait, whatever ended it:
    // Serve also drops clients whose patience has run out.
    void* WaitHandle() const;
    // Accepts, reads and answers in the caller's thread, through the handler;
    // never waits.
    void Serve(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // Whether `who` may take a slot beside the connections `held`.
    static bool SlotFree(const std::vector<SlotHolder>& held, const SlotHolder& who);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sends `request` to the instance `name` and writes its answer to `out`;
// returns 0 when it answered and took the request, 1 when it refused, no
// instance of that name answers, or the server is not believed (the reason on
// `err`).
int AskInstance(std::string_view name, const std::string& request, std::ostream& out,
                std::ostream& err);

}  // namespace tav::remote
