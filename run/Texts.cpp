#include "run/Texts.h"

#include <optional>

#include "overview/status/Status.h"
#include "remote/MqttLink.h"
#include "schedule/RecordLines.h"

namespace tav::run {

std::string LocalTimeText(DateTime now) {
    const std::optional<CivilDateTime> c = DecodeDateTime(now);
    return c ? CivilText(*c, true) : "(no local time)";
}

std::string SeparatorText(const CheckedProject& project) {
    const std::string c = std::string("'") + project.separator + "'";
    switch (project.source) {
        case SeparatorSource::Forced:
            return "decimal separator " + c + " (--separator)";
        case SeparatorSource::File:
            return "decimal separator " + c + " (the file's)";
        case SeparatorSource::Default:
            return "decimal separator " + c + " (the file has none)";
    }
    return {};
}

std::string RecordCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}
std::string RecordCount(const RecordList& lines) {
    return RecordCount(lines.size() / kRecordLines);
}

int RefusalStatus(const ProjectProblem& problem) {
    return problem.kind == ProjectProblem::Kind::BadRecord ? kExitFatalRecord : kExitBadInput;
}

bool CheckOptions(const Options& options, std::string& why) {
    if (options.remote.url.empty()) return true;
    const std::optional<remote::LinkOptions> link =
        MakeLinkOptions(options.remote, InstanceName(options.file), why);
    return link && remote::CheckClient(*link, why);
}

std::string RelaysText(std::uint8_t byte) {
    if (byte == 0xFF) return "any relay (1 to 8)";
    std::string numbers;
    int count = 0;
    for (int k = 0; k < kRelayCount; ++k) {
        if (((byte >> k) & 1) == 0) continue;
        numbers += ' ' + std::to_string(k + 1);
        ++count;
    }
    return (count == 1 ? "relay" : "relays") + numbers;
}

std::vector<std::string> NeverSwitching(const RecordList& lines, DateTime now, char separator) {
    std::vector<std::string> found;
    // One record at a time: nothing the size of the project is held.
    for (std::size_t first = 0; first < lines.size(); first += kRecordLines) {
        const overview::RecordStatus status =
            overview::ClassifyRecord(lines, first, now, separator);
        if (status.kind != overview::StatusKind::NeverRuns) continue;
        found.push_back("record " + std::to_string(first / kRecordLines) + " " +
                        overview::StatusText(status));
    }
    return found;
}

}  // namespace tav::run
