#include "schedule/TextFile.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include "schedule/RecordList.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tav {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;
constexpr char kLineEnd[] = "\r\n";

std::string FullPathText(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return (error ? path : full).string();
}

// A name beside the target that no one else uses: the target's name, the
// moment and a tail that marks it as ours.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& path) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path temporary = path;
    temporary += ".~" + std::to_string(ticks) + ".tmp";
    return temporary;
}

#ifdef _WIN32
class WindowsDisk final : public Disk {
public:
    std::optional<File> Create(const std::filesystem::path& path) override {
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return std::nullopt;
        return reinterpret_cast<File>(file);
    }
    bool Write(File file, std::string_view bytes) override {
        constexpr std::size_t kMaxPiece = 1u << 30;
        while (!bytes.empty()) {
            const DWORD piece = static_cast<DWORD>(std::min(bytes.size(), kMaxPiece));
            DWORD written = 0;
            if (!WriteFile(Handle(file), bytes.data(), piece, &written, nullptr) || written == 0) {
                return false;
            }
            bytes.remove_prefix(written);
        }
        return true;
    }
    bool FlushFile(File file) override { return FlushFileBuffers(Handle(file)) != 0; }
    bool Close(File file) override { return CloseHandle(Handle(file)) != 0; }
    bool Replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return MoveFileExW(from.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    // The write-through move has reached the disk when it returns.
    bool FlushFolder(const std::filesystem::path&) override { return true; }

private:
    static HANDLE Handle(File file) { return reinterpret_cast<HANDLE>(file); }
};
#else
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
#endif

void RemoveQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

Disk& SystemDisk() {
#ifdef _WIN32
    static WindowsDisk disk;
#else
    static PosixDisk disk;
#endif
    return disk;
}

std::vector<std::string> SplitLines(std::string_view text) {
    const std::size_t end = text.find('\0');
    if (end != std::string_view::npos) text = text.substr(0, end);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::size_t size = 0;
    for (const std::string& line : lines) size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string& line : lines) {
        text += line;
        text += kLineEnd;
    }
    return text;
}

namespace {

std::string MegabytesText(std::uintmax_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MB";
}

std::string TooLargeText(const std::filesystem::path& path) {
    return path.string() + " is larger than " + MegabytesText(kMaxLinesFileBytes);
}

// The lines of `text`, and where a NUL byte ended it.
void SplitInto(FileLines& read, const std::string& text) {
    read.lines = SplitLines(text);
    const std::size_t nul = text.find('\0');
    if (nul == std::string::npos) return;
    // A NUL at the start of a line begins a line of its own.
    const bool lineStart = nul == 0 || text[nul - 1] == '\r' || text[nul - 1] == '\n';
    read.nulLine = lineStart ? read.lines->size() : read.lines->size() - 1;
}

#ifdef _WIN32
std::string SystemErrorText(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

FileLines ReadWholeFile(const std::filesystem::path& path) {
    FileLines read;
    // Shared with writers and movers, so that reading never stands in the way
    // of a save.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        read.reason = path.string() + " cannot be opened: " + SystemErrorText(error);
        return read;
    }
    struct Closer {
        HANDLE file;
        ~Closer() { CloseHandle(file); }
    } closer{file};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        read.reason = path.string() + " is not a regular file";
        return read;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size)) {
        read.reason = path.string() + " cannot be read: " + SystemErrorText(GetLastError());
        return read;
    }
    if (static_cast<std::uintmax_t>(size.QuadPart) > kMaxLinesFileBytes) {
        read.reason = TooLargeText(path);
        return read;
    }
    std::string text;
    std::string chunk(kReadChunkBytes, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            read.reason = path.string() + " cannot be read: " + SystemErrorText(GetLastError());
            return read;
        }
        if (got == 0) break;
        text.append(chunk.data(), got);
        if (text.size() > kMaxLinesFileBytes) {
            read.reason = TooLargeText(path);
            return read;
        }
    }
    SplitInto(read, text);
    return read;
}
#else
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

