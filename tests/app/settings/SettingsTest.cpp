// The settings file's reading and writing rules.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/settings/Settings.h"
#include "tests/TempFolder.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

// A name with the system's own separators, as it is written.
#ifdef _WIN32
const std::string kNativeName = "C:\\users\\u\\a.kmf";
#else
const std::string kNativeName = "/home/u/a.kmf";
#endif

TEST_F(SettingsFileTest, WritesFourLinesEachEndedByCrLf) {
    ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(2, kNativeName, 1, true)), std::nullopt);
    EXPECT_EQ(ReadBytes(), "2\r\n" + kNativeName + "\r\n1\r\nT\r\n");
}

// The project is written with the system's own separators, whichever a
// dialog or a command line gave; a file with either kind reads as it is.
struct SeparatorCase {
    const char* name;
    std::string project;
    std::string onWindows;  // line 2 written there
    std::string elsewhere;  // line 2 written elsewhere
};

void PrintTo(const SeparatorCase& c, std::ostream* os) {
    *os << c.name;
}

class SeparatorTest : public SettingsFileTest,
                      public ::testing::WithParamInterface<SeparatorCase> {};

TEST_P(SeparatorTest, ProjectIsWrittenWithTheSystemsSeparators) {
    const SeparatorCase& c = GetParam();
#ifdef _WIN32
    const std::string written = c.onWindows;
#else
    const std::string written = c.elsewhere;
#endif
    ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(1, c.project, 3, false)), std::nullopt);
    EXPECT_EQ(ReadBytes(), "1\r\n" + written + "\r\n3\r\nF\r\n");
    // Read as the file holds it (in UTF-8 after the marker, whatever the code page).
    WriteBytes("1\r\n\xEF\xBB\xBF" + c.project + "\r\n3\r\nF\r\n");
    EXPECT_EQ(ReadSettingsFile(File()), Make(1, c.project, 3, false));
}

INSTANTIATE_TEST_SUITE_P(
    Separators, SeparatorTest,
    ::testing::Values(SeparatorCase{"Forward", "C:/users/u/mine.kmf", "C:\\users\\u\\mine.kmf",
                                    "C:/users/u/mine.kmf"},
                      SeparatorCase{"Backward", "C:\\users\\u\\mine.kmf", "C:\\users\\u\\mine.kmf",
                                    "C:\\users\\u\\mine.kmf"},
                      SeparatorCase{"Mixed", "C:\\users/u\\mine.kmf", "C:\\users\\u\\mine.kmf",
                                    "C:\\users/u\\mine.kmf"},
                      SeparatorCase{"NetworkShare", "//server/plans/mine.kmf",
                                    "\\\\server\\plans\\mine.kmf", "//server/plans/mine.kmf"},
                      // A multi-byte character holds no "/" byte: only the separators change.
                      SeparatorCase{"BeyondAscii",
                                    "C:/pl\xC3\xA4ne/\xC3\xB3"
                                    "d\xC5\xBA.kmf",
                                    "\xEF\xBB\xBF"
                                    "C:\\pl\xC3\xA4ne\\\xC3\xB3"
                                    "d\xC5\xBA.kmf",
                                    "C:/pl\xC3\xA4ne/\xC3\xB3"
                                    "d\xC5\xBA.kmf"}),
    [](const auto& info) { return std::string(info.param.name); });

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
    const std::string project = kNativeName + " z.kmf";
    ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(3, project, 2, true)), std::nullopt);
    EXPECT_EQ(ReadSettingsFile(File()), Make(3, project, 2, true));
}

// A code page of 256 characters, U+0000 to U+00FF, each its own byte (ISO
// 8859-1): "ó" has a place in it, "ź" none.
class Latin1CodePage final : public CodePage {
public:
    std::optional<std::string> FromUtf8(std::string_view utf8) const override {
        std::string bytes;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            const auto lead = static_cast<unsigned char>(utf8[i]);
            if (lead < 0x80) {
                bytes += static_cast<char>(lead);
            } else if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
                const unsigned code =
                    ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
                if (code > 0xFF) return std::nullopt;
                bytes += static_cast<char>(code);
            } else {
                return std::nullopt;
            }
        }
        return bytes;
    }
    std::string ToUtf8(std::string_view bytes) const override {
        std::string utf8;
        for (const char byte : bytes) {
            const auto code = static_cast<unsigned char>(byte);
            if (code < 0x80) {
                utf8 += byte;
            } else {
                utf8 += static_cast<char>(0xC0 | (code >> 6));
                utf8 += static_cast<char>(0x80 | (code & 0x3F));
            }
        }
        return utf8;
    }
};

