#pragma once
// A project checked whole before it is run: every record read as the
// scheduler pass reads it, with the same line rules and the same decimal
// separator, so that a schedule that passes the check never meets a record
// it cannot read. The decimal separator comes from the file's own time lines
// unless it is forced.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "schedule/Mode.h"
#include "schedule/RecordList.h"

namespace tav {

// Where a problem lies; the record is numbered from 0 (its first line / 9),
// the line of the file from 1, as a text editor shows it.
struct ProjectProblem {
    enum class Kind {
        Unreadable,      // the file could not be read at all
        Damaged,         // a NUL byte in the text
        MixedSeparator,  // time lines with both decimal separators
        BadRecord,       // a record that the pass cannot read
        Empty,           // no records, where only the schedule switches the relays
    };
    Kind kind = Kind::BadRecord;
    // -1 when the problem lies in no single record.
    int record = -1;
    // 0 when the problem lies in no single line.
    std::size_t line = 0;
    // The whole reason for people, record and line included.
    std::string text;
};

enum class SeparatorSource {
    Forced,   // given by the caller (--separator)
    File,     // every time line that has one uses it
    Default,  // no time line has a separator: a full stop
};

struct SeparatorFinding {
    char separator = '.';
    SeparatorSource source = SeparatorSource::Default;
    // Set when the time lines use both a full stop and a comma.
    std::optional<ProjectProblem> problem;
};

// The decimal separator of the record list's time lines (the ON and OFF lines):
// `forced` when given, otherwise the one they use (a full stop or a comma),
// or a problem naming the first line that uses the other one.
SeparatorFinding FindSeparator(const RecordList& lines, std::optional<char> forced);

// The first record that a pass could not read, with `separator`: a record cut
// short, a relay line that is no relay from 1 to 8, an ON or OFF line that is
// no number, and for a toggling record a toggle or countdown line that is no
// number (each of them becomes the countdown the pass reads). nullopt when
// every record reads.
// A line's text is quoted in the problem only when the file reads as a
// project: its first line is a relay number. A file that does not (a link to
// some other file, say) is named by line and problem alone, so that nothing of
// its content reaches a log.
std::optional<ProjectProblem> CheckRecords(const RecordList& lines, char separator);

struct CheckedProject {
    RecordList lines;
    char separator = '.';
    SeparatorSource source = SeparatorSource::Default;
};

struct ProjectLoad {
    std::optional<CheckedProject> project;
    // Set when `project` is not.
    std::optional<ProjectProblem> problem;
};

// Reads the project file as every program does (ReadProjectFileLines),
// refuses a text with a NUL byte in it, finds the separator and checks every
// record.
ProjectLoad LoadCheckedProject(const std::filesystem::path& file, std::optional<char> forced);

// Checks lines already read, as LoadCheckedProject does after reading.
ProjectLoad CheckProjectLines(RecordList lines, std::optional<std::size_t> nulLine,
                              std::optional<char> forced);

// ---- whether a project may run: the one rule of every program that runs one

// A project that reads may run in `mode` unless it has nothing to run there:
// an empty project switches nothing in Timer mode and is refused (Kind::Empty);
// in Manual and Both mode the relays are switched by commands, and an empty
// project is a valid start.
std::optional<ProjectProblem> CheckRunnable(const CheckedProject& project, Mode mode);

// LoadCheckedProject, then CheckRunnable: what a start, a reload and
// `--check` take.
ProjectLoad LoadRunnableProject(const std::filesystem::path& file, std::optional<char> forced,
                                Mode mode);
// The same for lines already read (CheckProjectLines, then CheckRunnable).
ProjectLoad CheckRunnableLines(RecordList lines, std::optional<std::size_t> nulLine,
                               std::optional<char> forced, Mode mode);

// The refusal of a project for people, with `file` its name: "cannot read
// project file ..." when it cannot be read, the scheduler's fatal message
// ("Fatal error in time data. FILE: Record 1, ...") for a record the pass
// cannot read, and "project file FILE cannot run: ..." otherwise.
std::string RefusalText(const ProjectProblem& problem, std::string_view file);

}  // namespace tav
