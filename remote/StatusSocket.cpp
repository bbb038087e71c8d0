#include "remote/StatusSocket.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "remote/StatusRequest.h"

namespace tav::remote {

namespace fs = std::filesystem;

namespace {

bool FillAddress(const fs::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

std::vector<gid_t> PeerGroups(int fd) {
    std::vector<gid_t> groups(64);
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) {
        if (errno != ERANGE) return {};
        groups.resize(size / sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) return {};
    }
    groups.resize(size / sizeof(gid_t));
    return groups;
}

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The user the instance behind `path` runs as: for the service's folder the
// owner systemd gave /run/tav4100-run/NAME (only root may make folders in
// /run/tav4100-run), for the user's folders the client's own user.
std::optional<uid_t> InstanceUid(const fs::path& path, const Folders& folders) {
    const fs::path folder = path.parent_path();
    if (folder.parent_path() != fs::path("/run/tav4100-run")) return folders.uid;
    struct stat top = {};
    struct stat own = {};
    if (::lstat(folder.parent_path().c_str(), &top) != 0 || top.st_uid != 0 ||
        (top.st_mode & (S_IWGRP | S_IWOTH)) != 0 || ::lstat(folder.c_str(), &own) != 0 ||
        !S_ISDIR(own.st_mode)) {
        return std::nullopt;
    }
    return own.st_uid;
}

}  // namespace

Folders Folders::FromEnvironment() {
    Folders f;
    if (const char* v = std::getenv("RUNTIME_DIRECTORY")) f.runtimeDirectory = v;
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) f.xdgRuntimeDir = v;
    f.uid = geteuid();
    return f;
}

fs::path ServerSocketPath(std::string_view name, const Folders& f) {
    if (!f.runtimeDirectory.empty()) {
        // systemd may give several folders, separated by colons: the first.
        const std::string first = f.runtimeDirectory.substr(0, f.runtimeDirectory.find(':'));
        return fs::path(first) / kSocketName;
    }
    if (!f.xdgRuntimeDir.empty()) {
        return fs::path(f.xdgRuntimeDir) / "tav4100-run" / std::string(name) / kSocketName;
    }
    return fs::path("/tmp") / ("tav4100-" + std::to_string(f.uid)) / "run" / std::string(name) /
           kSocketName;
}

std::vector<fs::path> ClientSocketPaths(std::string_view name, const Folders& f) {
    std::vector<fs::path> paths = {fs::path("/run/tav4100-run") / std::string(name) / kSocketName};
    if (!f.xdgRuntimeDir.empty()) {
        paths.push_back(fs::path(f.xdgRuntimeDir) / "tav4100-run" / std::string(name) /
                        kSocketName);
    }
    paths.push_back(fs::path("/tmp") / ("tav4100-" + std::to_string(f.uid)) / "run" /
                    std::string(name) / kSocketName);
    return paths;
}

bool ServerTrusted(uid_t serverUid, uid_t instanceUid) {
    return serverUid == 0 || serverUid == instanceUid;
}

bool PeerAllowed(uid_t self, uid_t peerUid, gid_t peerGid, const std::vector<gid_t>& peerGroups,
                 std::optional<gid_t> allowedGroup) {
    if (peerUid == self || peerUid == 0) return true;
    if (!allowedGroup) return false;
    return peerGid == *allowedGroup ||
           std::find(peerGroups.begin(), peerGroups.end(), *allowedGroup) != peerGroups.end();
}

StatusServer::StatusServer(Handler handler, Log log)
    : handler_(std::move(handler)), log_(std::move(log)) {}

StatusServer::~StatusServer() {
    SumRefusals(std::chrono::steady_clock::now(), true);
    clients_.clear();
    if (listenFd_.Valid()) {
        listenFd_.Reset();
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
}

bool StatusServer::Open(const fs::path& path, std::string& why) {
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        why = "the status socket's path " + path.string() + " is too long";
        return false;
    }
    std::error_code error;
    const fs::path folder = path.parent_path();
    // A folder the runner may not look into (another user's, mode 700) is a
    // reason, never an exception.
    const bool there = fs::is_directory(folder, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        why = "cannot use the folder " + folder.string() + ": " + error.message();
        return false;
    }
    if (!there) {
        // Made by the runner (the service's runtime folder comes from systemd).
        error.clear();
        fs::create_directories(folder, error);
        if (error) {
            why = "cannot make the folder " + folder.string() + ": " + error.message();
            return false;
        }
        ::chmod(folder.c_str(), 0755);
    }
    listenFd_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listenFd_.Valid()) {
        why = std::string("cannot make the status socket: ") + std::strerror(errno);
        return false;
    }
    // The one-copy guard holds: a socket left there is a dead copy's.
    ::unlink(path.c_str());
    if (::bind(listenFd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(listenFd_.Get(), 16) != 0) {
        why = "cannot open the status socket " + path.string() + ": " + std::strerror(errno);
        listenFd_.Reset();
        return false;
    }
    path_ = path;
    if (const group* g = ::getgrnam(kStatusGroup)) group_ = g->gr_gid;
    return true;
}

void StatusServer::AddTo(std::vector<pollfd>& fds) const {
    if (!listenFd_.Valid()) return;
    fds.push_back({listenFd_.Get(), POLLIN, 0});
    for (const Client& c : clients_) fds.push_back({c.fd.Get(), POLLIN, 0});
}

