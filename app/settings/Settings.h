#pragma once
// The settings file "k41.dat": four lines that carry the selected LPT number,
// the last project file, the operating mode and the Auto Active choice from one
// run to the next. Read at start-up and written at close in one folder, which
// the caller chooses.
//
// The file is in the system's ANSI code page, as older copies of the program
// read it. A project path that the code page cannot hold (on Windows, "ódź.kmf"
// under code page 1252) is written in UTF-8 after the marker kUtf8Marker
// instead, never as a look-alike name that would open another file or none;
// both forms are read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/CodePage.h"
#include "names/RelayNames.h"
#include "schedule/Mode.h"
#include "schedule/TextFile.h"

namespace tav {

inline constexpr char kSettingsFileName[] = "k41.dat";
inline constexpr std::size_t kSettingsLines = 4;

// The relays' names are kept in a file of their own beside the settings file
// in `folder`, never in it.
inline std::filesystem::path RelayNamesPath(const std::filesystem::path& folder) {
    return folder / kRelayNamesFileName;
}

// Line 2's placeholder for "no project".
inline constexpr char kNoProject[] = "*";
// Begins line 2 when the path after it is UTF-8 (the byte order mark).
inline constexpr char kUtf8Marker[] = "\xEF\xBB\xBF";

inline constexpr std::int32_t kDefaultLptNumber = 1;
inline constexpr std::int32_t kDefaultMode = ModeNumber(Mode::Both);

struct Settings {
    std::int32_t lptNumber = kDefaultLptNumber;
    // Line 2 in UTF-8: a project path, or kNoProject.
    std::string project = kNoProject;
    std::int32_t mode = kDefaultMode;
    bool autoActive = false;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// The file's lines taken apart. nullopt unless there are exactly four lines;
// an integer line that is not a signed 32-bit decimal number (leading blanks and
// a sign allowed, nothing after the digits) takes its default; Auto Active is on
// only for a line that is exactly "T". Line 2 is UTF-8 after kUtf8Marker, in
// `codePage` otherwise.
std::optional<Settings> ParseSettings(const std::vector<std::string>& lines,
                                      const CodePage& codePage = SystemCodePage());

// The four lines to write: an empty `projectFileName` (UTF-8) is written as
// kNoProject, one that `codePage` holds in it, any other in UTF-8 after
// kUtf8Marker; with the system's own separators (read back, both kinds
// name the same file).
std::vector<std::string> FormatSettings(std::int32_t lptNumber, const std::string& projectFileName,
                                        std::int32_t mode, bool autoActive,
                                        const CodePage& codePage = SystemCodePage());

// Reads `path`. nullopt when the file is missing, cannot be read, or does not
// hold exactly four lines: the caller then keeps every default.
std::optional<Settings> ReadSettingsFile(const std::filesystem::path& path,
                                         const CodePage& codePage = SystemCodePage());

// Replaces `path` with the four lines, each ended by CR LF, flushed to `disk`
// before and after the new file takes the old one's place (WriteLinesFile).
// nullopt on success, otherwise the failure's text.
std::optional<std::string> WriteSettingsFile(const std::filesystem::path& path,
                                             const std::vector<std::string>& lines,
                                             Disk& disk = SystemDisk());

}  // namespace tav
