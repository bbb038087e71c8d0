#include <fcntl.h>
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
#include <thread>

#include "app/SingleInstance.h"

namespace tav {

namespace {

// How long a name that is bound but not yet listened on is given to become a
// listener: the moment between the two calls of a copy starting right now.
constexpr int kListenAttempts = 20;
constexpr std::chrono::milliseconds kListenPause{10};

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.Release();
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

enum class Hold { Taken, HeldByAnotherCopy, Unusable };

struct Outcome {
    Hold hold = Hold::Unusable;
    Descriptor fd;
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

// The user id of the process listening on `address`, as the system gives it
// for a connection made (SO_PEERCRED); nothing when no connection can be made,
// whoever holds the name: no one listens there yet, or its queue is full.
std::optional<uid_t> ListenerUid(const sockaddr_un& address, socklen_t length) {
    for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
        Descriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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
        // bind the name with no room in its queue and fill it.
        if (errno != ECONNREFUSED) return std::nullopt;
        std::this_thread::sleep_for(kListenPause);
    }
    return std::nullopt;
}

Outcome TakeSocket(const std::string& name) {
    Outcome outcome;
    socklen_t length = 0;
    const sockaddr_un address = SocketAddress(name, length);
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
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

bool ClosedToOthers(const struct stat& status) {
    return status.st_uid == ::getuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

Outcome TakeLockFile(const std::string& name) {
    Outcome outcome;
    const std::string folder = "/tmp/tav4100-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        outcome.problem = "the lock folder " + folder + " cannot be made: " + ErrorText(errno);
        return outcome;
    }
    // The folder and the file are checked through the descriptors that are then
    // used, and symbolic links are not followed, so nothing can be swapped in
    // between the check and the use.
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    if (!dir.Valid() || ::fstat(dir.Get(), &status) != 0 || !ClosedToOthers(status)) {
        outcome.problem = "the lock folder " + folder + " is not the user's own";
        return outcome;
    }
    const std::string file = name + ".lock";
    Descriptor fd(::openat(dir.Get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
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

struct SingleInstance::Handle {
    Descriptor socket;  // closing it frees the name
    Descriptor lock;    // closing it drops the lock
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