struct NameCase {
    const char* name;
    std::string project;  // UTF-8
    std::string line;     // line 2 as the file holds it
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class ProjectNameTest : public SettingsFileTest, public ::testing::WithParamInterface<NameCase> {};

// A name is kept in the code page where the code page holds it (older copies
// read it), in UTF-8 after the marker where it does not; either reads back.
TEST_P(ProjectNameTest, IsStoredSoThatItReadsBack) {
    const Latin1CodePage latin1;
    ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(2, GetParam().project, 1, false, latin1)),
              std::nullopt);
    EXPECT_EQ(ReadBytes(), "2\r\n" + GetParam().line + "\r\n1\r\nF\r\n");
    EXPECT_EQ(ReadSettingsFile(File(), latin1), Make(2, GetParam().project, 1, false));
}

const NameCase kNameCases[] = {
    {"Ascii", "C:\\plans\\week.kmf", "C:\\plans\\week.kmf"},
    {"HeldByTheCodePage", "C:\\plans\\\xC3\xB3.kmf", "C:\\plans\\\xF3.kmf"},  // ó
    // ódź: the ź has no place, so the whole name goes in UTF-8.
    {"NotHeldByTheCodePage",
     "C:\\plans\\\xC3\xB3"
     "d\xC5\xBA.kmf",
     "\xEF\xBB\xBF"
     "C:\\plans\\\xC3\xB3"
     "d\xC5\xBA.kmf"},
};

INSTANTIATE_TEST_SUITE_P(Names, ProjectNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name whose first character is U+FEFF begins with the marker's bytes: it
// keeps that character only behind a marker of its own.
TEST_F(SettingsFileTest, ANameThatBeginsWithTheMarkerReadsBackWhole) {
    const std::string project = "\xEF\xBB\xBFplan.kmf";
    ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(1, project, 2, true)), std::nullopt);
    EXPECT_EQ(ReadSettingsFile(File()), Make(1, project, 2, true));
}

TEST_F(SettingsFileTest, AnOlderCopysFileInTheCodePageReadsAsItsCharacters) {
    WriteBytes("1\r\nC:\\p\\\xF3.kmf\r\n3\r\nT\r\n");
    EXPECT_EQ(ReadSettingsFile(File(), Latin1CodePage()), Make(1, "C:\\p\\\xC3\xB3.kmf", 3, true));
}

#ifdef _WIN32
// The system's ANSI code page: a name it cannot hold is never kept as a
// look-alike (under 1252, "ódź" would become "ódz").
TEST_F(SettingsFileTest, TheSystemCodePageKeepsEveryNameSoThatItReadsBack) {
    const std::string names[] = {"C:\\plans\\week.kmf", "C:\\plans\\\xC3\xB3.kmf",
                                 "C:\\plans\\\xC3\xB3"
                                 "d\xC5\xBA.kmf",
                                 "C:\\\xE6\x97\xA5\xE7\xA8\x8B\\plan.kmf"};
    for (const std::string& name : names) {
        ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(1, name, 3, false)), std::nullopt);
        EXPECT_EQ(ReadSettingsFile(File()), Make(1, name, 3, false)) << ReadBytes();
    }
    ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(1, names[0], 3, false)), std::nullopt);
    EXPECT_EQ(ReadBytes(), "1\r\nC:\\plans\\week.kmf\r\n3\r\nF\r\n");
    if (GetACP() == 1252) {
        ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(1, names[1], 3, false)), std::nullopt);
        EXPECT_EQ(ReadBytes(), "1\r\nC:\\plans\\\xF3.kmf\r\n3\r\nF\r\n");
        ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(1, names[2], 3, false)), std::nullopt);
        EXPECT_EQ(ReadBytes(), "1\r\n\xEF\xBB\xBF" + names[2] + "\r\n3\r\nF\r\n");
    }
}
#endif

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
    ASSERT_EQ(WriteSettingsFile(File(), FormatSettings(3, kNativeName, 2, false), disk),
              std::nullopt);
    EXPECT_EQ(disk.steps, (std::vector<std::string>{"create", "write", "flush file", "close",
                                                    "replace", "flush folder"}));
    EXPECT_EQ(ReadBytes(), "3\r\n" + kNativeName + "\r\n2\r\nF\r\n");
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
