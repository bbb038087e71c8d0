#include "schedule/ProjectCheck.h"

#include <utility>

#include "schedule/NumberText.h"
#include "schedule/RecordLines.h"
#include "schedule/Scheduler.h"
#include "schedule/TextFile.h"

namespace tav {
namespace {

const char* LineName(std::size_t offset) {
    switch (offset) {
        case kRelayLine:
            return "relay line";
        case kOnLine:
            return "ON line";
        case kOffLine:
            return "OFF line";
        case kToggleOnLine:
            return "toggle ON line";
        case kToggleOffLine:
            return "toggle OFF line";
        case kDaysLine:
            return "days line";
        case kStateLine:
            return "state line";
        case kPhaseLine:
            return "phase line";
        default:
            return "countdown line";
    }
}

int RecordOf(std::size_t index) {
    return static_cast<int>(index / kRecordLines);
}

// "Record 2, line 20 (OFF line)": the record from 0, the file's line from 1.
std::string Where(std::size_t index) {
    return "Record " + std::to_string(RecordOf(index)) + ", line " + std::to_string(index + 1) +
           " (" + LineName(index % kRecordLines) + ")";
}

ProjectProblem LineProblem(ProjectProblem::Kind kind, std::size_t index, const std::string& what) {
    return {kind, RecordOf(index), index + 1, Where(index) + ": " + what};
}

// What is said instead of a line's text in a file that does not read as a
// project.
constexpr char kNotShown[] = " (the file does not read as a project: its lines are not shown)";

std::string Quoted(char c) {
    return std::string("'") + c + "'";
}

}  // namespace

SeparatorFinding FindSeparator(const RecordList& lines, std::optional<char> forced) {
    SeparatorFinding finding;
    if (forced) {
        finding.separator = *forced;
        finding.source = SeparatorSource::Forced;
        return finding;
    }
    std::optional<std::size_t> first;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::size_t offset = index % kRecordLines;
        if (offset != kOnLine && offset != kOffLine) continue;
        const std::string& line = lines[index];
        const bool stop = line.find('.') != std::string::npos;
        const bool comma = line.find(',') != std::string::npos;
        // A line with both is no number whatever the separator; the record
        // check names it.
        if (stop == comma) continue;
        const char used = stop ? '.' : ',';
        if (!first) {
            first = index;
            finding.separator = used;
            finding.source = SeparatorSource::File;
        } else if (used != finding.separator) {
            finding.problem = LineProblem(
                ProjectProblem::Kind::MixedSeparator, index,
                "the decimal separator is " + Quoted(used) + " where line " +
                    std::to_string(*first + 1) + " has " + Quoted(finding.separator) +
                    "; a project uses one separator throughout (--separator chooses one)");
            return finding;
        }
    }
    return finding;
}

std::optional<ProjectProblem> CheckRecords(const RecordList& lines, char separator) {
    using Kind = ProjectProblem::Kind;
    for (std::size_t first = 0; first < lines.size(); first += kRecordLines) {
        const std::size_t left = lines.size() - first;
        if (left < kRecordLines) {
            const int record = RecordOf(first);
            return ProjectProblem{
                Kind::BadRecord, record, first + 1,
                "Record " + std::to_string(record) + ", lines " + std::to_string(first + 1) +
                    " to " + std::to_string(lines.size()) + ": the record is cut short (" +
                    std::to_string(left) + " of its " + std::to_string(kRecordLines) + " lines)"};
        }
        const std::string* const record = lines.data() + first;
        // A file whose first line is no relay number does not read as a
        // project: that line is not quoted.
        const bool quote = first > 0;
        const std::int32_t relay = lines::RelayNumber(record[kRelayLine]);
        if (relay < lines::kFirstRelay || relay > lines::kLastRelay) {
            const std::string range = "no relay number from " + std::to_string(lines::kFirstRelay) +
                                      " to " + std::to_string(lines::kLastRelay);
            return LineProblem(Kind::BadRecord, first + kRelayLine,
                               quote ? "'" + record[kRelayLine] + "' is " + range
                                     : "the line is " + range + kNotShown);
        }
        // The lines the pass reads as numbers: the moments always, and for a
        // toggling record the countdown with the two texts copied into it.
        std::size_t numbers[] = {kOnLine, kOffLine, kCountdownLine, kToggleOnLine, kToggleOffLine};
        const std::size_t count = lines::IsZero(record[kToggleOnLine]) ? 2 : std::size(numbers);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& text = record[numbers[i]];
            if (!ParseNumber(text, separator)) {
                return LineProblem(Kind::BadRecord, first + numbers[i], NotAFloatMessage(text));
            }
        }
    }
    return std::nullopt;
}

