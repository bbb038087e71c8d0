#include "tools/plan/Plan.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "base/CommandLine.h"
#include "base/Hex.h"
#include "preview/Preview.h"
#include "schedule/Clock.h"
#include "schedule/RecordList.h"
#include "schedule/TextFile.h"
#include "tools/plan/Picture.h"

namespace tav::plan {
namespace {

constexpr int kLastMode = ModeNumber(Mode::Both);
constexpr const char* kProgram = "tav4100-plan";
// 1970-01-01 00:00 in milliseconds since 30 December 1899.
constexpr std::int64_t kUnixEpochMs = kUnixEpochDay * kMsPerDay;
// More than any UTC offset in use, both ways.
constexpr std::int64_t kOffsetReachSeconds = 2 * kMsPerDay / kMsPerSecond;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

bool ReadField(std::string_view text, std::size_t at, std::size_t width, int& value) {
    if (at + width > text.size()) return false;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    const auto result = std::from_chars(text.data() + at, text.data() + at + width, value);
    return result.ec == std::errc{};
}

std::optional<std::int64_t> ParsePositive(std::string_view text) {
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size() || value < 1) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> ParseLocalDateTime(std::string_view text) {
    // YYYY-MM-DD HH:MM:SS
    constexpr std::size_t kLength = 19;
    if (text.size() != kLength || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    CivilDateTime civil;
    if (!ReadField(text, 0, 4, civil.year) || !ReadField(text, 5, 2, civil.month) ||
        !ReadField(text, 8, 2, civil.day) || !ReadField(text, 11, 2, civil.hour) ||
        !ReadField(text, 14, 2, civil.minute) || !ReadField(text, 17, 2, civil.second)) {
        return std::nullopt;
    }
    const std::optional<DateTime> value = EncodeDateTime(civil);  // checks every field
    if (!value) return std::nullopt;
    return MillisecondsOfDateTime(*value);
}

DateTime ClockValue(std::int64_t ms) {
    return preview::ClockValue(ms);
}

namespace {

std::string FormatClockValue(DateTime value) {
    const std::optional<CivilDateTime> c = DecodeDateTime(value);
    return c ? CivilText(*c, true) : "(outside years 1 to 9999)";
}

void PrintSwitch(std::ostream& out, const std::string& when, std::int32_t before,
                 std::int32_t portOut, const RelayNames& names) {
    out << when << ' ' << ByteText(static_cast<std::uint8_t>(portOut & 0xFF))
        << ChangedRelaysText(before, portOut, names) << '\n';
}

void PrintFatal(std::ostream& out, const std::string& when) {
    out << when << ' ' << kFatalText << '\n';
}

#ifndef _WIN32
// Whether a file begins as every compiled zone file does, with "TZif".
bool IsZoneFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "TZif";
}
#endif

}  // namespace

std::string ChangedRelaysText(std::int32_t before, std::int32_t after, const RelayNames& names) {
    std::string text;
    for (int k = 0; k < kRelayCount; ++k) {
        // (Comparing two bools taken from the shifted bytes here came out
        // wrong from GCC 12 at -O2: a relay switched on was left out.)
        const std::int32_t bit = 1 << k;
        if ((before & bit) == (after & bit)) continue;
        text += text.empty() ? " " : ", ";
        text += RelayTextInLine(k + 1, names);
        text += (after & bit) != 0 ? " ON" : " OFF";
    }
    return text;
}

std::string FormatPlanTime(std::int64_t ms) {
    return FormatClockValue(ClockValue(ms));
}

std::optional<UtcOffsetLookup> ZoneOffsetLookup(const std::string& zone, std::string& error) {
#ifdef _WIN32
    (void)zone;
    error = "--zone needs the time-zone database, which this system does not have";
    return std::nullopt;
#else
    // The C library takes a name it does not know for UTC without a word, so
    // the name must be a zone file of the database, not one of its tables.
    const char* const tzdir = std::getenv("TZDIR");
    const std::filesystem::path database = tzdir != nullptr && *tzdir != '\0'
                                               ? std::filesystem::path(tzdir)
                                               : std::filesystem::path("/usr/share/zoneinfo");
    std::error_code ec;
    if (zone.empty() || zone.front() == '/' || zone.find("..") != std::string::npos ||
        !std::filesystem::is_regular_file(database / zone, ec) || !IsZoneFile(database / zone)) {
        error = "unknown time zone '" + zone + "' (expected a name such as Europe/Berlin)";
        return std::nullopt;
    }
    if (setenv("TZ", zone.c_str(), 1) != 0) {
        error = "cannot set the time zone '" + zone + "'";
        return std::nullopt;
    }
    tzset();
    return UtcOffsetLookup([](std::int64_t utcSeconds) -> std::optional<std::int64_t> {
        const auto seconds = static_cast<std::time_t>(utcSeconds);
        std::tm local{};
        if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
        return static_cast<std::int64_t>(local.tm_gmtoff);
    });
#endif
}

std::optional<std::int64_t> LocalToUtc(std::int64_t localMs, const UtcOffsetLookup& offsetAt,
                                       bool last) {
    // The local time read as if it were UTC lies within a day of the instant.
    const std::int64_t asUtc = localMs - kUnixEpochMs;
    const std::int64_t second = FloorDiv(asUtc, kMsPerSecond);
    const std::optional<std::int64_t> before = offsetAt(second - kOffsetReachSeconds);
    const std::optional<std::int64_t> after = offsetAt(second + kOffsetReachSeconds);
    const std::optional<std::int64_t> here = offsetAt(second);
    if (!before || !after || !here) return std::nullopt;
    std::optional<std::int64_t> found;
    for (const std::int64_t offset : {*before, *here, *after}) {
        const std::int64_t utc = asUtc - offset * kMsPerSecond;
        if (offsetAt(FloorDiv(utc, kMsPerSecond)) != offset) continue;
        if (!found || (last ? utc > *found : utc < *found)) found = utc;
    }
    if (found) return found;
    // Skipped: the first second of the new offset.
    std::int64_t lo = second - kOffsetReachSeconds;
    std::int64_t hi = second + kOffsetReachSeconds;
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (offsetAt(mid) == before ? lo : hi) = mid;
    }
    return hi * kMsPerSecond - (last ? 1 : 0);
}

std::string Usage() {
    return std::string("usage: ") + kProgram +
           " FILE.kmf --from \"YYYY-MM-DD HH:MM:SS\" --to \"YYYY-MM-DD HH:MM:SS\""
           " [--zone ZONE] [--step-ms N] [--mode 1|2|3] [--dump OUT.kmf] [--separator C]"
           " [--every-pass] [--picture OUT.svg|OUT.png] [--relay-name N=NAME]...\n"
           "Prints each pass that switched (a record switched on, expired or flipped its\n"
           "toggle phase) with the output byte after it and the relays it changed\n"
           "(\"relay 3 (Pump) ON\"); the byte may repeat.\n"
           "  --zone ZONE    --from and --to are local times in ZONE (e.g. Europe/Berlin);\n"
           "                 the passes step through UTC and read the local clock there, so\n"
           "                 a change of offset skips or repeats local time"
#ifdef _WIN32
           "; not on Windows,\n"
           "                 which has no time-zone database here: it is refused\n"
#else
           "\n"
#endif
           "  --step-ms N    passes N ms apart (default " +
           std::to_string(kDefaultStepMs) +
           "), as on a PC that falls behind;\n"
           "                 each pass still counts 0.1 s off a toggle countdown, so toggle\n"
           "                 durations stretch by N/100\n"
           "  --mode 1|2|3   Manual, Timer, Both (default 3); Manual copies no records\n"
           "  --dump OUT.kmf the records with their run state after the last pass\n"
           "  --separator C  the decimal separator of the number texts (a full stop is\n"
           "                 always read too); by default the one the file's time lines\n"
           "                 use, a full stop when none has one\n"
           "  --every-pass   run every pass through the scheduler instead of computing\n"
           "                 the switching passes from one to the next (same output)\n"
           "  --picture OUT  draw the relays' lanes over the span into OUT.svg or OUT.png\n"
           "                 instead of printing the passes (the Qt build only)\n"
           "  --relay-name N=NAME  relay N (1 to 8) is called NAME in the lines and the\n"
           "                 picture (\"relay 3 (Pump)\"); repeat it for each relay";
}

namespace {}  // namespace

std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string& error) {
    Options options;
    bool haveFile = false;
    bool haveFrom = false;
    bool haveTo = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        if (arg == "--every-pass") {
            options.everyPass = true;
            continue;
        }
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (i + 1 >= args.size()) {
                error = "missing value after " + arg;
                return std::nullopt;
            }
            const std::string& value = args[++i];
            if (arg == "--from" || arg == "--to") {
                const std::optional<std::int64_t> ms = ParseLocalDateTime(value);
                if (!ms) {
                    error = "bad date-time for " + arg + ": '" + value +
                            "' (expected \"YYYY-MM-DD HH:MM:SS\")";
                    return std::nullopt;
                }
                (arg == "--from" ? options.fromMs : options.toMs) = *ms;
                (arg == "--from" ? haveFrom : haveTo) = true;
            } else if (arg == "--step-ms") {
                const std::optional<std::int64_t> step = ParsePositive(value);
                if (!step) {
                    error =
                        "bad value for --step-ms: '" + value + "' (expected a whole number from 1)";
                    return std::nullopt;
                }
                options.stepMs = *step;
            } else if (arg == "--mode") {
                if (value.size() != 1 || value[0] < '1' || value[0] > '0' + kLastMode) {
                    error = "bad value for --mode: '" + value + "' (expected 1, 2 or 3)";
                    return std::nullopt;
                }
                options.mode = value[0] - '0';
            } else if (arg == "--dump") {
                if (value.empty()) {
                    error = "empty file name for --dump";
                    return std::nullopt;
                }
                options.dump = PathFromUtf8(value);
            } else if (arg == "--picture") {
                if (value.empty()) {
                    error = "empty file name for --picture";
                    return std::nullopt;
                }
                options.picture = PathFromUtf8(value);
            } else if (arg == "--relay-name") {
                const ParsedRelayName parsed = ParseRelayNameOption(value);
                if (!parsed.option) {
                    error =
                        "bad value for --relay-name: " + RelayNameFaultText(*parsed.fault, value);
                    return std::nullopt;
                }
                options.names[static_cast<std::size_t>(parsed.option->relay - 1)] =
                    parsed.option->name;
            } else if (arg == "--zone") {
                if (value.empty()) {
                    error = "empty name for --zone";
                    return std::nullopt;
                }
                options.zone = value;
            } else if (arg == "--separator") {
                if (value.size() != 1) {
                    error = "bad value for --separator: '" + value + "' (expected one character)";
                    return std::nullopt;
                }
                options.separator = value[0];
                options.separatorGiven = true;
            } else {
                error = "unknown option " + arg;
                return std::nullopt;
            }
        } else if (!haveFile) {
            options.file = PathFromUtf8(arg);
            haveFile = true;
        } else {
            error = "more than one project file: '" + arg + "'";
            return std::nullopt;
        }
    }
    if (!haveFile) {
        error = "no project file given";
    } else if (!haveFrom) {
        error = "--from is missing";
    } else if (!haveTo) {
        error = "--to is missing";
    } else if (options.toMs < options.fromMs) {
        error = "--to lies before --from";
    } else {
        return options;
    }
    return std::nullopt;
}

