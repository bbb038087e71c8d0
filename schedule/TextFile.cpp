#include "schedule/TextFile.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "schedule/RecordList.h"
#include "schedule/TextFilePlatform.h"

namespace tav {
namespace {

constexpr char kLineEnd[] = "\r\n";

std::string FullPathText(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return text_file::NameText(error ? path : full);
}

// A name beside the target that no one else uses: the target's name, the
// moment and a tail that marks it as ours.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& path) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path temporary = path;
    temporary += ".~" + std::to_string(ticks) + ".tmp";
    return temporary;
}

void RemoveQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

namespace {

// The text before its first NUL byte.
std::string_view BeforeNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// How many lines SplitLines makes of `text`, which holds no NUL byte.
std::size_t CountLines(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        ++count;
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    const char last = text.empty() ? '\n' : text.back();
    if (last != '\r' && last != '\n') ++count;
    return count;
}

// The first `limit` lines of `text`, which holds no NUL byte.
std::vector<std::string> SplitFirstLines(std::string_view text, std::size_t limit) {
    // Counted first, so that the list is made at its final size: a list grown
    // by doubling holds up to twice its lines' room, and both buffers at once
    // while it grows.
    std::vector<std::string> lines;
    lines.reserve(std::min(CountLines(text), limit));
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size() && lines.size() < limit; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size() && lines.size() < limit) lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
    return SplitFirstLines(BeforeNul(text), static_cast<std::size_t>(-1));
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

bool JoinsTo(const std::vector<std::string>& lines, std::string_view text) {
    const std::string_view end(kLineEnd);
    for (const std::string& line : lines) {
        if (!text.starts_with(line)) return false;
        text.remove_prefix(line.size());
        if (!text.starts_with(end)) return false;
        text.remove_prefix(end.size());
    }
    return text.empty();
}

namespace {

std::string MegabytesText(std::uintmax_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MB";
}

}  // namespace

std::string text_file::NameText(const std::filesystem::path& path) {
    std::filesystem::path native = path;
    native.make_preferred();
    const std::u8string utf8 = native.u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::string text_file::TooLargeText(const std::filesystem::path& path) {
    return NameText(path) + " is larger than " + MegabytesText(kMaxLinesFileBytes);
}

namespace {

// The first `limit` lines of `text`, and where a NUL byte ended it.
void SplitInto(FileLines& read, std::string_view text, std::size_t limit) {
    const std::string_view before = BeforeNul(text);
    read.lines = SplitFirstLines(before, limit);
    if (before.size() == text.size()) return;
    const std::size_t nul = before.size();
    // A NUL at the start of a line begins a line of its own.
    const bool lineStart = nul == 0 || text[nul - 1] == '\r' || text[nul - 1] == '\n';
    const std::size_t linesBefore = CountLines(before);
    read.nulLine = lineStart ? linesBefore : linesBefore - 1;
}

// How many records hold the lines of `text` up to its last line that is not
// empty: the records a project of this text has.
std::size_t RecordsOfText(std::string_view text) {
    text = BeforeNul(text);
    const std::size_t lastText = text.find_last_not_of("\r\n");
    if (lastText == std::string_view::npos) return 0;
    const std::size_t textLines = CountLines(text.substr(0, lastText + 1));
    return (textLines + kRecordLines - 1) / kRecordLines;
}

// Reads `path` whole; `project` reads it as a project file, refusing one of
// more than kMaxProjectRecords records and splitting only the lines of its
// records (whatever follows them is empty).
FileLines ReadWholeFile(const std::filesystem::path& path, bool project) {
    try {
        FileLines read;
        const std::optional<std::string> text = text_file::ReadWholeText(path, read.reason);
        if (!text) return read;
        std::size_t limit = static_cast<std::size_t>(-1);
        if (project) {
            const std::size_t records = RecordsOfText(*text);
            if (records > kMaxProjectRecords) {
                read.reason = path.string() + " holds more than " +
                              std::to_string(kMaxProjectRecords) + " records";
                return read;
            }
            limit = records * kRecordLines;
        }
        SplitInto(read, *text, limit);
        return read;
    } catch (const std::exception&) {
        // Out of memory, or a name that cannot be converted.
        FileLines read;
        read.reason = "the file cannot be read";
        return read;
    }
}

}  // namespace

FileLines ReadFileLines(const std::filesystem::path& path) {
    return ReadWholeFile(path, false);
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
    FileLines read = ReadWholeFile(path, true);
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

}  // namespace

// What an existing target that is neither a regular file nor a folder is:
// nothing that a save may write into or replace (a pipe would keep the save
// waiting for a reader, a device would take the bytes somewhere else).
std::string text_file::NotAFileText(const std::filesystem::file_status& status) {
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
        return cannotCreate + ": " + text_file::NotAFileText(status);
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";

    std::filesystem::path temporary;
    try {
        const std::string text = JoinLines(lines);
        text_file::ReplacedFile original;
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
            if (const auto refusal = original.Open(target)) return cannotCreate + *refusal;
        }
        temporary = TemporaryPathFor(target);
        const auto file = disk.Create(temporary);
        if (!file) {
            // Where no file can be made beside it, the file may be written in
            // place.
            if (original.MayWriteInPlace(folder)) {
                return original.WriteInPlace(text, disk, writeError);
            }
            return cannotCreate;
        }
        if (exists) original.PassOn(*file, temporary, status);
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
