#pragma once
// Line files: the project file (.kmf) and the settings file share one form.
// Written as lines each ended by CR LF; read splitting at CR LF, lone CR and lone
// LF, a final break adding no line, a NUL ending the text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

std::vector<std::string> SplitLines(std::string_view text);
std::string JoinLines(const std::vector<std::string>& lines);  // each line + CR LF

// nullopt when the file cannot be opened or read.
std::optional<std::vector<std::string>> ReadLinesFile(const std::filesystem::path& path);

// Empty lines after the last complete record of a record list carry nothing
// (a blank line at the end of a hand-edited project, say); they are dropped.
// Every line of a complete record stays, empty or not, and so does every line
// of an incomplete last record up to its last non-empty one.
void DropEmptyLinesAfterLastRecord(std::vector<std::string>& lines);

// A project file's lines as a record list: ReadLinesFile, then
// DropEmptyLinesAfterLastRecord. Every loader of projects reads them so.
std::optional<std::vector<std::string>> ReadProjectFile(const std::filesystem::path& path);

// Replaces `path` with the lines, through a temporary file beside it that is
// renamed over the target only once every byte is written, so a failed save
// leaves the previous file as it was. Returns nullopt on success, otherwise the
// failure's text: "Cannot create file <path>" or "Stream write error" (no full
// stop; the window adds it).
std::optional<std::string> WriteLinesFile(const std::filesystem::path& path,
                                          const std::vector<std::string>& lines);

}  // namespace tav
