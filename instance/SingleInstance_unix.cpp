#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "base/UniqueFd.h"
#include "instance/LockFolder.h"
#include "instance/SingleInstance.h"

namespace tav {

namespace {

// How long a name that is bound but not yet listened on is given to become a
// listener: the moment between the two calls of a copy starting right now.
constexpr int kListenAttempts = 20;
constexpr std::chrono::milliseconds kListenPause{10};

enum class Hold { Taken, HeldByAnotherCopy, Unusable };

struct Outcome {
    Hold hold = Hold::Unusable;
    UniqueFd fd;
    std::string problem;
};

std::string ErrorText(int error) {
    return std::strerror(error);
}

// ---- the abstract socket

sockaddr_un SocketAddress(const std::string& name, socklen_t& length) {
    // The leading NUL puts the name in the abstract namespace, outside every
    // file system.
    const std::string abstract =
        std::string(1, '\0') + "tav4100/" + name + "/" + std::to_string(::getuid());
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::size_t size = std::min(abstract.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, abstract.data(), size);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
    return address;
}

// The user id of the socket listening on `address`, as the kernel's socket
// table gives it (sock_diag), without a connection: for a listener whose queue
// is full. Nothing when the table cannot be read (no netlink here) or holds no
// listener of that name.
std::optional<uid_t> ListenerUidFromTable(const sockaddr_un& address, socklen_t length) {
    const std::string_view name(address.sun_path, length - offsetof(sockaddr_un, sun_path));
    UniqueFd table(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!table.Valid()) return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask = {};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    constexpr int kListening = 10;  // TCP_LISTEN, as unix sockets report it
    ask.request.udiag_states = 1u << kListening;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(table.Get(), &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof ask)) {
        return std::nullopt;
    }
    std::optional<uid_t> found;
    alignas(nlmsghdr) char buffer[32 * 1024];
    for (;;) {
        const ssize_t got = ::recv(table.Get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        auto remaining = static_cast<unsigned int>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_DONE) return found;
            if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            const auto* socketInfo = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
            auto attributeBytes =
                static_cast<unsigned int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *socketInfo));
            bool named = false;
            std::optional<uid_t> uid;
            for (auto* attribute =
                     reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(socketInfo) + 1);
                 RTA_OK(attribute, attributeBytes);
                 attribute = RTA_NEXT(attribute, attributeBytes)) {
                const auto* data = static_cast<const char*>(RTA_DATA(attribute));
                const std::size_t size = RTA_PAYLOAD(attribute);
                if (attribute->rta_type == UNIX_DIAG_NAME) {
                    named = std::string_view(data, size) == name;
                } else if (attribute->rta_type == UNIX_DIAG_UID && size >= sizeof(uint32_t)) {
                    uint32_t value = 0;
                    std::memcpy(&value, data, sizeof value);
                    uid = value;
                }
            }
            if (named && uid) found = uid;
        }
    }
}

// The user id of the process listening on `address`, as the system gives it
// for a connection made (SO_PEERCRED), or, when its queue is full, as the
// socket table gives it; nothing when the holder cannot be asked (no one
// listens there), whoever it is.
std::optional<uid_t> ListenerUid(const sockaddr_un& address, socklen_t length) {
    for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
        UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!probe.Valid()) return std::nullopt;
        if (::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            ucred credentials = {};
            socklen_t size = sizeof credentials;
            if (::getsockopt(probe.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
                return std::nullopt;
            }
            return credentials.uid;
        }
        // A full queue of connections says nothing of who listens: anyone may
        // bind the name with no room in its queue and fill it, and every
        // refused copy leaves its connection in a running copy's queue. The
        // kernel's socket table still names the listener's user.
        if (errno == EAGAIN) return ListenerUidFromTable(address, length);
        if (errno != ECONNREFUSED) return std::nullopt;
        std::this_thread::sleep_for(kListenPause);
    }
    return std::nullopt;
}

Outcome TakeSocket(const std::string& name) {
    Outcome outcome;
    socklen_t length = 0;
    const sockaddr_un address = SocketAddress(name, length);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        outcome.problem = "no socket for the single-instance name: " + ErrorText(errno);
        return outcome;
    }
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        // Listening lets a later copy ask who holds the name.
        ::listen(fd.Get(), SOMAXCONN);
        outcome.hold = Hold::Taken;
        outcome.fd = std::move(fd);
        return outcome;
    }
    if (errno != EADDRINUSE) {
        outcome.problem = "the single-instance name cannot be taken: " + ErrorText(errno);
        return outcome;
    }
    // Only a holder the system names as this very user is a running copy.
    const std::optional<uid_t> holder = ListenerUid(address, length);
    if (holder == ::getuid()) {
        outcome.hold = Hold::HeldByAnotherCopy;
    } else if (holder) {
        outcome.problem = "the single-instance name is held by another user (user id " +
                          std::to_string(*holder) + ")";
    } else {
        outcome.problem =
            "the single-instance name is held by a process that cannot be asked who it is "
            "(it takes no connection), not a copy of this user's";
    }
    return outcome;
}

// ---- the lock file

Outcome TakeLockFile(const std::string& name) {
    Outcome outcome;
    const std::string folder = LockFolderPath();
    // The folder and the file are checked through the descriptors that are then
    // used, and symbolic links are not followed, so nothing can be swapped in
    // between the check and the use.
    const UniqueFd dir = OpenLockFolder(outcome.problem);
    if (!dir.Valid()) return outcome;
    struct stat status = {};
    const std::string file = name + ".lock";
    UniqueFd fd(::openat(dir.Get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                         S_IRUSR | S_IWUSR));
    if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !ClosedToOthers(status)) {
        outcome.problem = "the lock file " + folder + "/" + file + " is not the user's own";
        return outcome;
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            outcome.hold = Hold::HeldByAnotherCopy;
        } else {
            outcome.problem = "the lock file cannot be locked: " + ErrorText(errno);
        }
        return outcome;
    }
    outcome.hold = Hold::Taken;
    outcome.fd = std::move(fd);
    return outcome;
}

}  // namespace

std::string LockFolderPath() {
    return "/tmp/tav4100-" + std::to_string(::getuid());
}

bool ClosedToOthers(const struct stat& status) {
    return status.st_uid == ::getuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

UniqueFd OpenLockFolder(std::string& problem) {
    const std::string folder = LockFolderPath();
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        problem = "the lock folder " + folder + " cannot be made: " + ErrorText(errno);
        return UniqueFd();
    }
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    if (!dir.Valid() || ::fstat(dir.Get(), &status) != 0 || !ClosedToOthers(status)) {
        problem = "the lock folder " + folder + " is not the user's own";
        return UniqueFd();
    }
    return dir;
}

struct SingleInstance::Handle {
    UniqueFd socket;  // closing it frees the name
    UniqueFd lock;    // closing it drops the lock
};

SingleInstance::SingleInstance(const std::string& name) : handle_(std::make_unique<Handle>()) {
    Outcome socket = TakeSocket(name);
    Outcome lock = TakeLockFile(name);
    alreadyRunning_ =
        socket.hold == Hold::HeldByAnotherCopy || lock.hold == Hold::HeldByAnotherCopy;
    if (alreadyRunning_) return;  // both holds are given up at once
    handle_->socket = std::move(socket.fd);
    handle_->lock = std::move(lock.fd);
    problem_ = socket.problem.empty() ? lock.problem
               : lock.problem.empty() ? socket.problem
                                      : socket.problem + "; " + lock.problem;
}

SingleInstance::~SingleInstance() = default;

}  // namespace tav
