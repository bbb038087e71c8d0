// The settings file reader on any file content: the file read from disk must
// give what its text gives, exactly four lines give settings and anything else
// none, an integer line that cannot be a number takes its default, and the
// settings written back and read again are the same settings.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/settings/Settings.h"
#include "schedule/TextFile.h"

namespace {

constexpr std::size_t kLongestPlainNumber = 9;  // digits that always fit 32 bits

[[noreturn]] void Fail() {
    std::abort();
}

// A folder of this process's own for the file the reader opens, removed at exit;
// in memory where the system has a tmpfs, since a file rewritten on every run
// would otherwise be flushed to disk each time.
std::filesystem::path ScratchRoot() {
    const std::filesystem::path shared = "/dev/shm";
    std::error_code error;
    return std::filesystem::is_directory(shared, error) ? shared
                                                        : std::filesystem::temp_directory_path();
}

class ScratchFolder {
public:
    ScratchFolder() : folder_(ScratchRoot() / ("tav-fuzz-settings-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path File() const { return folder_ / tav::kSettingsFileName; }

private:
    std::filesystem::path folder_;
};

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What the integer rules say for the lines whose value is plain to see; other
// lines are left to the reader.
void CheckIntegerLine(std::string_view line, std::int32_t value, std::int32_t fallback) {
    if (AllDigits(line) && line.size() <= kLongestPlainNumber) {
        if (value != std::stoi(std::string(line))) Fail();
    }
    const bool endsInDigit = !line.empty() && line.back() >= '0' && line.back() <= '9';
    if (!endsInDigit && value != fallback) Fail();  // "", "2 ", "x"
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = tav::SplitLines(text);
    const std::optional<tav::Settings> parsed = tav::ParseSettings(lines);

    if (parsed.has_value() != (lines.size() == tav::kSettingsLines)) Fail();

    static const ScratchFolder scratch;
    static const std::filesystem::path path = scratch.File();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!file) Fail();
    }
    if (tav::ReadSettingsFile(path) != parsed) Fail();
    if (!parsed) return 0;

    CheckIntegerLine(lines[0], parsed->lptNumber, tav::kDefaultLptNumber);
    CheckIntegerLine(lines[2], parsed->mode, tav::kDefaultMode);
    // Line 2 is the name as it stands, or UTF-8 after the marker.
    const std::string_view marker = tav::kUtf8Marker;
    const std::string_view projectLine = lines[1];
    if (parsed->project !=
        (projectLine.starts_with(marker) ? projectLine.substr(marker.size()) : projectLine)) {
        Fail();
    }
    if (parsed->autoActive != (lines[3] == "T")) Fail();

    // Written at close and read at the next start: the same settings, an empty
    // project name becoming the no-project placeholder.
    const std::vector<std::string> written =
        tav::FormatSettings(parsed->lptNumber, parsed->project, parsed->mode, parsed->autoActive);
    const std::optional<tav::Settings> reread =
        tav::ParseSettings(tav::SplitLines(tav::JoinLines(written)));
    tav::Settings expected = *parsed;
    if (expected.project.empty()) expected.project = tav::kNoProject;
    if (reread != expected) Fail();
    return 0;
}
