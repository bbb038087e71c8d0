#pragma once
// What the line files take from the platform: the disk, reading a whole file
// and what replacing an existing file keeps of it. TextFile.cpp is the same
// everywhere; TextFile_unix.cpp and TextFile_win.cpp, chosen by the build,
// each hold one platform's side. Not for use outside them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "schedule/TextFile.h"

namespace tav::text_file {

// ---- in TextFile.cpp, for both sides

// The name of `path` as messages show it: in UTF-8, with the system's own
// separators (on Windows "C:\\users\\...", also for a name given as
// "C:/users/...").
std::string NameText(const std::filesystem::path& path);
// "NAME is larger than N MB".
std::string TooLargeText(const std::filesystem::path& path);
// What an existing target that is neither a regular file nor a folder is.
std::string NotAFileText(const std::filesystem::file_status& status);

// ---- one per platform

// The whole of the regular file `path`, at most kMaxLinesFileBytes of it, read
// without blocking on what is not a regular file; nothing and the reason when
// it cannot be read.
std::optional<std::string> ReadWholeText(const std::filesystem::path& path, std::string& reason);

// The existing file a save replaces, from the check that it may be written
// until the new file has taken its place.
class ReplacedFile {
public:
    ReplacedFile();
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // Opens the existing `target` for writing, changing nothing in it (neither
    // truncating it nor waiting). Nothing when it may be written; otherwise
    // what follows "Cannot create file NAME" in the refusal (empty: nothing).
    std::optional<std::string> Open(const std::filesystem::path& target);
    // The new file `temporary`, open as `file`, takes the replaced file's
    // owner, group and permissions (`status`) as far as the saver may.
    void PassOn(Disk::File file, const std::filesystem::path& temporary,
                const std::filesystem::file_status& status);
    // No new file can be made in `folder`, but the replaced file, opened, may
    // be written in place.
    bool MayWriteInPlace(const std::filesystem::path& folder) const;
    // Writes `text` over the replaced file in place, durably; the save's
    // outcome (`writeError` when it failed).
    std::optional<std::string> WriteInPlace(const std::string& text, Disk& disk,
                                            const std::string& writeError);

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

}  // namespace tav::text_file
