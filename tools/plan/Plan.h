#pragma once
// tav4100-plan: runs a project's records through scheduler passes on a
// simulated clock and tells when the output byte changes.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "names/RelayNames.h"
#include "schedule/Clock.h"
#include "schedule/DateTime.h"
#include "schedule/Mode.h"
#include "schedule/RecordList.h"
#include "schedule/Scheduler.h"

namespace tav::plan {

inline constexpr std::int64_t kDefaultStepMs = kPassInterval.count();  // one main tick
inline constexpr int kDefaultMode = ModeNumber(Mode::Both);

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 2;   // bad arguments, unreadable or unwritable file
inline constexpr int kExitFatalPass = 3;  // a pass returned -1

struct Options {
    std::filesystem::path file;
    // Milliseconds since 30 December 1899 00:00 local time.
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    std::int64_t stepMs = kDefaultStepMs;
    int mode = kDefaultMode;
    std::optional<std::filesystem::path> dump;
    // Draw the lanes of the span into this SVG or PNG file instead of printing
    // the switching passes (tools/plan/Picture.h).
    std::optional<std::filesystem::path> picture;
    char separator = '.';
    // --separator was given; otherwise the separator is the project file's own.
    bool separatorGiven = false;
    // Run every pass through the scheduler, as the program does, instead of
    // computing the switching passes from one to the next.
    bool everyPass = false;
    // A name of the time-zone database: --from and --to are local times there
    // and the passes step through UTC.
    std::optional<std::string> zone;
    bool help = false;
    // --relay-name 3=Pump: the relays' names in the lines and the picture.
    RelayNames names;
};

// The arguments after the program name, in UTF-8. On failure `error` names
// the problem.
std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string& error);

// "YYYY-MM-DD HH:MM:SS" to milliseconds since 30 December 1899; nullopt for
// any other text or a date that does not exist.
std::optional<std::int64_t> ParseLocalDateTime(std::string_view text);

// Milliseconds since 30 December 1899 as the local clock gives them: the day
// number plus the time of day in whole milliseconds over 86,400,000.
DateTime ClockValue(std::int64_t ms);

// "YYYY-MM-DD HH:MM:SS.mmm".
std::string FormatPlanTime(std::int64_t ms);

// Makes `zone` (a name of the time-zone database) the process's local time
// zone and returns the offset lookup of the C library in it; nullopt and
// `error` set for a name the system does not know, or a system without zones.
std::optional<UtcOffsetLookup> ZoneOffsetLookup(const std::string& zone, std::string& error);

// A local time (milliseconds since 30 December 1899) in the zone of `offsetAt`
// as milliseconds since 1970-01-01 00:00 UTC. A time the clock shows twice (an
// hour repeated when the clocks go back) gives its first instant, or with
// `last` its last one; a time skipped when the clocks go forward gives the
// instant of the change, or with `last` the millisecond before it.
std::optional<std::int64_t> LocalToUtc(std::int64_t localMs, const UtcOffsetLookup& offsetAt,
                                       bool last);

std::string Usage();

// The project's records as an activation in `options.mode` copies them (none
// in Manual mode); nullopt, with the reason on `err` as one line, when the
// file cannot be read.
std::optional<RecordList> LoadWorkList(const Options& options, std::ostream& err);

// The relays a switching pass changed, after its moment and byte: " relay 3
// (Pump) ON, relay 8 OFF"; empty when the byte is `before`'s.
std::string ChangedRelaysText(std::int32_t before, std::int32_t after, const RelayNames& names);

// Loads the project, runs the passes and prints one line per switching pass
// to `out`: its moment, the byte, and the relays it changed; problems go to
// `err` as one line. Returns the exit status.
int Run(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace tav::plan
