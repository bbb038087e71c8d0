// The settings file's reading and writing rules.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/settings/Settings.h"
#include "tests/TempFolder.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

struct ParseCase {
    const char* name;
    std::vector<std::string> lines;
    std::optional<Settings> expected;
};

Settings Make(std::int32_t lpt, std::string project, std::int32_t mode, bool autoActive) {
    return Settings{lpt, std::move(project), mode, autoActive};
}

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseSettingsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettingsTest, TakesTheLinesApart) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(ParseSettings(c.lines), c.expected);
}

const ParseCase kParseCases[] = {
    {"FourValidLines", {"2", "/home/u/a.kmf", "1", "T"}, Make(2, "/home/u/a.kmf", 1, true)},
    {"NoProjectPlaceholderKept", {"1", "*", "3", "F"}, Make(1, "*", 3, false)},
    {"FiveLinesIgnoredWhole", {"2", "/a.kmf", "1", "T", ""}, std::nullopt},
    {"ThreeLinesIgnoredWhole", {"2", "/a.kmf", "1"}, std::nullopt},
    {"NoLines", {}, std::nullopt},
    {"TrailingBlankIsNoNumber", {"2", "*", "2 ", "F"}, Make(2, "*", 3, false)},
    {"LeadingBlanksSkipped", {"  3", "*", " 2", "F"}, Make(3, "*", 2, false)},
    {"SignsAccepted", {"+2", "*", "-1", "F"}, Make(2, "*", -1, false)},
    {"EmptyIntegerLinesTakeDefaults", {"", "*", "", "F"}, Make(1, "*", 3, false)},
    {"SignWithoutDigits", {"-", "*", "+", "F"}, Make(1, "*", 3, false)},
    {"LettersTakeDefaults", {"x", "*", "2a", "F"}, Make(1, "*", 3, false)},
    {"HexIsNoNumber", {"0x2", "*", "1", "F"}, Make(1, "*", 1, false)},
    {"OverflowTakesDefault", {"2147483648", "*", "-2147483649", "F"}, Make(1, "*", 3, false)},
    {"Limits32Bit",
     {"2147483647", "*", "-2147483648", "F"},
     Make(2147483647, "*", -2147483648, false)},
    {"ModeOutsideRangeKeptForTheWindow", {"1", "*", "7", "F"}, Make(1, "*", 7, false)},
    {"LowerCaseTIsUnchecked", {"1", "*", "3", "t"}, Make(1, "*", 3, false)},
    {"WordIsUnchecked", {"1", "*", "3", "True"}, Make(1, "*", 3, false)},
    {"TWithBlankIsUnchecked", {"1", "*", "3", "T "}, Make(1, "*", 3, false)},
    {"ProjectLineUnchanged",
     {"1", "  /with blanks/ a.kmf ", "3", "F"},
     Make(1, "  /with blanks/ a.kmf ", 3, false)},
};

INSTANTIATE_TEST_SUITE_P(Lines, ParseSettingsTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Files in a fresh folder of their own.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = tav::testing_support::UniqueTempFolder("tav_settings_");
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path File() const { return folder_ / kSettingsFileName; }
    void WriteBytes(const std::string& bytes) const {
        std::ofstream out(File(), std::ios::binary);
        out << bytes;
    }
    std::string ReadBytes() const {
        std::ifstream in(File(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path folder_;
};

struct FileCase {
    const char* name;
    std::string bytes;
    std::optional<Settings> expected;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadSettingsFileTest : public SettingsFileTest,
                             public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReadSettingsFileTest, SplitsLinesLikeTheProjectFile) {
    WriteBytes(GetParam().bytes);
    EXPECT_EQ(ReadSettingsFile(File()), GetParam().expected);
}

const FileCase kFileCases[] = {
    {"CrLf", "2\r\n/p.kmf\r\n1\r\nT\r\n", Make(2, "/p.kmf", 1, true)},
    {"BareLineFeeds", "2\n/p.kmf\n1\nT\n", Make(2, "/p.kmf", 1, true)},
    {"BareCarriageReturns", "2\r/p.kmf\r1\rT\r", Make(2, "/p.kmf", 1, true)},
    {"LastLineWithoutBreak", "2\r\n/p.kmf\r\n1\r\nT", Make(2, "/p.kmf", 1, true)},
    {"ExtraEmptyLineMakesFive", "2\r\n/p.kmf\r\n1\r\nT\r\n\r\n", std::nullopt},
    {"LineFeedThenCarriageReturnMakesFive", "2\n\r/p.kmf\r\n1\r\nT\r\n", std::nullopt},
    {"NulEndsTheText", std::string("2\r\n*\r\n1\r\nT\r\n\0junk\r\n", 19), Make(2, "*", 1, true)},
    {"NulCutsToThreeLines", std::string("2\r\n*\r\n1\0\r\nT\r\n", 13), std::nullopt},
    {"EmptyFile", "", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Bytes, ReadSettingsFileTest, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, MissingFileIsNotUsed) {
    EXPECT_EQ(ReadSettingsFile(File()), std::nullopt);
}

TEST_F(SettingsFileTest, UnreadableFileIsNotUsed) {
    // A folder where the file should be cannot be read as a file, whoever runs the test.
    fs::create_directory(File());
    EXPECT_EQ(ReadSettingsFile(File()), std::nullopt);
}

TEST_F(SettingsFileTest, WritesFourLinesEachEndedByCrLf) {
    ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(2, "/home/u/a.kmf", 1, true)), std::nullopt);
    EXPECT_EQ(ReadBytes(), "2\r\n/home/u/a.kmf\r\n1\r\nT\r\n");
}

TEST_F(SettingsFileTest, EmptyProjectIsWrittenAsPlaceholderAndAutoActiveOffAsF) {
    ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(3, "", 2, false)), std::nullopt);
    EXPECT_EQ(ReadBytes(), "3\r\n*\r\n2\r\nF\r\n");
}

