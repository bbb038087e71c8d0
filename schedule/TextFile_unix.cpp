// The line files on POSIX systems: descriptors, fsync and rename, and a file
// replaced keeps its owner, group and permissions.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/UniqueFd.h"
#include "schedule/TextFilePlatform.h"

namespace tav {
namespace {

class PosixDisk final : public Disk {
public:
    std::optional<File> Create(const std::filesystem::path& path) override {
        constexpr mode_t kNewFileMode = 0666;  // less the umask, as any new file
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (fd < 0) return std::nullopt;
        return fd;
    }
    bool Write(File file, std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t written = write(Fd(file), bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }
    bool FlushFile(File file) override {
        int result = 0;
        do {
            result = fsync(Fd(file));
        } while (result != 0 && errno == EINTR);
        return result == 0;
    }
    bool Close(File file) override { return close(Fd(file)) == 0; }
    bool Replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return rename(from.c_str(), to.c_str()) == 0;
    }
    bool FlushFolder(const std::filesystem::path& folder) override {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A folder that may be written but not read cannot be opened to flush.
        if (fd < 0) return errno == EACCES || errno == EPERM;
        int result = 0;
        do {
            result = fsync(fd);
        } while (result != 0 && errno == EINTR);
        const int error = errno;
        close(fd);
        // Some file systems keep no folder flush and say so.
        return result == 0 || error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
    }

private:
    static int Fd(File file) { return static_cast<int>(file); }
};

}  // namespace

Disk& SystemDisk() {
    static PosixDisk disk;
    return disk;
}

namespace text_file {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

std::string KindText(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a plain file";
}

std::string NotRegularText(const std::filesystem::path& path, mode_t mode) {
    return path.string() + " is " + KindText(mode) + ", not a regular file";
}

}  // namespace

std::optional<std::string> ReadWholeText(const std::filesystem::path& path, std::string& reason) {
    // Looked at before it is opened, so that opening a device does nothing to
    // it, and again through the descriptor, which is what is read. Opening
    // without blocking: a FIFO would otherwise wait for a writer.
    struct stat status = {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        reason = NotRegularText(path, status.st_mode);
        return std::nullopt;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = path.string() + " cannot be opened: " + std::strerror(errno);
        return std::nullopt;
    }
    const UniqueFd closer(fd);
    if (::fstat(fd, &status) != 0) {
        reason = path.string() + " cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = NotRegularText(path, status.st_mode);
        return std::nullopt;
    }
    if (static_cast<std::uintmax_t>(status.st_size) > kMaxLinesFileBytes) {
        reason = TooLargeText(path);
        return std::nullopt;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(status.st_size));
    std::string chunk(kReadChunkBytes, '\0');
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            reason = path.string() + " cannot be read: " + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(got));
        // A file that grows while it is read is held to the same bound.
        if (text.size() > kMaxLinesFileBytes) {
            reason = TooLargeText(path);
            return std::nullopt;
        }
    }
    return text;
}

namespace {

// Opens the existing `target` for writing, neither truncating it nor waiting
// (a pipe put in its place meanwhile is not waited for).
int OpenForWriting(const std::filesystem::path& target) {
    return open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// The new file takes the old one's owner, group and permissions as far as the
// saver may: the owner where the saver may give files away (root), the group
// where the saver is one of its members. Set-id bits stay only with both.
void KeepOwnerAndMode(int file, const struct stat& old) {
    bool keptBoth = fchown(file, old.st_uid, old.st_gid) == 0;
    if (!keptBoth) {
        [[maybe_unused]] const int groupOnly = fchown(file, static_cast<uid_t>(-1), old.st_gid);
    }
    const mode_t kept = keptBoth ? (old.st_mode & 07777) : (old.st_mode & 0777);
    [[maybe_unused]] const int mode = fchmod(file, kept);
}

// Whether the saver may not make new files in `folder` (its permissions, an
// immutable folder, a read-only mount), for the effective user.
bool FolderTakesNoNewFile(const std::filesystem::path& folder) {
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return false;
    return errno == EACCES || errno == EPERM || errno == EROFS;
}

// Writes `text` over the file open as `fd` in place, durably: room for every
// byte first, so that a full disk stops the save before the old text is
// touched, then the bytes, the old tail cut off, and the file flushed to the
// disk. A failure part-way may leave the file mixed; it is reported.
std::optional<std::string> WriteInPlace(int fd, const std::string& text, Disk& disk,
                                        const std::string& writeError) {
    const auto size = static_cast<off_t>(text.size());
    if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS && errno != EINVAL) {
        disk.Close(fd);
        return writeError;
    }
    const bool written = disk.Write(fd, text) && ftruncate(fd, size) == 0 && disk.FlushFile(fd);
    if (!disk.Close(fd) || !written) return writeError;
    return std::nullopt;
}

}  // namespace

struct ReplacedFile::Held {
    UniqueFd original;
    struct stat old = {};
};

ReplacedFile::ReplacedFile() : held_(std::make_unique<Held>()) {}
ReplacedFile::~ReplacedFile() = default;

std::optional<std::string> ReplacedFile::Open(const std::filesystem::path& target) {
    held_->original = UniqueFd(OpenForWriting(target));
    if (!held_->original.Valid() || fstat(held_->original.Get(), &held_->old) != 0) {
        return std::string();
    }
    if (!S_ISREG(held_->old.st_mode)) {
        std::error_code error;
        return ": " + NotAFileText(std::filesystem::status(target, error));
    }
    return std::nullopt;
}

void ReplacedFile::PassOn(Disk::File file, const std::filesystem::path&,
                          const std::filesystem::file_status&) {
    KeepOwnerAndMode(static_cast<int>(file), held_->old);
}

// A file the saver may write in a folder where the saver may make no file (an
// operator's project in /etc/tav4100/) is written in place: owner, group and
// permissions stay as they are.
bool ReplacedFile::MayWriteInPlace(const std::filesystem::path& folder) const {
    return held_->original.Valid() && FolderTakesNoNewFile(folder);
}

std::optional<std::string> ReplacedFile::WriteInPlace(const std::string& text, Disk& disk,
                                                      const std::string& writeError) {
    return text_file::WriteInPlace(held_->original.Release(), text, disk, writeError);
}

}  // namespace text_file
}  // namespace tav
