#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/UniqueFd.h"
#include "instance/HandOff.h"
#include "instance/LockFolder.h"

namespace tav {

namespace {

using Clock = std::chrono::steady_clock;

// How often a later copy tries again to reach a running copy that is still
// starting (its guard held, its socket not yet made).
constexpr std::chrono::milliseconds kRetryPause{20};

std::string ErrorText(int error) {
    return std::strerror(error);
}

std::string SocketPath(const std::string& name) {
    return LockFolderPath() + "/" + name + ".handoff";
}

bool AddressOf(const std::string& path, sockaddr_un& address, socklen_t& length) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

bool PeerIsThisUser(int fd) {
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::getuid();
}

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry = {fd, events, 0};
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Reads exactly `size` bytes from the non-blocking `fd` by the deadline.
bool ReadAll(int fd, char* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got > 0) {
            data += got;
            size -= static_cast<std::size_t>(got);
        } else if (got == 0) {
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (!WaitFor(fd, POLLIN, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool WriteAll(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

struct HandOffPoint::Handle {
    UniqueFd listener;
    UniqueFd copy;  // the later copy taken, until it is answered
    std::string path;
    ~Handle() {
        // Only the socket this copy made is removed.
        if (listener.Valid()) ::unlink(path.c_str());
    }
};

HandOffPoint::HandOffPoint(const std::string& name) : handle_(std::make_unique<Handle>()) {
    const UniqueFd folder = OpenLockFolder(problem_);
    if (!folder.Valid()) return;
    const std::string path = SocketPath(name);
    sockaddr_un address;
    socklen_t length = 0;
    if (!AddressOf(path, address, length)) {
        problem_ = "the hand-off socket's name " + path + " is too long";
        return;
    }
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.Valid()) {
        problem_ = "no socket for the hand-off: " + ErrorText(errno);
        return;
    }
    // The guard is held: a socket left there is of a copy that ended.
    ::unlink(path.c_str());
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listener.Get(), 8) != 0) {
        problem_ = "the hand-off socket " + path + " cannot be made: " + ErrorText(errno);
        return;
    }
    handle_->listener = std::move(listener);
    handle_->path = path;
    open_ = true;
}

HandOffPoint::~HandOffPoint() = default;

std::intptr_t HandOffPoint::WaitHandle() const {
    return handle_->listener.Get();
}

std::optional<std::string> HandOffPoint::Take(std::chrono::milliseconds patience) {
    handle_->copy.Reset();
    if (!open_) return std::nullopt;
    const Clock::time_point deadline = Clock::now() + patience;
    for (;;) {
        UniqueFd copy(
            ::accept4(handle_->listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!copy.Valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return std::nullopt;  // none waits
        }
        // Someone else's process is let go without a word.
        if (!PeerIsThisUser(copy.Get())) continue;
        unsigned char size[4];
        if (!ReadAll(copy.Get(), reinterpret_cast<char*>(size), sizeof size, deadline)) continue;
        const std::size_t length =
            size[0] | (size[1] << 8) | (size[2] << 16) | (static_cast<std::size_t>(size[3]) << 24);
        if (length == 0 || length > kHandOffPathLimit) continue;
        std::string path(length, '\0');
        if (!ReadAll(copy.Get(), path.data(), length, deadline)) continue;
        handle_->copy = std::move(copy);
        return path;
    }
}

void HandOffPoint::Answer(bool taken, const std::string& reason) {
    if (!handle_->copy.Valid()) return;
    const std::string answer = (taken ? "+" : "-") + reason;
    // A later copy that does not read its answer is not waited for long.
    WriteAll(handle_->copy.Get(), answer.data(), answer.size(),
             Clock::now() + std::chrono::seconds(1));
    handle_->copy.Reset();
}

HandOverResult HandOver(const std::string& name, const std::string& path,
                        std::chrono::milliseconds reach, std::chrono::milliseconds answerPatience) {
    HandOverResult result;
    if (path.empty() || path.size() > kHandOffPathLimit) {
        result.problem = "the project's path is empty or too long";
        return result;
    }
    Clock::time_point deadline = Clock::now() + reach;
    std::string folderProblem;
    if (!OpenLockFolder(folderProblem).Valid()) {
        result.problem = folderProblem;
        return result;
    }
    const std::string socketPath = SocketPath(name);
    sockaddr_un address;
    socklen_t length = 0;
    if (!AddressOf(socketPath, address, length)) {
        result.problem = "the hand-off socket's name " + socketPath + " is too long";
        return result;
    }
    UniqueFd fd;
    for (;;) {
        fd.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.Valid()) {
            result.problem = "no socket for the hand-off: " + ErrorText(errno);
            return result;
        }
        if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) break;
        const int error = errno;
        // A running copy that is still starting has not made its socket yet.
        if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN) ||
            Clock::now() + kRetryPause >= deadline) {
            result.problem =
                "the running copy cannot be reached at " + socketPath + ": " + ErrorText(error);
            return result;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
    deadline = Clock::now() + answerPatience;
    if (!PeerIsThisUser(fd.Get())) {
        result.problem = "the hand-off socket " + socketPath + " is not held by this user";
        return result;
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
    const auto size = static_cast<std::uint32_t>(path.size());
    const unsigned char header[4] = {
        static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
        static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    if (!WriteAll(fd.Get(), reinterpret_cast<const char*>(header), sizeof header, deadline) ||
        !WriteAll(fd.Get(), path.data(), path.size(), deadline)) {
        result.problem = "the running copy did not take the project's path";
        return result;
    }
    std::string answer;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::recv(fd.Get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            answer.append(buffer, static_cast<std::size_t>(got));
            if (answer.size() > kHandOffPathLimit) break;
        } else if (got == 0) {
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (!WaitFor(fd.Get(), POLLIN, deadline)) {
                result.problem = "the running copy did not answer in time";
                return result;
            }
        } else {
            result.problem = "the running copy's answer cannot be read: " + ErrorText(errno);
            return result;
        }
    }
    if (answer == "+") {
        result.taken = true;
    } else if (!answer.empty() && answer[0] == '-') {
        result.problem = answer.size() > 1 ? answer.substr(1) : "the running copy refused it";
    } else {
        result.problem = "the running copy gave no answer";
    }
    return result;
}

}  // namespace tav