TEST_F(SettingsFileTest, ReplacesAnEarlierFile) {
    WriteBytes("junk\r\nmore junk\r\n");
    ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(1, "", 3, false)), std::nullopt);
    EXPECT_EQ(ReadBytes(), "1\r\n*\r\n3\r\nF\r\n");
}

TEST_F(SettingsFileTest, WhatIsWrittenReadsBack) {
    ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(3, "/x/y z.kmf", 2, true)), std::nullopt);
    EXPECT_EQ(ReadSettingsFile(File()), Make(3, "/x/y z.kmf", 2, true));
}

// The system's disk, with its steps written down and the file flush made to
// fail on request.
class NotingDisk final : public Disk {
public:
    explicit NotingDisk(bool flushFails) : flushFails_(flushFails) {}
    std::vector<std::string> steps;

    std::optional<File> Create(const fs::path& path) override {
        steps.push_back("create");
        return SystemDisk().Create(path);
    }
    bool Write(File file, std::string_view bytes) override {
        steps.push_back("write");
        return SystemDisk().Write(file, bytes);
    }
    bool FlushFile(File file) override {
        steps.push_back("flush file");
        return !flushFails_ && SystemDisk().FlushFile(file);
    }
    bool Close(File file) override {
        steps.push_back("close");
        return SystemDisk().Close(file);
    }
    bool Replace(const fs::path& from, const fs::path& to) override {
        steps.push_back("replace");
        return SystemDisk().Replace(from, to);
    }
    bool FlushFolder(const fs::path& folder) override {
        steps.push_back("flush folder");
        return SystemDisk().FlushFolder(folder);
    }

private:
    bool flushFails_;
};

TEST_F(SettingsFileTest, IsOnTheDiskBeforeItReplacesTheEarlierFile) {
    WriteBytes("2\r\n*\r\n1\r\nT\r\n");
    NotingDisk disk(false);
    ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(3, "/p.kmf", 2, false), disk), std::nullopt);
    EXPECT_EQ(disk.steps, (std::vector<std::string>{"create", "write", "flush file", "close",
                                                    "replace", "flush folder"}));
    EXPECT_EQ(ReadBytes(), "3\r\n/p.kmf\r\n2\r\nF\r\n");
}

TEST_F(SettingsFileTest, FailedFlushIsReportedAndKeepsTheEarlierFile) {
    WriteBytes("2\r\n*\r\n1\r\nT\r\n");
    NotingDisk disk(true);
    EXPECT_EQ(WriteSettingsFile(File(), FormatSettings(3, "/p.kmf", 2, false), disk),
              "Stream write error");
    EXPECT_EQ(ReadBytes(), "2\r\n*\r\n1\r\nT\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
        << "no temporary file is left";
}

TEST_F(SettingsFileTest, UnwritableFolderReportsTheFile) {
    const fs::path inMissingFolder = folder_ / "no such folder" / kSettingsFileName;
    const auto error = WriteSettingsFile(inMissingFolder, FormatSettings(1, "", 3, false));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Cannot create file"), std::string::npos) << *error;
    EXPECT_NE(error->find(inMissingFolder.string()), std::string::npos) << *error;
}

}  // namespace
}  // namespace tav
