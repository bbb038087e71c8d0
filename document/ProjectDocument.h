#pragma once
// ProjectDocument: the project the main window works on: its record list,
// the file the records were read from or last saved to, and how many edits
// since then are unsaved. It reads and writes its file, builds the window's
// caption and decides whether unsaved records may be given up.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "schedule/ProjectCheck.h"
#include "schedule/RecordList.h"

namespace tav {

// What the user answers when asked whether to save unsaved records first.
enum class SaveAnswer { Yes, No, Cancel };

// What opening a project file came to.
struct OpenResult {
    // The file was read and its records are the document's.
    bool opened = false;
    // The decimal separator the file's number lines were written with, when
    // it is not the one asked for and they were converted to that one.
    std::optional<char> convertedFrom;
    // The file was not taken: its time lines use both separators. The problem
    // names the first line with the other one; `fileSeparator` is the one the
    // lines before it use.
    std::optional<ProjectProblem> refused;
    char fileSeparator = '.';

    explicit operator bool() const { return opened; }
};

// Converts the number lines of a record list written with the decimal
// separator `from` to `to`: the ON and OFF lines, in which `from` becomes
// `to`, and the toggle and countdown lines, which get a full stop for a comma
// (the form the editor types; a full stop reads under every separator). A
// line holding both separators is no number either way and stays as it is.
// Returns how many lines changed.
std::size_t ConvertSeparator(RecordList& lines, char from, char to);

class ProjectDocument {
public:
    // The caption without a project; with one, its file name follows in <>.
    inline static constexpr std::string_view kBaseCaption = "TAV4100 " TAV_CAPTION_VERSION "  ";

    const RecordList& Records() const { return records_; }
    // The project file; empty when the records belong to no file.
    const std::filesystem::path& FileName() const { return fileName_; }
    std::int32_t ChangeCount() const { return changeCount_; }
    bool Unsaved() const { return changeCount_ != 0; }

    // The records replaced, the change count left as it is.
    void SetRecords(RecordList records) { records_ = std::move(records); }
    // The records as an edit left them; `changed` counts one more unsaved edit.
    void Edited(RecordList records, bool changed);
    // The number of unsaved edits: 0 once what the records hold counts as saved.
    void SetChangeCount(std::int32_t count) { changeCount_ = count; }
    // The records belong to no file any more.
    void ForgetFileName() { fileName_.clear(); }

    // Reads `fileName` (ReadProjectFile). The document is emptied first (no
    // file, no records, nothing unsaved) and stays so when `fileName` is
    // empty or cannot be read; not opened then. A file is read whatever
    // decimal separator it was written with, as the runner reads it
    // (FindSeparator): its number lines are converted to `separator`, the
    // one this system reads and writes. A file whose time lines use both is
    // refused and the document is left as it was.
    OpenResult Open(const std::filesystem::path& fileName, char separator);
    // Writes the records to `fileName`; once written it is the project file and
    // nothing is unsaved. On failure nothing changes and the reason is returned.
    std::optional<std::string> SaveAs(const std::filesystem::path& fileName);

    // The window's caption, in UTF-8: the base caption, followed by the
    // project file's name (without its folder) in <> when there is one.
    std::string Caption() const;

    // Whether the records may be given up (for a load over them, or a close):
    // at once when nothing is unsaved; otherwise `ask` is asked whether to
    // save them first. "Cancel" keeps them; "Yes" gives them up only when
    // `save` says they were written; "No" gives them up unsaved.
    bool MayDiscard(const std::function<SaveAnswer()>& ask,
                    const std::function<bool()>& save) const;

private:
    RecordList records_;
    std::filesystem::path fileName_;
    std::int32_t changeCount_ = 0;
};

}  // namespace tav
