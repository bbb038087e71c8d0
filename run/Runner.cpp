#include "run/Runner.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <vector>

#include "base/CommandLine.h"
#include "base/Hex.h"
#include "preview/Preview.h"
#include "run/Log.h"
#include "run/Remote.h"
#include "run/Texts.h"
#include "schedule/Clock.h"
#include "schedule/DateTime.h"
#include "schedule/NumberText.h"
#include "schedule/ProjectCheck.h"
#include "schedule/RecordLines.h"
#include "schedule/Scheduler.h"
#include "schedule/TextFile.h"

namespace tav::run {

namespace {

// The span of the next switching moments that --check prints.
constexpr std::int64_t kCheckSpanMs = 7 * kMsPerDay;
constexpr std::size_t kCheckEvents = 20;

// "relay 3, 2026-12-24 18:00:00 to 2026-12-26 08:30:00, toggling 1.5 s on and 0.5 s off"
std::string RecordText(const std::string* record, char separator, const RelayNames& names) {
    const auto moment = [&](const std::string& line, bool timeOnly) {
        const std::optional<double> value = ParseNumber(line, separator);
        const std::optional<CivilDateTime> c = value ? DecodeDateTime(*value) : std::nullopt;
        if (!c) return line;
        const std::string text = CivilText(*c, false);
        return timeOnly ? text.substr(text.size() - 8) : text;
    };
    std::string text = remote::RelayLabel(lines::RelayNumber(record[kRelayLine]), names) + ", ";
    const std::string& days = record[kDaysLine];
    const bool weekdays = lines::IsWeekdayMode(days);
    if (weekdays) {
        static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        std::string chosen;
        for (int w = 1; w <= lines::kDaysInWeek; ++w) {
            if (lines::WorksOnDay(days, w))
                chosen += std::string(chosen.empty() ? "" : " ") + kDays[w - 1];
        }
        text += (chosen.empty() ? std::string("no day") : chosen) + " ";
    }
    text += moment(record[kOnLine], weekdays) + " to " + moment(record[kOffLine], weekdays);
    if (!lines::IsZero(record[kToggleOnLine])) {
        text += ", toggling " + record[kToggleOnLine] + " s on and " + record[kToggleOffLine] +
                " s off";
    }
    return text;
}

}  // namespace

std::string SwitchText(std::uint8_t before, std::uint8_t after) {
    std::string text = ByteText(after);
    std::string on;
    std::string off;
    for (int k = 0; k < kRelayCount; ++k) {
        const bool was = (before >> k) & 1;
        const bool is = (after >> k) & 1;
        if (was == is) continue;
        (is ? on : off) += ' ' + std::to_string(k + 1);
    }
    if (!on.empty()) text += " on" + on;
    if (!off.empty()) text += " off" + off;
    return text;
}

int Check(const Options& options, std::ostream& out, std::ostream& err) {
    // On the journal's streams each line carries its priority, as the
    // running instance's do: a refusal is an error there.
    const char* const journal = std::getenv("JOURNAL_STREAM");
    const std::string errorMark = IsJournalStream(kStandardError, journal) ? "<3>" : "";
    const std::string warningMark = IsJournalStream(kStandardOutput, journal) ? "<4>" : "";
    const std::string file = PathText(options.file);
    // The options first, as a start checks them before it reads the project.
    if (std::string why; !CheckOptions(options, why)) {
        err << errorMark << kProgram << ": " << why << '\n';
        return kExitBadInput;
    }
    ProjectLoad load = LoadRunnableProject(options.file, options.separator, options.mode);
    if (!load.project) {
        err << errorMark << kProgram << ": " << RefusalText(*load.problem, file) << '\n';
        return RefusalStatus(*load.problem);
    }
    CheckedProject& project = *load.project;
    out << file << ": " << RecordCount(project.lines) << ", " << SeparatorText(project) << '\n';
    for (std::size_t first = 0; first < project.lines.size(); first += kRecordLines) {
        out << "record " << first / kRecordLines << ": "
            << RecordText(project.lines.data() + first, project.separator, options.relayNames)
            << '\n';
    }
    // The next switching moments from now, as the passes of a start now
    // would meet them.
    SystemClock clock;
    const DateTime now = clock.Now();
    const std::vector<std::string> never = NeverSwitching(project.lines, now, project.separator);
    for (const std::string& line : never) out << warningMark << "warning: " << line << '\n';
    const std::int64_t nowMs = MillisecondsOfDateTime(now);
    preview::Options previewOptions;
    previewOptions.collectSwitches = false;
    previewOptions.collectEvents = true;
    previewOptions.collectLanes = false;
    previewOptions.eventLimit = kCheckEvents;
    previewOptions.separator = project.separator;
    const preview::Span span{nowMs, nowMs + kCheckSpanMs, kPassIntervalMs};
    // The lines go to the preview, which needs no copy of them.
    const preview::Result result = preview::Run(std::move(project.lines), 0, span, previewOptions);
    out << "next switching moments (7 days from now):\n";
    for (const preview::RecordEvent& event : result.events) {
        out << LocalTimeText(preview::ClockValue(event.at)) << " record " << event.record
            << (event.kind == preview::RecordEvent::Kind::On
                    ? " " + remote::RelayLabel(event.relay, options.relayNames) + " ON"
                    : std::string(" OFF"))
            << '\n';
    }
    if (result.eventsLeftOut > 0) out << "... (" << result.eventsLeftOut << " more)\n";
    if (result.events.empty()) out << "none\n";
    if (never.empty()) {
        out << file << " runs.\n";
    } else {
        out << file << " runs, but " << never.size()
            << (never.size() == 1 ? " record never switches" : " records never switch")
            << " (see the warnings).\n";
    }
    return kExitOk;
}

int Ask(const Options& options, std::ostream& out, std::ostream& err) {
    return remote::AskInstance(options.askName, options.askRequest, out, err);
}

int ClearRetained(const Options& options, std::ostream& out, std::ostream& err) {
    if (options.remote.url.empty()) {
        err << kProgram << ": --mqtt-clear needs --mqtt URL\n";
        return kExitBadInput;
    }
    const std::string name = InstanceName(options.file);
    std::string why;
    const std::optional<remote::LinkOptions> link = MakeLinkOptions(options.remote, name, why);
    if (!link) {
        err << kProgram << ": " << why << '\n';
        return kExitBadInput;
    }
    if (!remote::ClearRetained(*link, std::chrono::seconds(10), why)) {
        err << kProgram << ": MQTT: " << why << '\n';
        return kExitSystem;
    }
    out << kProgram << ": cleared the retained topics of " << name << " under " << link->base
        << '\n';
    return kExitOk;
}

}  // namespace tav::run
