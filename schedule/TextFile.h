#pragma once
// Line files: the project file (.kmf) and the settings file share one form.
// Written as lines each ended by CR LF; read splitting at CR LF, lone CR and lone
// LF, a final break adding no line, a NUL ending the text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

std::vector<std::string> SplitLines(std::string_view text);
std::string JoinLines(const std::vector<std::string>& lines);  // each line + CR LF
// Whether JoinLines(lines) is `text`, without making it.
bool JoinsTo(const std::vector<std::string>& lines, std::string_view text);

// Line files are small: a larger one is refused rather than read.
inline constexpr std::uintmax_t kMaxLinesFileBytes = 10 * 1024 * 1024;
// A project file holds at most this many records as well: a record list takes
// several times its file's room, and the largest project taken must run, be
// reloaded and be checked beside a running copy within the service's memory
// limit (bench/run/project-memory.sh measures it).
inline constexpr std::size_t kMaxProjectRecords = 100'000;

// What reading a line file came to.
struct FileLines {
    // nullopt when the file could not be read; `reason` then tells why.
    std::optional<std::vector<std::string>> lines;
    // For people: "<path> is a FIFO, not a regular file", "<path> is larger
    // than 10 MB", "<path> cannot be opened: <system's text>".
    std::string reason;
    // The line (from 0) in which a NUL byte ended the text, when one did.
    std::optional<std::size_t> nulLine;
};

// Reads the whole file and splits it into lines. Only a regular file is read:
// anything else (a FIFO, a device, a folder) is refused without waiting for
// it, and so is a file larger than kMaxLinesFileBytes.
FileLines ReadFileLines(const std::filesystem::path& path);

// The lines alone: nullopt when the file cannot be read, with the reason in
// `reason` when one is given.
std::optional<std::vector<std::string>> ReadLinesFile(const std::filesystem::path& path,
                                                      std::string* reason = nullptr);

// Empty lines after the last complete record of a record list carry nothing
// (a blank line at the end of a hand-edited project, say); they are dropped.
// Every line of a complete record stays, empty or not, and so does every line
// of an incomplete last record up to its last non-empty one.
void DropEmptyLinesAfterLastRecord(std::vector<std::string>& lines);

// A project file's lines as a record list: ReadLinesFile, then
// DropEmptyLinesAfterLastRecord. Every loader of projects reads them so. A
// file of more than kMaxProjectRecords records (counted up to its last line
// that is not empty) is refused: "<path> holds more than 100000 records".
std::optional<std::vector<std::string>> ReadProjectFile(const std::filesystem::path& path,
                                                        std::string* reason = nullptr);
// The same with everything the read found (FileLines).
FileLines ReadProjectFileLines(const std::filesystem::path& path);

// The steps by which a saved file reaches the disk. The program takes the
// system's own (SystemDisk); a test puts its own in place to see the order of
// the steps and to make one of them fail.
class Disk {
public:
    // An open file: a descriptor, or a Windows HANDLE.
    using File = std::intptr_t;

    virtual ~Disk() = default;
    // Creates `path`, which must not exist yet, for writing.
    virtual std::optional<File> Create(const std::filesystem::path& path) = 0;
    // Writes every byte; false when not all of them could be written.
    virtual bool Write(File file, std::string_view bytes) = 0;
    // Waits until the file's bytes are on the disk (fsync, FlushFileBuffers).
    virtual bool FlushFile(File file) = 0;
    virtual bool Close(File file) = 0;
    // Moves `from` over `to`, replacing it; on Windows with write-through,
    // which returns only once the move is on the disk.
    virtual bool Replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Waits until the folder's entries, the name just moved among them, are on
    // the disk (fsync of the folder). True where there is no such step: on
    // Windows, after a write-through move, and on a file system that keeps no
    // folder flush or a folder that may not be opened for it.
    virtual bool FlushFolder(const std::filesystem::path& folder) = 0;
};

Disk& SystemDisk();

// Replaces `path` with the lines, through a temporary file beside it: written,
// flushed to the disk and closed, then moved over the target, and the folder
// flushed, so that neither a failed save nor a power cut leaves an empty or
// partial file in the target's place. The new file keeps the old one's
// permissions, and on POSIX systems its owner and group as far as the saver
// may (the owner as root, the group where the saver is a member). Where no
// temporary file can be made because the saver may not make files in the
// folder, a file the saver may write is written in place instead, its bytes
// flushed to the disk. A link is followed to the file it names; a link that
// names no file (dangling, or a loop of links) and anything that is not a
// regular file (a pipe, a device) is refused, never waited on nor replaced.
// Returns nullopt on success, otherwise the failure's text: "Cannot create
// file <path>", with ": " and the reason where it is one of those refusals,
// or "Stream write error" (no full stop; the window adds it). A failure before
// the move leaves the previous file as it was and removes the temporary file;
// a failed folder flush after it is reported too, as then the move may not
// outlast a power cut.
std::optional<std::string> WriteLinesFile(const std::filesystem::path& path,
                                          const std::vector<std::string>& lines,
                                          Disk& disk = SystemDisk());

}  // namespace tav