void StatusServer::Serve(const pollfd* fds, std::size_t count,
                         std::chrono::steady_clock::time_point now) {
    if (!listenFd_.Valid() || count == 0) return;
    for (std::size_t i = 1; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        for (Client& c : clients_) {
            if (c.fd.Get() == fds[i].fd) Read(c);
        }
    }
    if (fds[0].revents & POLLIN) Accept(now);
    for (Client& c : clients_) {
        if (c.fd.Valid() && now >= c.deadline) {
            // Said nothing whole in time: dropped.
            Answer(c, NoRequestAnswer(kClientPatience));
        }
    }
    std::erase_if(clients_, [](const Client& c) { return !c.fd.Valid(); });
    SumRefusals(now, false);
}

void StatusServer::Refuse(uid_t uid, pid_t pid, std::chrono::steady_clock::time_point now) {
    for (Refused& r : refused_) {
        if (r.uid == uid) {
            ++r.more;
            return;
        }
    }
    // The first of a minute is logged at once, the rest summed.
    refused_.push_back({uid, now, 0});
    if (log_) {
        log_("status socket: refused user " + std::to_string(uid) + " (pid " + std::to_string(pid) +
             "); further refusals of this user are summed each minute");
    }
}

void StatusServer::SumRefusals(std::chrono::steady_clock::time_point now, bool all) {
    std::erase_if(refused_, [&](const Refused& r) {
        if (!all && now - r.since < kRefusalSummary) return false;
        if (r.more != 0 && log_) {
            log_("status socket: refused user " + std::to_string(r.uid) + " " +
                 std::to_string(r.more) + " more times in the last minute");
        }
        return true;
    });
}

bool StatusServer::SlotFree(uid_t uid) const {
    if (clients_.size() >= kMaxClients) return false;
    if (uid == ::geteuid() || uid == 0) return true;
    // Another user: a few slots of its own, and never the ones kept.
    std::size_t others = 0;
    std::size_t same = 0;
    for (const Client& c : clients_) {
        if (c.uid != ::geteuid() && c.uid != 0) ++others;
        if (c.uid == uid) ++same;
    }
    return others < kMaxClients - kKeptForOwner && same < kMaxClientsPerUser;
}

void StatusServer::Accept(std::chrono::steady_clock::time_point now) {
    // A few at a time, so a crowd of connections never keeps the loop here.
    for (int round = 0; round < 8; ++round) {
        const int fd = ::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred peer = {};
        socklen_t size = sizeof peer;
        Client client{UniqueFd(fd), now + kClientPatience, {}, 0};
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
            Answer(client, "refused: the peer's credentials cannot be read\n");
            continue;
        }
        client.uid = peer.uid;
        if (!PeerAllowed(::geteuid(), peer.uid, peer.gid, PeerGroups(fd), group_)) {
            Refuse(peer.uid, peer.pid, now);
            Answer(client, "refused: user " + std::to_string(peer.uid) +
                               " is neither this instance's user nor in the group " + kStatusGroup +
                               "\n");
            continue;
        }
        if (!SlotFree(peer.uid)) {
            Answer(client, kBusyAnswer);
            continue;
        }
        clients_.push_back(std::move(client));
    }
}

void StatusServer::Read(Client& client) {
    char buffer[512];
    const ssize_t n = ::recv(client.fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        client.fd.Reset();
        return;
    }
    client.request.append(buffer, static_cast<std::size_t>(n));
    const RequestRead read = ReadRequest(client.request);
    if (read.state == RequestRead::State::More) return;
    Answer(client, read.state == RequestRead::State::Line ? handler_(read.text) : read.text);
}

void StatusServer::Answer(Client& client, const std::string& text) {
    WriteAll(client.fd.Get(), text);
    client.fd.Reset();
}

int AskInstance(std::string_view name, const std::string& request, std::ostream& out,
                std::ostream& err, const Folders& folders) {
    std::string tried;
    for (const fs::path& path : ClientSocketPaths(name, folders)) {
        sockaddr_un address;
        if (!FillAddress(path, address)) {
            tried += "\n  " + path.string() + ": the path is too long for a socket";
            continue;
        }
        const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.Valid()) break;
        const int fd = socket.Get();
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int saved = errno;
            tried += "\n  " + path.string() + ": " + std::strerror(saved);
            continue;
        }
        // The answer counts only from the instance itself: a socket another
        // user put in a folder it may write is not believed.
        ucred server = {};
        socklen_t credSize = sizeof server;
        const std::optional<uid_t> instance = InstanceUid(path, folders);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &credSize) != 0 ||
            !ServerTrusted(server.uid, instance.value_or(0))) {
            err << "tav4100-run: the status socket " << path.string()
                << " is served by a program that runs as user " << server.uid
                << ", not as this instance's user"
                << (instance ? " (" + std::to_string(*instance) + ")" : std::string()) +
                       " or root; "
                << "its answer is not taken\n";
            return 1;
        }
        const timeval patience{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        const std::string line = request + "\n";
        std::string answer;
        // A refusal may come before the request has gone: read it either way.
        [[maybe_unused]] const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        if (answer.empty()) {
            err << "tav4100-run: the instance " << name << " at " << path.string()
                << " gave no answer\n";
            return 1;
        }
        const bool taken = AnswerTaken(answer);
        (taken ? out : err) << answer;
        return taken ? 0 : 1;
    }
    err << "tav4100-run: no instance " << name << " runs (no status socket answers):" << tried
        << '\n';
    return 1;
}

}  // namespace tav::remote
