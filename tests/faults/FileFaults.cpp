#include "tests/faults/FileFaults.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "tests/support/Namespaces.h"

namespace tav::test {

namespace {

std::string Failed(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

constexpr std::size_t kFillChunkBytes = 4096;

}  // namespace

std::string FileFaults::EnterMountNamespace() {
    return EnterOwnMountNamespace();
}

std::string FileFaults::ReadOnlyMount(const std::filesystem::path& dir) {
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return Failed("no bind mount", errno);
    }
    undo_.push_back([dir] { umount2(dir.c_str(), MNT_DETACH); });
    if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return Failed("the bind mount cannot be made read-only", errno);
    }
    if (!CannotCreateIn(dir)) return "the read-only bind mount still takes new files";
    return {};
}

std::string FileFaults::SmallFileSystem(const std::filesystem::path& dir, std::uintmax_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return Failed("no tmpfs mount", errno);
    }
    undo_.push_back([dir] { umount2(dir.c_str(), MNT_DETACH); });
    return {};
}

std::string FileFaults::FillUp(const std::filesystem::path& file) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Failed("the filler cannot be created", errno);
    const std::string chunk(kFillChunkBytes, 'x');
    int error = 0;
    for (;;) {
        const ssize_t written = write(fd, chunk.data(), chunk.size());
        if (written < 0) {
            error = errno;
            break;
        }
        if (written == 0) break;
    }
    // Smaller pieces until not one byte more fits.
    while (write(fd, chunk.data(), 1) == 1) {
    }
    close(fd);
    if (error != ENOSPC) return Failed("filling the file system did not end in ENOSPC", error);
    return {};
}

std::string FileFaults::Immutable(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Failed("cannot open the file to flag it", errno);
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        const int error = errno;
        close(fd);
        return Failed("the file system keeps no file flags (FS_IOC_GETFLAGS)", error);
    }
    const int before = flags;
    flags |= FS_IMMUTABLE_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        const int error = errno;
        close(fd);
        return Failed("the immutable flag cannot be set (FS_IOC_SETFLAGS)", error);
    }
    close(fd);
    undo_.push_back([path, before] {
        const int undoFd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (undoFd < 0) return;
        int restored = before;
        ioctl(undoFd, FS_IOC_SETFLAGS, &restored);
        close(undoFd);
    });
    return {};
}

void FileFaults::Undo() {
    while (!undo_.empty()) {
        undo_.back()();
        undo_.pop_back();
    }
}

bool CannotCreateIn(const std::filesystem::path& dir) {
    const std::filesystem::path trial = dir / ".fault-trial";
    const int fd = open(trial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return true;
    close(fd);
    unlink(trial.c_str());
    return false;
}

}  // namespace tav::test
