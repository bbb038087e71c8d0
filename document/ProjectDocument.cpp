#include "document/ProjectDocument.h"

#include <utility>

#include "schedule/TextFile.h"

namespace tav {

void ProjectDocument::Edited(RecordList records, bool changed) {
    records_ = std::move(records);
    if (changed) ++changeCount_;
}

std::size_t ConvertSeparator(RecordList& lines, char from, char to) {
    std::size_t changed = 0;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::string& line = lines[index];
        char into = to;
        switch (index % kRecordLines) {
            case kOnLine:
            case kOffLine:
                break;
            case kToggleOnLine:
            case kToggleOffLine:
            case kCountdownLine:
                if (from != ',') continue;
                into = '.';
                break;
            default:
                continue;
        }
        if (from == into || line.find(from) == std::string::npos ||
            line.find(into) != std::string::npos) {
            continue;
        }
        for (char& c : line) {
            if (c == from) c = into;
        }
        ++changed;
    }
    return changed;
}

OpenResult ProjectDocument::Open(const std::filesystem::path& fileName, char separator) {
    OpenResult result;
    std::optional<RecordList> lines;
    if (!fileName.empty()) lines = ReadProjectFile(fileName);
    if (lines) {
        // The separator is the file's, found as every program finds it.
        const SeparatorFinding found = FindSeparator(*lines, std::nullopt);
        result.fileSeparator = found.separator;
        if (found.problem) {
            result.refused = found.problem;
            return result;
        }
        if (found.source == SeparatorSource::File && found.separator != separator) {
            ConvertSeparator(*lines, found.separator, separator);
            result.convertedFrom = found.separator;
        }
    }
    fileName_.clear();
    records_.clear();
    changeCount_ = 0;
    if (!lines) return result;
    records_ = std::move(*lines);
    fileName_ = fileName;
    result.opened = true;
    return result;
}

std::optional<std::string> ProjectDocument::SaveAs(const std::filesystem::path& fileName) {
    if (auto error = WriteLinesFile(fileName, records_)) return error;
    fileName_ = fileName;
    changeCount_ = 0;
    return std::nullopt;
}

std::string ProjectDocument::Caption() const {
    std::string caption(kBaseCaption);
    if (fileName_.empty()) return caption;
    const std::u8string name = fileName_.filename().u8string();
    caption += '<';
    caption.append(name.begin(), name.end());
    caption += '>';
    return caption;
}

bool ProjectDocument::MayDiscard(const std::function<SaveAnswer()>& ask,
                                 const std::function<bool()>& save) const {
    if (!Unsaved()) return true;
    switch (ask()) {
        case SaveAnswer::Cancel:
            return false;
        case SaveAnswer::Yes:
            // The records are not given up unless they were saved.
            return save();
        case SaveAnswer::No:
            break;
    }
    return true;
}

}  // namespace tav