ProjectLoad CheckProjectLines(RecordList lines, std::optional<std::size_t> nulLine,
                              std::optional<char> forced) {
    ProjectLoad load;
    if (nulLine) {
        // The program never writes one: the file is damaged, or still being
        // written where the system keeps a hole.
        ProjectProblem problem{ProjectProblem::Kind::Damaged, RecordOf(*nulLine), *nulLine + 1,
                               "line " + std::to_string(*nulLine + 1) + " (record " +
                                   std::to_string(RecordOf(*nulLine)) +
                                   ") holds a NUL byte: the file is damaged or not written whole"};
        load.problem = std::move(problem);
        return load;
    }
    const SeparatorFinding separator = FindSeparator(lines, forced);
    if (separator.problem) {
        load.problem = separator.problem;
        return load;
    }
    if (std::optional<ProjectProblem> problem = CheckRecords(lines, separator.separator)) {
        load.problem = std::move(problem);
        return load;
    }
    load.project = CheckedProject{std::move(lines), separator.separator, separator.source};
    return load;
}

ProjectLoad LoadCheckedProject(const std::filesystem::path& file, std::optional<char> forced) {
    FileLines read = ReadProjectFileLines(file);
    if (!read.lines) {
        ProjectLoad load;
        load.problem = ProjectProblem{ProjectProblem::Kind::Unreadable, -1, 0, read.reason};
        return load;
    }
    return CheckProjectLines(std::move(*read.lines), read.nulLine, forced);
}

std::optional<ProjectProblem> CheckRunnable(const CheckedProject& project, Mode mode) {
    if (!project.lines.empty() || mode != Mode::Timer) return std::nullopt;
    return ProjectProblem{ProjectProblem::Kind::Empty, -1, 0,
                          "it holds no records: in Timer mode nothing would ever switch (Manual "
                          "and Both mode run it, the relays switched by commands)"};
}

namespace {
ProjectLoad WithRunnable(ProjectLoad load, Mode mode) {
    if (!load.project) return load;
    if (std::optional<ProjectProblem> problem = CheckRunnable(*load.project, mode)) {
        load.project.reset();
        load.problem = std::move(problem);
    }
    return load;
}
}  // namespace

ProjectLoad CheckRunnableLines(RecordList lines, std::optional<std::size_t> nulLine,
                               std::optional<char> forced, Mode mode) {
    return WithRunnable(CheckProjectLines(std::move(lines), nulLine, forced), mode);
}

ProjectLoad LoadRunnableProject(const std::filesystem::path& file, std::optional<char> forced,
                                Mode mode) {
    return WithRunnable(LoadCheckedProject(file, forced), mode);
}

std::string RefusalText(const ProjectProblem& problem, std::string_view file) {
    switch (problem.kind) {
        case ProjectProblem::Kind::Unreadable:
            return "cannot read project file " + problem.text;
        case ProjectProblem::Kind::BadRecord:
            return std::string(kFatalText) + " " + std::string(file) + ": " + problem.text;
        case ProjectProblem::Kind::Damaged:
        case ProjectProblem::Kind::MixedSeparator:
        case ProjectProblem::Kind::Empty:
            break;
    }
    return "project file " + std::string(file) + " cannot run: " + problem.text;
}

}  // namespace tav
