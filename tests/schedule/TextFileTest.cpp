#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "schedule/TextFile.h"
#include "tests/TempFolder.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace tav {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string text;
    Lines expected;
};

class SplitLinesTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, FollowsTheProjectFileRules) {
    EXPECT_EQ(SplitLines(GetParam().text), GetParam().expected);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, SplitLinesTest,
    testing::Values(SplitCase{"EmptyText", "", {}}, SplitCase{"LastLineWithoutBreak", "a", {"a"}},
                    SplitCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                    SplitCase{"LoneCr", "a\rb\r", {"a", "b"}},
                    SplitCase{"LoneLf", "a\nb\n", {"a", "b"}},
                    SplitCase{"MixedBreaks", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
                    SplitCase{"FinalBreakAddsNoLine", "a\r\n", {"a"}},
                    SplitCase{"TwoFinalBreaksAddOneEmptyLine", "a\r\n\r\n", {"a", ""}},
                    SplitCase{"BreakOnly", "\r\n", {""}},
                    SplitCase{"LfThenCrGivesEmptyLineBetween", "a\n\rb", {"a", "", "b"}},
                    SplitCase{"CrThenCrLf", "a\r\r\nb", {"a", "", "b"}},
                    SplitCase{"TwoLfs", "a\n\nb", {"a", "", "b"}},
                    SplitCase{"BlanksKept", " a \r\n\t\r\n", {" a ", "\t"}},
                    SplitCase{"NulEndsText", "a\r\nb\0c\r\nd"s, {"a", "b"}},
                    SplitCase{"NulAfterBreak", "a\r\n\0\r\nb"s, {"a"}},
                    SplitCase{"NulFirst", "\0abc"s, {}},
                    SplitCase{"EightBitBytesKept", "\xe4\xf6\r\n", {"\xe4\xf6"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JoinLines, EndsEveryLineWithCrLf) {
    EXPECT_EQ(JoinLines({}), "");
    EXPECT_EQ(JoinLines({""}), "\r\n");
    EXPECT_EQ(JoinLines({"8", "", "1.5"}), "8\r\n\r\n1.5\r\n");
    EXPECT_EQ(SplitLines(JoinLines({"8", "", "1.5", ""})), (Lines{"8", "", "1.5", ""}));
}

// One record of nine lines whose toggle, days and countdown lines are empty:
// a record's own empty lines are never dropped.
const Lines kRecordWithEmptyLines = {"8", "37979.75", "37981.5", "", "", "", "0", "0", ""};

Lines Repeat(const Lines& record, int times, const Lines& tail = {}) {
    Lines lines;
    for (int i = 0; i < times; ++i) lines.insert(lines.end(), record.begin(), record.end());
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
}

struct TrimCase {
    const char* name;
    Lines lines;
    Lines expected;
};

void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << c.name;
}

class DropEmptyLinesTest : public testing::TestWithParam<TrimCase> {};

TEST_P(DropEmptyLinesTest, KeepsEveryLineOfEveryRecord) {
    Lines lines = GetParam().lines;
    DropEmptyLinesAfterLastRecord(lines);
    EXPECT_EQ(lines, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DropEmptyLinesTest,
    testing::Values(TrimCase{"EmptyList", {}, {}}, TrimCase{"OnlyEmptyLines", {"", "", ""}, {}},
                    TrimCase{"OneBlankLineAfterTwoRecords", Repeat(kRecordWithEmptyLines, 2, {""}),
                             Repeat(kRecordWithEmptyLines, 2)},
                    TrimCase{"EightBlankLines", Repeat(kRecordWithEmptyLines, 1, Lines(8, "")),
                             Repeat(kRecordWithEmptyLines, 1)},
                    TrimCase{"NineBlankLinesAreARecordOfTheirOwn",
                             Repeat(kRecordWithEmptyLines, 1, Lines(9, "")),
                             Repeat(kRecordWithEmptyLines, 1, Lines(9, ""))},
                    TrimCase{"TenBlankLinesLeaveNine",
                             Repeat(kRecordWithEmptyLines, 1, Lines(10, "")),
                             Repeat(kRecordWithEmptyLines, 1, Lines(9, ""))},
                    TrimCase{"CompleteRecordsUntouched", Repeat(kRecordWithEmptyLines, 3),
                             Repeat(kRecordWithEmptyLines, 3)},
                    TrimCase{"IncompleteRecordKeepsItsText",
                             Repeat(kRecordWithEmptyLines, 1, {"2", "", "x"}),
                             Repeat(kRecordWithEmptyLines, 1, {"2", "", "x"})},
                    TrimCase{"BlankLinesAfterIncompleteRecord",
                             Repeat(kRecordWithEmptyLines, 1, {"2", "37979.75", "", ""}),
                             Repeat(kRecordWithEmptyLines, 1, {"2", "37979.75"})},
                    TrimCase{"BlankLineInsideRecordsKept",
                             {"", "8", "", "", "", "", "", "", "", ""},
                             {"", "8", "", "", "", "", "", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

class LinesFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = tav::testing_support::UniqueTempFolder("tav_textfile_");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string Bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Put(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::vector<fs::path> Entries() const {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(dir_)) entries.push_back(entry.path());
        return entries;
    }

    fs::path dir_;
    const Lines record_ = {"8", "37979.75", "37981.3541666667", "1.5", "0.5", "0000000", "0",
                           "0", "1.5"};
};

TEST_F(LinesFileTest, WritesEveryLineWithCrLfAndReadsItBack) {
    const fs::path file = dir_ / "p.kmf";
    ASSERT_EQ(WriteLinesFile(file, record_), std::nullopt);
    EXPECT_EQ(Bytes(file),
              "8\r\n37979.75\r\n37981.3541666667\r\n1.5\r\n0.5\r\n0000000\r\n0\r\n0\r\n1.5\r\n");
    EXPECT_EQ(ReadLinesFile(file), record_);
    EXPECT_EQ(Entries(), std::vector<fs::path>{file}) << "no temporary file is left";
}

TEST_F(LinesFileTest, EmptyListIsAnEmptyFileThatReadsBackEmpty) {
    const fs::path file = dir_ / "empty.kmf";
    ASSERT_EQ(WriteLinesFile(file, {}), std::nullopt);
    EXPECT_EQ(fs::file_size(file), 0u);
    const auto lines = ReadLinesFile(file);
    ASSERT_TRUE(lines.has_value()) << "an empty file is read, not refused";
    EXPECT_TRUE(lines->empty());
}

TEST_F(LinesFileTest, ReplacesAnExistingFile) {
    const fs::path file = dir_ / "p.kmf";
    Put(file, std::string(10000, 'x'));
    ASSERT_EQ(WriteLinesFile(file, {"1"}), std::nullopt);
    EXPECT_EQ(Bytes(file), "1\r\n");
}

TEST_F(LinesFileTest, ReadsLfAndCrFilesAsTheSameList) {
    const fs::path lf = dir_ / "lf.kmf";
    const fs::path cr = dir_ / "cr.kmf";
    Put(lf, "8\n37979.75\n0");
    Put(cr, "8\r37979.75\r0\r");
    const Lines expected = {"8", "37979.75", "0"};
    EXPECT_EQ(ReadLinesFile(lf), expected);
    EXPECT_EQ(ReadLinesFile(cr), expected);
}

TEST_F(LinesFileTest, ReadsLargeFilesWhole) {
    Lines many(200000, "37257.3333333333");
    const fs::path file = dir_ / "big.kmf";
    ASSERT_EQ(WriteLinesFile(file, many), std::nullopt);
    EXPECT_EQ(ReadLinesFile(file), many);
}

TEST_F(LinesFileTest, ProjectWithBlankLinesAtTheEndReadsAsWholeRecords) {
    // As a text editor leaves a hand-edited project: one or two line breaks more.
    const fs::path file = dir_ / "edited.kmf";
    for (const std::string extra : {"\r\n", "\r\n\r\n", "\n\n\n", "\r\n \r\n"}) {
        Put(file, JoinLines(Repeat(record_, 2)) + extra);
        const auto lines = ReadProjectFile(file);
        ASSERT_TRUE(lines.has_value());
        if (extra == "\r\n \r\n") {
            // A blank is text, not an empty line: it stays for the scheduler to refuse.
            EXPECT_EQ(*lines, Repeat(record_, 2, {"", " "}));
        } else {
            EXPECT_EQ(*lines, Repeat(record_, 2)) << testing::PrintToString(extra);
        }
        EXPECT_GT(ReadLinesFile(file)->size(), 18u) << "the plain line reader keeps them";
    }
    EXPECT_EQ(ReadProjectFile(dir_ / "missing.kmf"), std::nullopt);
}

TEST_F(LinesFileTest, MissingFileOrFolderIsNotRead) {
    EXPECT_EQ(ReadLinesFile(dir_ / "missing.kmf"), std::nullopt);
    EXPECT_EQ(ReadLinesFile(dir_), std::nullopt);
    EXPECT_EQ(ReadLinesFile("*"), std::nullopt);
}

TEST_F(LinesFileTest, PathThatCannotBeCreatedNamesTheFullPath) {
    // A folder in the path that is a regular file: nothing can be created there.
    const fs::path blocker = dir_ / "plain";
    Put(blocker, "old");
    const fs::path file = blocker / "x.kmf";
    EXPECT_EQ(WriteLinesFile(file, record_), "Cannot create file " + file.string());
    EXPECT_EQ(Bytes(blocker), "old");
}

TEST_F(LinesFileTest, FolderAsTargetIsNotReplaced) {
    const fs::path folder = dir_ / "folder.kmf";
    fs::create_directory(folder);
    Put(folder / "inside", "kept");
    EXPECT_EQ(WriteLinesFile(folder, record_), "Cannot create file " + folder.string());
    EXPECT_EQ(Bytes(folder / "inside"), "kept");
    EXPECT_EQ(Entries(), std::vector<fs::path>{folder});
}

TEST_F(LinesFileTest, RelativePathIsReportedInFull) {
    const fs::path relative = fs::path("no such folder") / "x.kmf";
    EXPECT_EQ(WriteLinesFile(relative, record_),
              "Cannot create file " + fs::absolute(relative).string());
}

TEST_F(LinesFileTest, FollowsALinkAndReplacesTheFileItNames) {
    const fs::path real = dir_ / "real.kmf";
    const fs::path link = dir_ / "link.kmf";
    Put(real, "old\r\n");
    std::error_code error;
    fs::create_symlink(real, link, error);
    if (error) GTEST_SKIP() << "links cannot be made here: " << error.message();
    ASSERT_EQ(WriteLinesFile(link, {"new"}), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Bytes(real), "new\r\n");
}

// The system's disk, with every step written down in order and one step made
// to fail on request.
class RecordingDisk final : public Disk {
public:
    enum Step { kCreate, kWrite, kFlushFile, kClose, kReplace, kFlushFolder, kNoStep };

    explicit RecordingDisk(Step failing = kNoStep) : failing_(failing) {}

    std::vector<std::string> steps;
    fs::path created, folder;

    std::optional<File> Create(const fs::path& path) override {
        steps.push_back("create");
        created = path;
        if (failing_ == kCreate) return std::nullopt;
        return SystemDisk().Create(path);
    }
    bool Write(File file, std::string_view bytes) override {
        steps.push_back("write " + std::to_string(bytes.size()));
        return failing_ != kWrite && SystemDisk().Write(file, bytes);
    }
    bool FlushFile(File file) override {
        steps.push_back("flush file");
        return failing_ != kFlushFile && SystemDisk().FlushFile(file);
    }
    bool Close(File file) override {
        steps.push_back("close");
        return SystemDisk().Close(file) && failing_ != kClose;
    }
    bool Replace(const fs::path& from, const fs::path& to) override {
        steps.push_back(from == created ? "replace " + to.filename().string()
                                        : "replace from another file");
        return failing_ != kReplace && SystemDisk().Replace(from, to);
    }
    bool FlushFolder(const fs::path& where) override {
        steps.push_back("flush folder");
        folder = where;
        return failing_ != kFlushFolder && SystemDisk().FlushFolder(where);
    }

private:
    Step failing_;
};

TEST_F(LinesFileTest, SaveFlushesTheFileBeforeTheMoveAndTheFolderAfterIt) {
    const fs::path file = dir_ / "p.kmf";
    Put(file, "old\r\n");
    RecordingDisk disk;
    ASSERT_EQ(WriteLinesFile(file, record_, disk), std::nullopt);
    const std::string bytes = JoinLines(record_);
    EXPECT_EQ(disk.steps, (Lines{"create", "write " + std::to_string(bytes.size()), "flush file",
                                 "close", "replace p.kmf", "flush folder"}));
    EXPECT_EQ(disk.created.parent_path(), dir_) << "the temporary file lies beside the target";
    EXPECT_EQ(fs::absolute(disk.folder), fs::absolute(dir_));
    EXPECT_EQ(Bytes(file), bytes);
    EXPECT_EQ(Entries(), std::vector<fs::path>{file});
}

TEST_F(LinesFileTest, FileInTheCurrentFolderFlushesThatFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    RecordingDisk disk;
    const auto error = WriteLinesFile("k41.dat", {"1", "*", "3", "F"}, disk);
    fs::current_path(before);
    ASSERT_EQ(error, std::nullopt);
    EXPECT_EQ(disk.steps.back(), "flush folder");
    EXPECT_EQ(disk.folder, fs::path("."));
    EXPECT_EQ(Bytes(dir_ / "k41.dat"), "1\r\n*\r\n3\r\nF\r\n");
}

struct FailingStepCase {
    const char* name;
    RecordingDisk::Step step;
    const char* error;  // "create" for "Cannot create file <path>"
    bool replaced;      // whether the new text is in the target's place
};

void PrintTo(const FailingStepCase& c, std::ostream* os) {
    *os << c.name;
}

class FailingStepTest : public LinesFileTest,
                        public testing::WithParamInterface<FailingStepCase> {};

TEST_P(FailingStepTest, IsReportedAndLeavesNoTemporaryFile) {
    const FailingStepCase& c = GetParam();
    const fs::path file = dir_ / "p.kmf";
    Put(file, "old\r\n");
    RecordingDisk disk(c.step);
    const auto error = WriteLinesFile(file, record_, disk);
    const std::string expected =
        std::string(c.error) == "create" ? "Cannot create file " + file.string() : c.error;
    EXPECT_EQ(error, expected) << "a failed step is never reported as success";
    EXPECT_EQ(Bytes(file), c.replaced ? JoinLines(record_) : "old\r\n");
    EXPECT_EQ(Entries(), std::vector<fs::path>{file});
    if (c.step != RecordingDisk::kCreate) {
        // Whatever failed, the file that was opened is closed.
        EXPECT_NE(std::find(disk.steps.begin(), disk.steps.end(), "close"), disk.steps.end());
    }
    // Nothing is moved over the target unless the file is on the disk.
    const bool moved =
        std::find(disk.steps.begin(), disk.steps.end(), "replace p.kmf") != disk.steps.end();
    EXPECT_EQ(moved, c.step == RecordingDisk::kReplace || c.step == RecordingDisk::kFlushFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailingStepTest,
    testing::Values(
        FailingStepCase{"Create", RecordingDisk::kCreate, "create", false},
        FailingStepCase{"Write", RecordingDisk::kWrite, "Stream write error", false},
        FailingStepCase{"FlushFile", RecordingDisk::kFlushFile, "Stream write error", false},
        FailingStepCase{"Close", RecordingDisk::kClose, "Stream write error", false},
        FailingStepCase{"Replace", RecordingDisk::kReplace, "create", false},
        // The move is done and cannot be taken back; the save is still not
        // reported as made, since it may not outlast a power cut.
        FailingStepCase{"FlushFolder", RecordingDisk::kFlushFolder, "Stream write error", true}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Lowers the file size limit so that writing a long text fails part-way,
// as on a full disk; the previous limit and signal action come back after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    bool active() const { return active_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool active_ = false;
};

TEST_F(LinesFileTest, FailedWriteKeepsThePreviousFileAndLeavesNoTemporary) {
    const fs::path file = dir_ / "p.kmf";
    const std::string previous = JoinLines(record_);
    Put(file, previous);
    const Lines many(100000, "37257.3333333333");
    std::optional<std::string> error;
    {
        FileSizeLimit limit(4096);
        if (!limit.active()) GTEST_SKIP() << "the file size limit cannot be lowered";
        error = WriteLinesFile(file, many);
    }
    EXPECT_EQ(error, "Stream write error");
    EXPECT_EQ(Bytes(file), previous);
    EXPECT_EQ(Entries(), std::vector<fs::path>{file});
}

TEST_F(LinesFileTest, DeviceIsWrittenIntoNotReplaced) {
    // /dev/full refuses every write, for root as well.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(WriteLinesFile("/dev/full", record_), "Stream write error");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(WriteLinesFile("/dev/null", record_), std::nullopt);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}
#endif

}  // namespace
}  // namespace tav
