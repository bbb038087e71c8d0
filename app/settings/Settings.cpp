#include "app/settings/Settings.h"

#include "schedule/NumberText.h"
#include "schedule/TextFile.h"

namespace tav {

std::optional<Settings> ParseSettings(const std::vector<std::string>& lines) {
    if (lines.size() != kSettingsLines) return std::nullopt;
    Settings settings;
    settings.lptNumber = ParseInteger(lines[0]).value_or(kDefaultLptNumber);
    settings.project = lines[1];
    settings.mode = ParseInteger(lines[2]).value_or(kDefaultMode);
    settings.autoActive = lines[3] == "T";
    return settings;
}

std::vector<std::string> FormatSettings(std::int32_t lptNumber, const std::string& projectFileName,
                                        std::int32_t mode, bool autoActive) {
    return {std::to_string(lptNumber), projectFileName.empty() ? kNoProject : projectFileName,
            std::to_string(mode), autoActive ? "T" : "F"};
}

std::optional<Settings> ReadSettingsFile(const std::filesystem::path& path) {
    const auto lines = ReadLinesFile(path);
    if (!lines) return std::nullopt;
    return ParseSettings(*lines);
}

std::optional<std::string> WriteSettingsFile(const std::filesystem::path& path,
                                             const std::vector<std::string>& lines, Disk& disk) {
    return WriteLinesFile(path, lines, disk);
}

}  // namespace tav