FileLines ReadWholeFile(const std::filesystem::path& path) {
    FileLines read;
    // Looked at before it is opened, so that opening a device does nothing to
    // it, and again through the descriptor, which is what is read. Opening
    // without blocking: a FIFO would otherwise wait for a writer.
    struct stat status = {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        read.reason = NotRegularText(path, status.st_mode);
        return read;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        read.reason = path.string() + " cannot be opened: " + std::strerror(errno);
        return read;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &status) != 0) {
        read.reason = path.string() + " cannot be read: " + std::strerror(errno);
        return read;
    }
    if (!S_ISREG(status.st_mode)) {
        read.reason = NotRegularText(path, status.st_mode);
        return read;
    }
    if (static_cast<std::uintmax_t>(status.st_size) > kMaxLinesFileBytes) {
        read.reason = TooLargeText(path);
        return read;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(status.st_size));
    std::string chunk(kReadChunkBytes, '\0');
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            read.reason = path.string() + " cannot be read: " + std::strerror(errno);
            return read;
        }
        if (got == 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(got));
        // A file that grows while it is read is held to the same bound.
        if (text.size() > kMaxLinesFileBytes) {
            read.reason = TooLargeText(path);
            return read;
        }
    }
    SplitInto(read, text);
    return read;
}
#endif

}  // namespace

FileLines ReadFileLines(const std::filesystem::path& path) {
    try {
        return ReadWholeFile(path);
    } catch (const std::exception&) {
        // Out of memory, or a name that cannot be converted.
        FileLines read;
        read.reason = "the file cannot be read";
        return read;
    }
}

std::optional<std::vector<std::string>> ReadLinesFile(const std::filesystem::path& path,
                                                      std::string* reason) {
    FileLines read = ReadFileLines(path);
    if (!read.lines && reason != nullptr) *reason = read.reason;
    return std::move(read.lines);
}

void DropEmptyLinesAfterLastRecord(std::vector<std::string>& lines) {
    const auto lastText = std::find_if(lines.rbegin(), lines.rend(),
                                       [](const std::string& line) { return !line.empty(); });
    if (lastText == lines.rend()) {
        lines.clear();
        return;
    }
    // The record that holds the last line of text keeps all of its lines when
    // it is complete; when it is not, up to that line. Whatever follows is
    // empty and belongs to no record.
    const std::size_t textLines = static_cast<std::size_t>(lines.rend() - lastText);
    const std::size_t recordEnd = (textLines + kRecordLines - 1) / kRecordLines * kRecordLines;
    lines.resize(recordEnd <= lines.size() ? recordEnd : textLines);
}

FileLines ReadProjectFileLines(const std::filesystem::path& path) {
    FileLines read = ReadFileLines(path);
    if (read.lines) DropEmptyLinesAfterLastRecord(*read.lines);
    return read;
}

std::optional<std::vector<std::string>> ReadProjectFile(const std::filesystem::path& path,
                                                        std::string* reason) {
    FileLines read = ReadProjectFileLines(path);
    if (!read.lines && reason != nullptr) *reason = read.reason;
    return std::move(read.lines);
}

namespace {

// Why a save may not go through the link `path`, or nothing when it may;
// `target` becomes the file the link names.
std::optional<std::string> FollowLink(const std::filesystem::path& path,
                                      std::filesystem::path& target) {
    target = path;
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
        return std::nullopt;
    }
    // A link is followed, so that the file it names is replaced, not the link;
    // a link that names no file is not replaced by a file of its own.
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (error == std::errc::too_many_symbolic_link_levels) {
        return "it is a link that leads round in a loop of links";
    }
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return "it is a link to a file that does not exist";
    }
    if (error) return "the file the link names cannot be found (" + error.message() + ")";
    target = resolved;
    return std::nullopt;
}

