#include "app/settings/Settings.h"

#include <algorithm>
#include <filesystem>

#include "schedule/NumberText.h"
#include "schedule/TextFile.h"

namespace tav {

namespace {

std::string ProjectFromLine(const std::string& line, const CodePage& codePage) {
    const std::string_view marker = kUtf8Marker;
    if (line.starts_with(marker)) return line.substr(marker.size());
    return codePage.ToUtf8(line);
}

// The name with the system's own separators (on Windows "C:\\users\\...", not
// "C:/users/...", which Qt's dialogs give); a "/" byte is a separator in any
// UTF-8 text.
std::string WithNativeSeparators(std::string name) {
    constexpr auto kNative = std::filesystem::path::preferred_separator;
    if constexpr (kNative != '/') std::replace(name.begin(), name.end(), '/', char(kNative));
    return name;
}

std::string LineFromProject(std::string project, const CodePage& codePage) {
    if (project.empty()) return kNoProject;
    project = WithNativeSeparators(std::move(project));
    // A name that begins with the marker itself keeps it only behind another.
    if (project.starts_with(std::string_view(kUtf8Marker))) return kUtf8Marker + project;
    if (auto bytes = codePage.FromUtf8(project)) return std::move(*bytes);
    return kUtf8Marker + project;
}

}  // namespace

std::optional<Settings> ParseSettings(const std::vector<std::string>& lines,
                                      const CodePage& codePage) {
    if (lines.size() != kSettingsLines) return std::nullopt;
    Settings settings;
    settings.lptNumber = ParseInteger(lines[0]).value_or(kDefaultLptNumber);
    settings.project = ProjectFromLine(lines[1], codePage);
    settings.mode = ParseInteger(lines[2]).value_or(kDefaultMode);
    settings.autoActive = lines[3] == "T";
    return settings;
}

std::vector<std::string> FormatSettings(std::int32_t lptNumber, const std::string& projectFileName,
                                        std::int32_t mode, bool autoActive,
                                        const CodePage& codePage) {
    return {std::to_string(lptNumber), LineFromProject(projectFileName, codePage),
            std::to_string(mode), autoActive ? "T" : "F"};
}

std::optional<Settings> ReadSettingsFile(const std::filesystem::path& path,
                                         const CodePage& codePage) {
    const auto lines = ReadLinesFile(path);
    if (!lines) return std::nullopt;
    return ParseSettings(*lines, codePage);
}

std::optional<std::string> WriteSettingsFile(const std::filesystem::path& path,
                                             const std::vector<std::string>& lines, Disk& disk) {
    return WriteLinesFile(path, lines, disk);
}

}  // namespace tav
