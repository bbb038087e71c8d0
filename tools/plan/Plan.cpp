#include "tools/plan/Plan.h"

#include <charconv>
#include <cstdio>
#include <ostream>

#include "schedule/Clock.h"
#include "schedule/RecordList.h"
#include "schedule/Scheduler.h"
#include "schedule/TextFile.h"
#include "tools/plan/Picture.h"

namespace tav::plan {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kMsPerSecond = 1'000;
constexpr int kManualMode = 1;
constexpr int kLastMode = 3;
constexpr const char* kProgram = "tav4100-plan";

// The same reading for every call until the next pass.
class SimulatedClock final : public Clock {
public:
    DateTime Now() override { return now; }
    DateTime now = 0.0;
};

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
    const int second = civil.second;
    const int minute = civil.minute;
    const int hour = civil.hour;
    if (!EncodeDateTime(civil)) return std::nullopt;  // checks every field
    CivilDateTime date = civil;
    date.hour = date.minute = date.second = 0;
    const auto day = static_cast<std::int64_t>(*EncodeDateTime(date));
    return day * kMsPerDay + ((hour * 60 + minute) * 60 + second) * kMsPerSecond;
}

DateTime ClockValue(std::int64_t ms) {
    const std::int64_t day = FloorDiv(ms, kMsPerDay);
    const std::int64_t time = ms - day * kMsPerDay;
    return static_cast<double>(day) + static_cast<double>(time) / kMillisecondsPerDay;
}

std::string FormatPlanTime(std::int64_t ms) {
    const std::optional<CivilDateTime> c = DecodeDateTime(ClockValue(ms));
    if (!c) return "(outside years 1 to 9999)";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c->year, c->month,
                  c->day, c->hour, c->minute, c->second, c->millisecond);
    return text;
}

std::string Usage() {
    return std::string("usage: ") + kProgram +
           " FILE.kmf --from \"YYYY-MM-DD HH:MM:SS\" --to \"YYYY-MM-DD HH:MM:SS\""
           " [--step-ms N] [--mode 1|2|3] [--dump OUT.kmf] [--separator C]"
           " [--picture OUT.svg|OUT.png]";
}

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
                options.dump = value;
            } else if (arg == "--picture") {
                if (value.empty()) {
                    error = "empty file name for --picture";
                    return std::nullopt;
                }
                options.picture = value;
            } else if (arg == "--separator") {
                if (value.size() != 1) {
                    error = "bad value for --separator: '" + value + "' (expected one character)";
                    return std::nullopt;
                }
                options.separator = value[0];
            } else {
                error = "unknown option " + arg;
                return std::nullopt;
            }
        } else if (!haveFile) {
            options.file = arg;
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

int Run(const Options& options, std::ostream& out, std::ostream& err) {
    if (options.picture) return WritePicture(options, out, err);
    const std::optional<std::vector<std::string>> lines = ReadLinesFile(options.file);
    if (!lines) {
        err << kProgram << ": cannot read project file " << options.file.string() << '\n';
        return kExitBadInput;
    }
    // Activation: the records are copied unless the mode is Manual.
    RecordList workList;
    if (options.mode != kManualMode) workList = *lines;
    std::int32_t portOut = 0;
    SimulatedClock clock;
    int status = kExitOk;
    for (std::int64_t ms = options.fromMs; ms <= options.toMs; ms += options.stepMs) {
        clock.now = ClockValue(ms);
        const int result = ExecutePortCommandList(workList, portOut, clock, options.separator);
        if (result == kPassSwitched) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(portOut & 0xFF));
            out << FormatPlanTime(ms) << ' ' << hex << '\n';
        } else if (result == kPassInvalid) {
            out << FormatPlanTime(ms) << " Fatal error in time data.\n";
            status = kExitFatalPass;
            break;
        }
        if (options.toMs - ms < options.stepMs) break;  // no overflow past --to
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
