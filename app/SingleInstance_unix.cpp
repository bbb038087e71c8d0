#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/SingleInstance.h"

namespace tav {

namespace {

// The lock file: in the user's runtime folder, which only that user can use;
// without one, in /tmp with the user's id in its name.
std::filesystem::path LockPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0' && std::filesystem::is_directory(runtime)) {
        return std::filesystem::path(runtime) / (name + ".lock");
    }
    return std::filesystem::path("/tmp") /
           (name + "-" + std::to_string(static_cast<unsigned long>(getuid())) + ".lock");
}

}  // namespace

struct SingleInstance::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) close(fd);  // closing drops the lock
    }
};

SingleInstance::SingleInstance(const std::string& name) : handle_(std::make_unique<Handle>()) {
    const int fd = open(LockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        alreadyRunning_ = errno == EWOULDBLOCK;
        close(fd);
        return;
    }
    handle_->fd = fd;
}

SingleInstance::~SingleInstance() = default;

}  // namespace tav
