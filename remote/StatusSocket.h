#pragma once
// The status socket: a unix stream socket in the instance's runtime folder
// that answers one request line per connection ("status", "relay 3 on",
// "all off") to the instance's own user, root and the members of the group
// tav4100, checked by the peer's credentials. The server never blocks: it is
// served from the caller's poll loop, and a client that says nothing or sends
// garbage is dropped without holding anything up. No other account can fill
// the log or the slots: refusals are summed per user and minute, each user
// has a few slots at most, and some are kept for the instance's own user and
// root. The client believes an answer only from the instance's user or root.

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/UniqueFd.h"
#include "remote/StatusRequest.h"

namespace tav::remote {

// The group whose members may use any instance's status socket.
inline constexpr char kStatusGroup[] = "tav4100";
inline constexpr char kSocketName[] = "status.sock";

// Where an instance's socket lives, from the environment's folders: the
// service's runtime folder (RUNTIME_DIRECTORY), else the user's
// (XDG_RUNTIME_DIR/tav4100-run/NAME), else /tmp/tav4100-UID/run/NAME.
struct Folders {
    std::string runtimeDirectory;  // $RUNTIME_DIRECTORY, may be empty
    std::string xdgRuntimeDir;     // $XDG_RUNTIME_DIR, may be empty
    uid_t uid = 0;
    static Folders FromEnvironment();
};
std::filesystem::path ServerSocketPath(std::string_view name, const Folders& folders);
// Where a client looks, in order: the service's /run/tav4100-run/NAME first,
// then the user's folders.
std::vector<std::filesystem::path> ClientSocketPaths(std::string_view name, const Folders& folders);

// Whether a peer may talk to the server: the same uid, root, or a member
// (primary or supplementary) of `allowedGroup` when that is set.
bool PeerAllowed(uid_t self, uid_t peerUid, gid_t peerGid, const std::vector<gid_t>& peerGroups,
                 std::optional<gid_t> allowedGroup);

// Whether a client believes the server at the other end of a status socket:
// it runs as root or as `instanceUid`, the user the instance runs as (the
// client's own for the user's folders, the owner systemd gave the service's
// folder for the service's).
bool ServerTrusted(uid_t serverUid, uid_t instanceUid);

class StatusServer : public StatusServerRules {
public:

    StatusServer(Handler handler, Log log);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Makes the folder (0755) and binds the socket (0666: the peer check
    // decides); false with the reason.
    bool Open(const std::filesystem::path& path, std::string& why);
    const std::filesystem::path& Path() const { return path_; }
    // The group whose members are served besides the instance's user and
    // root (Open takes the group tav4100 when there is one; nullopt: none).
    void AllowGroup(std::optional<gid_t> group) { group_ = group; }

    // The descriptors to poll, appended to `fds`; Serve takes the same slice
    // back after poll returned.
    void AddTo(std::vector<pollfd>& fds) const;
    void Serve(const pollfd* fds, std::size_t count,
               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    struct Client {
        UniqueFd fd;
        std::chrono::steady_clock::time_point deadline;
        std::string request;
        uid_t uid = 0;
    };
    // The refusals of one user since its line was logged.
    struct Refused {
        uid_t uid = 0;
        std::chrono::steady_clock::time_point since;
        std::size_t more = 0;
    };
    void Accept(std::chrono::steady_clock::time_point now);
    void Refuse(uid_t uid, pid_t pid, std::chrono::steady_clock::time_point now);
    void SumRefusals(std::chrono::steady_clock::time_point now, bool all);
    bool SlotFree(uid_t uid) const;
    void Read(Client& client);
    static void Answer(Client& client, const std::string& text);

    Handler handler_;
    Log log_;
    UniqueFd listenFd_;
    std::filesystem::path path_;
    std::optional<gid_t> group_;
    std::vector<Client> clients_;
    std::vector<Refused> refused_;
};

// Sends `request` to the instance `name` and writes its answer to `out`;
// returns 0 when it answered and took the request, 1 when it refused or no
// instance of that name answers (the reason on `err`).
int AskInstance(std::string_view name, const std::string& request, std::ostream& out,
                std::ostream& err, const Folders& folders = Folders::FromEnvironment());

}  // namespace tav::remote