// What an existing target that is neither a regular file nor a folder is:
// nothing that a save may write into or replace (a pipe would keep the save
// waiting for a reader, a device would take the bytes somewhere else).
std::string NotAFileText(const std::filesystem::file_status& status) {
    switch (status.type()) {
        case std::filesystem::file_type::fifo:
            return "it is a pipe (FIFO), not a regular file";
        case std::filesystem::file_type::character:
        case std::filesystem::file_type::block:
            return "it is a device, not a regular file";
        case std::filesystem::file_type::socket:
            return "it is a socket, not a regular file";
        default:
            return "it is not a regular file";
    }
}

#ifndef _WIN32
class OpenFile {
public:
    explicit OpenFile(int fd = -1) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile& operator=(OpenFile&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) close(fd_);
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

private:
    int fd_;
};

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
#endif

}  // namespace

std::optional<std::string> WriteLinesFile(const std::filesystem::path& path,
                                          const std::vector<std::string>& lines, Disk& disk) {
    const std::string cannotCreate = "Cannot create file " + FullPathText(path);
    const std::string writeError = "Stream write error";
    std::filesystem::path target;
    if (const auto refusal = FollowLink(path, target)) return cannotCreate + ": " + *refusal;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(target, error);
    const bool exists = !error && std::filesystem::exists(status);
    if (exists && std::filesystem::is_directory(status)) return cannotCreate;
    if (exists && !std::filesystem::is_regular_file(status)) {
        return cannotCreate + ": " + NotAFileText(status);
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";

    std::filesystem::path temporary;
    try {
        const std::string text = JoinLines(lines);
#ifndef _WIN32
        OpenFile original;
        struct stat old = {};
#endif
        if (exists) {
            // A file that no one may write (the read-only attribute on Windows,
            // no write permission bit here) is refused, also for root, whom the
            // bits themselves would not stop.
            constexpr auto kWriteBits = std::filesystem::perms::owner_write |
                                        std::filesystem::perms::group_write |
                                        std::filesystem::perms::others_write;
            if ((status.permissions() & kWriteBits) == std::filesystem::perms::none) {
                return cannotCreate;
            }
            // A file that may not be written (read-only, locked) is not
            // replaced either; opening it changes nothing in it.
#ifdef _WIN32
            std::ofstream probe(target, std::ios::binary | std::ios::app);
            if (!probe) return cannotCreate;
#else
            original = OpenFile(OpenForWriting(target));
            if (!original.Valid() || fstat(original.Get(), &old) != 0) return cannotCreate;
            if (!S_ISREG(old.st_mode)) {
                return cannotCreate + ": " + NotAFileText(std::filesystem::status(target, error));
            }
#endif
        }
        temporary = TemporaryPathFor(target);
        const auto file = disk.Create(temporary);
        if (!file) {
#ifndef _WIN32
            // A file the saver may write in a folder where the saver may make
            // no file (an operator's project in /etc/tav4100/) is written in
            // place: owner, group and permissions stay as they are.
            if (original.Valid() && FolderTakesNoNewFile(folder)) {
                return WriteInPlace(original.Release(), text, disk, writeError);
            }
#endif
            return cannotCreate;
        }
        if (exists) {
#ifdef _WIN32
            // The new file keeps the old one's permissions.
            std::filesystem::permissions(temporary, status.permissions(),
                                         std::filesystem::perm_options::replace, error);
#else
            KeepOwnerAndMode(static_cast<int>(*file), old);
#endif
        }
        // Every byte on the disk before the name moves: a power cut after the
        // move must find the new file whole, not empty.
        const bool written = disk.Write(*file, text) && disk.FlushFile(*file);
        if (!disk.Close(*file) || !written) {
            RemoveQuietly(temporary);
            return writeError;
        }
        if (!disk.Replace(temporary, target)) {
            RemoveQuietly(temporary);
            return cannotCreate;
        }
        // And the move itself on the disk.
        if (!disk.FlushFolder(folder)) return writeError;
        return std::nullopt;
    } catch (const std::exception&) {
        // Out of memory or a path that cannot be converted.
        if (!temporary.empty()) RemoveQuietly(temporary);
        return writeError;
    }
}

}  // namespace tav