namespace {

int PrintResult(const preview::Result& result, RecordList& workList, std::ostream& out,
                const RelayNames& names) {
    std::int32_t before = 0;  // the passes start with every relay off
    for (const preview::Switch& change : result.switches) {
        PrintSwitch(out, FormatPlanTime(change.at), before, change.portOut, names);
        before = change.portOut;
    }
    workList = result.workList;
    if (result.invalidAt) {
        PrintFatal(out, FormatPlanTime(*result.invalidAt));
        return kExitFatalPass;
    }
    return kExitOk;
}

}  // namespace

std::optional<RecordList> LoadWorkList(const Options& options, std::ostream& err) {
    std::optional<RecordList> lines = ReadProjectFile(options.file);
    if (!lines) {
        err << kProgram << ": cannot read project file " << options.file.string() << '\n';
        return std::nullopt;
    }
    // Activation: the records are copied unless the mode is Manual.
    if (!CopiesRecords(ModeFromNumber(options.mode).value_or(Mode::Both))) lines->clear();
    return lines;
}

int Run(const Options& options, std::ostream& out, std::ostream& err) {
    if (options.picture) return WritePicture(options, out, err);
    std::optional<RecordList> loaded = LoadWorkList(options, err);
    if (!loaded) return kExitBadInput;
    RecordList workList = std::move(*loaded);
    preview::Options previewOptions;
    previewOptions.collectEvents = false;
    previewOptions.separator = options.separator;
    int status = kExitOk;
    if (options.zone) {
        std::string error;
        const std::optional<UtcOffsetLookup> offsetAt = ZoneOffsetLookup(*options.zone, error);
        if (!offsetAt) {
            err << kProgram << ": " << error << '\n';
            return kExitBadInput;
        }
        const std::optional<std::int64_t> from = LocalToUtc(options.fromMs, *offsetAt, false);
        const std::optional<std::int64_t> to = LocalToUtc(options.toMs, *offsetAt, true);
        if (!from || !to) {
            err << kProgram << ": the system cannot tell the UTC offset in " << *options.zone
                << '\n';
            return kExitBadInput;
        }
        const preview::ZoneSpan span{*from, std::max(*from, *to), options.stepMs};
        const auto run = options.everyPass ? preview::RunInZoneEveryPass : preview::RunInZone;
        status = PrintResult(run(workList, 0, span, *offsetAt, previewOptions), workList, out,
                             options.names);
    } else {
        const preview::Span span{options.fromMs, options.toMs, options.stepMs};
        const auto run = options.everyPass ? preview::RunEveryPass : preview::Run;
        status = PrintResult(run(workList, 0, span, previewOptions), workList, out, options.names);
    }
    out.flush();
    if (options.dump) {
        if (const std::optional<std::string> error = WriteLinesFile(*options.dump, workList)) {
            err << kProgram << ": " << *error << '\n';
            if (status == kExitOk) status = kExitBadInput;
        }
    }
    return status;
}

}  // namespace tav::plan
