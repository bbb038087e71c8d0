#pragma once
// The names people give the board's relays ("Pump", "Porch light"). They
// belong to the wiring, not to one project: they are kept in a small file of
// their own beside the settings file, never in a project or in k41.dat, and a
// project file holds only relay numbers.
//
// A name is text a user typed, so it is held clean before anything shows or
// stores it: valid UTF-8, no control characters (a line break, a tab, a NUL
// become a space), no bidirectional formatting characters (which could turn
// the words around it), no byte order mark, no spaces at either end, and at
// most kRelayNameMaxCodePoints code points, cut at a code point boundary.
// Everything else is kept as typed: letters of any script, combining marks,
// emoji, and '"', '\', '/', '#', '+', which whoever puts a name into a JSON
// payload or a message escapes there. A name is never part of a topic: topics
// carry the relay's number.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/RecordList.h"
#include "schedule/TextFile.h"

namespace tav {

inline constexpr std::size_t kRelayNameMaxCodePoints = 32;

// The name of relay n at index n - 1; an empty text is no name.
using RelayNames = std::array<std::string, kRelayCount>;

// `typed` made clean as said above; empty when nothing is left of it.
// nullopt when `typed` is not valid UTF-8 (a stray byte, an overlong form, a
// surrogate), which is refused rather than guessed at.
std::optional<std::string> CleanRelayName(std::string_view typed);

// The number of code points in valid UTF-8 `text`.
std::size_t CodePointCount(std::string_view text);

// How every window and program names relay `relay` (1..8): "Relay 3 (Pump)"
// when it has a name, "Relay 3" when it has none.
std::string RelayText(int relay, const RelayNames& names);
// The same inside a line of text: "relay 3 (Pump)", "relay 3".
std::string RelayTextInLine(int relay, const RelayNames& names);

// What is wrong with a relay name option.
enum class RelayNameFault {
    NoEquals,  // no '=' between the relay and the name
    BadRelay,  // the relay is not one digit 1..8
    NotUtf8,   // the name is not valid UTF-8
};
// For people: "'3:Pump' has no '=' between the relay and its name (3=Pump)", ...
std::string RelayNameFaultText(RelayNameFault fault, std::string_view option);

struct RelayNameOption {
    int relay = 0;     // 1..8
    std::string name;  // clean; empty takes the relay's name away
};
struct ParsedRelayName {
    std::optional<RelayNameOption> option;
    std::optional<RelayNameFault> fault;  // set exactly when `option` is not
};
// Reads "3=Pump": one digit 1..8, '=', the name (everything after the first
// '=', made clean).
ParsedRelayName ParseRelayNameOption(std::string_view text);

// The names file: "relays.txt", eight lines of UTF-8, line n the name of relay
// n, an empty line for no name.
inline constexpr char kRelayNamesFileName[] = "relays.txt";

// The eight lines to write, each name made clean.
std::vector<std::string> FormatRelayNames(const RelayNames& names);
// The names the lines hold. Lines after the eighth are not read; relays
// without a line have no name; a line that is not valid UTF-8 gives its relay
// no name; every other line is made clean.
RelayNames ParseRelayNames(const std::vector<std::string>& lines);

// The names in `path`: none when the file is missing or cannot be read (a
// folder, a FIFO, a file over the line files' size bound). `reason`, when
// given, says why a file that exists was not read.
RelayNames ReadRelayNamesFile(const std::filesystem::path& path, std::string* reason = nullptr);
// Replaces `path` with the eight lines through the line files' safe save
// (WriteLinesFile). nullopt on success, otherwise the failure's text.
std::optional<std::string> WriteRelayNamesFile(const std::filesystem::path& path,
                                               const RelayNames& names, Disk& disk = SystemDisk());

}  // namespace tav
