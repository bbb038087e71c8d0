#pragma once
// The settings file "k41.dat": four lines that carry the selected LPT number,
// the last project file, the operating mode and the Auto Active choice from one
// run to the next. Read from the current directory at start-up, written into
// the executable's folder at close.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/control/Mode.h"
#include "schedule/TextFile.h"

namespace tav {

inline constexpr char kSettingsFileName[] = "k41.dat";
inline constexpr std::size_t kSettingsLines = 4;

// Line 2's placeholder for "no project".
inline constexpr char kNoProject[] = "*";

inline constexpr std::int32_t kDefaultLptNumber = 1;
inline constexpr std::int32_t kDefaultMode = ModeNumber(Mode::Both);

struct Settings {
    std::int32_t lptNumber = kDefaultLptNumber;
    // Line 2 as it stands: a project path, or kNoProject.
    std::string project = kNoProject;
    std::int32_t mode = kDefaultMode;
    bool autoActive = false;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// The file's lines taken apart. nullopt unless there are exactly four lines;
// an integer line that is not a signed 32-bit decimal number (leading blanks and
// a sign allowed, nothing after the digits) takes its default; Auto Active is on
// only for a line that is exactly "T".
std::optional<Settings> ParseSettings(const std::vector<std::string>& lines);

// The four lines to write: an empty `projectFileName` is written as kNoProject.
std::vector<std::string> FormatSettings(std::int32_t lptNumber, const std::string& projectFileName,
                                        std::int32_t mode, bool autoActive);

// Reads `path`. nullopt when the file is missing, cannot be read, or does not
// hold exactly four lines: the caller then keeps every default.
std::optional<Settings> ReadSettingsFile(const std::filesystem::path& path);

// Replaces `path` with the four lines, each ended by CR LF, flushed to `disk`
// before and after the new file takes the old one's place (WriteLinesFile).
// nullopt on success, otherwise the failure's text.
std::optional<std::string> WriteSettingsFile(const std::filesystem::path& path,
                                             const std::vector<std::string>& lines,
                                             Disk& disk = SystemDisk());

}  // namespace tav
