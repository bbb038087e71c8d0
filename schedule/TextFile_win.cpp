// The line files on Windows: handles, FlushFileBuffers and a write-through
// move, and a file replaced keeps its permissions.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "schedule/TextFilePlatform.h"

namespace tav {
namespace {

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

}  // namespace

Disk& SystemDisk() {
    static WindowsDisk disk;
    return disk;
}

namespace text_file {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

std::string SystemErrorText(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

}  // namespace

std::optional<std::string> ReadWholeText(const std::filesystem::path& path, std::string& reason) {
    // Shared with writers and movers, so that reading never stands in the way
    // of a save.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        reason = NameText(path) + " cannot be opened: " + SystemErrorText(error);
        return std::nullopt;
    }
    struct Closer {
        HANDLE file;
        ~Closer() { CloseHandle(file); }
    } closer{file};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        reason = NameText(path) + " is not a regular file";
        return std::nullopt;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size)) {
        reason = NameText(path) + " cannot be read: " + SystemErrorText(GetLastError());
        return std::nullopt;
    }
    if (static_cast<std::uintmax_t>(size.QuadPart) > kMaxLinesFileBytes) {
        reason = TooLargeText(path);
        return std::nullopt;
    }
    std::string text;
    std::string chunk(kReadChunkBytes, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            reason = NameText(path) + " cannot be read: " + SystemErrorText(GetLastError());
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(chunk.data(), got);
        if (text.size() > kMaxLinesFileBytes) {
            reason = TooLargeText(path);
            return std::nullopt;
        }
    }
    return text;
}

struct ReplacedFile::Held {};

ReplacedFile::ReplacedFile() : held_(std::make_unique<Held>()) {}
ReplacedFile::~ReplacedFile() = default;

std::optional<std::string> ReplacedFile::Open(const std::filesystem::path& target) {
    std::ofstream probe(target, std::ios::binary | std::ios::app);
    if (!probe) return std::string();
    return std::nullopt;
}

// The new file keeps the old one's permissions.
void ReplacedFile::PassOn(Disk::File, const std::filesystem::path& temporary,
                          const std::filesystem::file_status& status) {
    std::error_code error;
    std::filesystem::permissions(temporary, status.permissions(),
                                 std::filesystem::perm_options::replace, error);
}

// A folder that takes no new file takes no save.
bool ReplacedFile::MayWriteInPlace(const std::filesystem::path&) const {
    return false;
}

std::optional<std::string> ReplacedFile::WriteInPlace(const std::string&, Disk&,
                                                      const std::string& writeError) {
    return writeError;
}

}  // namespace text_file
}  // namespace tav
