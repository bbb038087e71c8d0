#include "document/ProjectDocument.h"

#include <utility>

#include "schedule/TextFile.h"

namespace tav {

void ProjectDocument::Edited(RecordList records, bool changed) {
    records_ = std::move(records);
    if (changed) ++changeCount_;
}

bool ProjectDocument::Open(const std::filesystem::path& fileName) {
    fileName_.clear();
    records_.clear();
    changeCount_ = 0;
    if (fileName.empty()) return false;
    auto lines = ReadProjectFile(fileName);
    if (!lines) return false;
    records_ = std::move(*lines);
    fileName_ = fileName;
    return true;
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
