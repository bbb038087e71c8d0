#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "schedule/TextFile.h"
#include "tests/TempFolder.h"
#include "tests/support/Records.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "tests/support/Namespaces.h"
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
    testing::Values(
        TrimCase{"EmptyList", {}, {}}, TrimCase{"OnlyEmptyLines", {"", "", ""}, {}},
        TrimCase{"OneBlankLineAfterTwoRecords", Repeat(kRecordWithEmptyLines, 2, {""}),
                 Repeat(kRecordWithEmptyLines, 2)},
        TrimCase{"EightBlankLines", Repeat(kRecordWithEmptyLines, 1, Lines(8, "")),
                 Repeat(kRecordWithEmptyLines, 1)},
        // However many, they make no record of their own.
        TrimCase{"NineBlankLinesCarryNothing", Repeat(kRecordWithEmptyLines, 2, Lines(9, "")),
                 Repeat(kRecordWithEmptyLines, 2)},
        TrimCase{"TenBlankLinesCarryNothing", Repeat(kRecordWithEmptyLines, 1, Lines(10, "")),
                 Repeat(kRecordWithEmptyLines, 1)},
        TrimCase{"EighteenBlankLinesCarryNothing", Repeat(kRecordWithEmptyLines, 2, Lines(18, "")),
                 Repeat(kRecordWithEmptyLines, 2)},
        // Empty lines that make up a record with its text are its own.
        TrimCase{"EmptyLinesOfTheLastRecordKept",
                 Repeat(kRecordWithEmptyLines, 1, Repeat({"3", "37979.75"}, 1, Lines(20, ""))),
                 Repeat(kRecordWithEmptyLines, 1, Repeat({"3", "37979.75"}, 1, Lines(7, "")))},
        TrimCase{"EmptyRecordBetweenRecordsKept",
                 Repeat(kRecordWithEmptyLines, 1, Repeat(Lines(9, ""), 1, kRecordWithEmptyLines)),
                 Repeat(kRecordWithEmptyLines, 1, Repeat(Lines(9, ""), 1, kRecordWithEmptyLines))},
        TrimCase{"RecordWhoseOnlyTextIsItsFirstLine", Repeat({"5"}, 1, Lines(8 + 9, "")),
                 Repeat({"5"}, 1, Lines(8, ""))},
        TrimCase{"CompleteRecordsUntouched", Repeat(kRecordWithEmptyLines, 3),
                 Repeat(kRecordWithEmptyLines, 3)},
        TrimCase{"IncompleteRecordKeepsItsText", Repeat(kRecordWithEmptyLines, 1, {"2", "", "x"}),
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
    const Lines record_ = test::Record("8", "37979.75", "37981.3541666667", "1.5", "0.5");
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
    // As a text editor leaves a hand-edited project: line breaks more, however many.
    const fs::path file = dir_ / "edited.kmf";
    const std::string nineEmptyLines(9, '\n');
    for (const std::string extra :
         {"\r\n", "\r\n\r\n", "\n\n\n", "\r\n \r\n", nineEmptyLines.c_str()}) {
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

// What a project file holds beyond a full project of kMaxProjectRecords
// records, and whether it is still read.
struct RecordLimitCase {
    const char* name;
    std::string tail;
    bool read;
};

class ProjectRecordLimitTest : public LinesFileTest,
                               public testing::WithParamInterface<RecordLimitCase> {};

TEST_P(ProjectRecordLimitTest, CountsTheRecordsUpToTheLastText) {
    const Lines shortest = {"1", "0", "0", "0", "0", "", "", "", ""};
    const fs::path file = dir_ / "limit.kmf";
    Put(file, JoinLines(Repeat(shortest, static_cast<int>(kMaxProjectRecords))) + GetParam().tail);
    std::string reason;
    const std::optional<Lines> lines = ReadProjectFile(file, &reason);
    if (GetParam().read) {
        ASSERT_TRUE(lines.has_value()) << reason;
        EXPECT_EQ(lines->size(), kMaxProjectRecords * shortest.size());
    } else {
        EXPECT_FALSE(lines.has_value());
        EXPECT_EQ(reason, file.string() + " holds more than 100000 records");
    }
    EXPECT_TRUE(ReadLinesFile(file).has_value()) << "a line file that is no project is not limited";
}

INSTANTIATE_TEST_SUITE_P(
    Tails, ProjectRecordLimitTest,
    testing::Values(RecordLimitCase{"Nothing", "", true},
                    RecordLimitCase{"EmptyLines", std::string(1'000'000, '\n'), true},
                    RecordLimitCase{"ARecordMore", "1\r\n0\r\n0\r\n0\r\n0\r\n\r\n\r\n\r\n\r\n",
                                    false},
                    RecordLimitCase{"OneLineMore", "1\r\n", false},
                    RecordLimitCase{"TextAfterEmptyLines", "\r\n\r\n\r\n ", false}),
    [](const auto& info) { return std::string(info.param.name); });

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

// The system's own steps, without a fake around them: a flush that does not
// reach the kernel's disk is never taken for one that did.
TEST_F(LinesFileTest, SystemDiskFlushReportsWhetherTheBytesReachedTheDisk) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // A pipe has no disk to flush to (fsync fails with EINVAL).
    EXPECT_FALSE(SystemDisk().FlushFile(pipeEnds[1]));
    EXPECT_FALSE(SystemDisk().FlushFile(pipeEnds[0]));
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    // A descriptor that is not open.
    EXPECT_FALSE(SystemDisk().FlushFile(pipeEnds[1]));

    const auto file = SystemDisk().Create(dir_ / "p.kmf");
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(SystemDisk().Write(*file, "8\r\n"));
    EXPECT_TRUE(SystemDisk().FlushFile(*file));
    EXPECT_TRUE(SystemDisk().Close(*file));
    EXPECT_EQ(Bytes(dir_ / "p.kmf"), "8\r\n");
}

// Runs `work` in a child process, as the user `uid` with the primary group
// `gid` and the further groups `groups` when `uid` is given, and returns the
// text it hands back; a child that does not finish within a few seconds (a
// save waiting on a pipe) or cannot take the ids says so instead.
struct Ids {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

std::string InChild(const std::function<std::string()>& work,
                    const std::optional<Ids>& ids = std::nullopt,
                    const std::function<std::string()>& prepare = {}) {
    int result[2];
    if (pipe(result) != 0) return "<no pipe>";
    const pid_t child = fork();
    if (child < 0) return "<no child>";
    if (child == 0) {
        close(result[0]);
        alarm(10);
        std::string text = prepare ? prepare() : std::string();
        if (!text.empty()) {
            // Why the child cannot be prepared.
        } else if (ids && (setgroups(ids->groups.size(), ids->groups.data()) != 0 ||
                           setgid(ids->gid) != 0 || setuid(ids->uid) != 0)) {
            text = "<the child cannot take the ids>";
        } else {
            text = work();
        }
        const char* bytes = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t written = write(result[1], bytes, left);
            if (written <= 0) break;
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
        _exit(0);
    }
    close(result[1]);
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(result[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return "<the child was stopped by signal " + std::to_string(WTERMSIG(status)) + ">";
    return text;
}

std::string Outcome(const std::optional<std::string>& error) {
    return error ? *error : "saved";
}

// A user and groups that stand for an ordinary saver; no account needs them.
constexpr uid_t kSaver = 4242;
constexpr gid_t kSaversGroup = 4242;
constexpr gid_t kSharedGroup = 4343;   // the saver is a member
constexpr gid_t kForeignGroup = 4444;  // the saver is not
constexpr uid_t kSomeoneElse = 5555;
const Ids kSaverIds{kSaver, kSaversGroup, {kSaversGroup, kSharedGroup}};

class OwnershipTest : public LinesFileTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
        LinesFileTest::SetUp();
    }
    void TearDown() override {
        if (!dir_.empty()) LinesFileTest::TearDown();
    }
    // A file of `bytes` with the owner, group and mode given.
    static void PutOwned(const fs::path& path, const std::string& bytes, uid_t uid, gid_t gid,
                         mode_t mode) {
        Put(path, bytes);
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    static struct stat Stat(const fs::path& path) {
        struct stat status = {};
        lstat(path.c_str(), &status);
        return status;
    }
};

struct OwnerCase {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

void PrintTo(const OwnerCase& c, std::ostream* os) {
    *os << c.name;
}

class RootSaveTest : public OwnershipTest, public testing::WithParamInterface<OwnerCase> {};

// Root saving a user's file leaves it the user's, not root's.
TEST_P(RootSaveTest, KeepsOwnerGroupAndMode) {
    const OwnerCase& c = GetParam();
    const fs::path file = dir_ / "p.kmf";
    PutOwned(file, "old\r\n", c.uid, c.gid, c.mode);
    ASSERT_EQ(WriteLinesFile(file, record_), std::nullopt);
    const struct stat saved = Stat(file);
    EXPECT_EQ(saved.st_uid, c.uid);
    EXPECT_EQ(saved.st_gid, c.gid);
    EXPECT_EQ(saved.st_mode & 07777, c.mode);
    EXPECT_EQ(Bytes(file), JoinLines(record_));
    EXPECT_EQ(Entries(), std::vector<fs::path>{file});
}

INSTANTIATE_TEST_SUITE_P(Owners, RootSaveTest,
                         testing::Values(OwnerCase{"UsersPrivateFile", kSaver, kSaversGroup, 0600},
                                         OwnerCase{"UserAndThePrinterGroup", kSaver, 7, 0660},
                                         OwnerCase{"AnotherUsersGroupFile", kSomeoneElse,
                                                   kSharedGroup, 0640},
                                         OwnerCase{"RootsOwn", 0, 0, 0644}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SaverCase {
    const char* name;
    uid_t fileUid;
    gid_t fileGid;
    mode_t mode;
    bool folderIsTheSavers;  // otherwise root's, closed to the saver
    std::string outcome;     // "saved", "create" for "Cannot create file <path>"
    uid_t savedUid;
    gid_t savedGid;
    bool inPlace;  // the same file, written into, not replaced
};

void PrintTo(const SaverCase& c, std::ostream* os) {
    *os << c.name;
}

class SaverTest : public OwnershipTest, public testing::WithParamInterface<SaverCase> {};

// An ordinary user saves: the group stays where the user is one of its
// members, and a file the user may write in a folder the user may not write
// is written in place, durably.
TEST_P(SaverTest, KeepsWhatTheSaverMayKeep) {
    const SaverCase& c = GetParam();
    const fs::path folder = dir_ / "folder";
    fs::create_directory(folder);
    if (c.folderIsTheSavers) {
        ASSERT_EQ(chown(folder.c_str(), kSaver, kSaversGroup), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const fs::path file = folder / "p.kmf";
    const std::string previous(10000, 'x');  // longer than the records: its tail goes
    PutOwned(file, previous, c.fileUid, c.fileGid, c.mode);
    const ino_t inode = Stat(file).st_ino;

    RecordingDisk disk;
    const std::string outcome =
        InChild([&] { return Outcome(WriteLinesFile(file, record_, disk)); }, kSaverIds);
    EXPECT_EQ(outcome, c.outcome == "create" ? "Cannot create file " + file.string() : c.outcome);
    const struct stat saved = Stat(file);
    EXPECT_EQ(saved.st_uid, c.savedUid);
    EXPECT_EQ(saved.st_gid, c.savedGid);
    EXPECT_EQ(saved.st_mode & 07777, c.mode);
    EXPECT_EQ(Bytes(file), c.outcome == "saved" ? JoinLines(record_) : previous);
    EXPECT_EQ(saved.st_ino == inode, c.inPlace || c.outcome != "saved");
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{file}) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Savers, SaverTest,
    testing::Values(SaverCase{"OwnFileInTheSharedGroup", kSaver, kSharedGroup, 0660, true, "saved",
                              kSaver, kSharedGroup, false},
                    // Neither the owner nor a group the saver is not in can be kept.
                    SaverCase{"OwnFileInAForeignGroup", kSaver, kForeignGroup, 0640, true, "saved",
                              kSaver, kSaversGroup, false},
                    SaverCase{"SharedFileOfSomeoneElse", kSomeoneElse, kSharedGroup, 0660, true,
                              "saved", kSaver, kSharedGroup, false},
                    SaverCase{"OperatorsProjectInRootsFolder", 0, kSharedGroup, 0664, false,
                              "saved", 0, kSharedGroup, true},
                    SaverCase{"ProjectTheSaverMayNotWrite", 0, kSharedGroup, 0644, false, "create",
                              0, kSharedGroup, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Set-user-id and set-group-id bits stay only where the saver keeps both the
// owner and the group; a save over another owner's file drops them, or the
// saver would hand out a program that runs with the saver's rights (or the
// group's). Root keeps them with the owner it keeps.
struct SetIdCase {
    const char* name;
    bool asRoot;
    uid_t fileUid;
    gid_t fileGid;
    mode_t mode;
    mode_t savedMode;
};

void PrintTo(const SetIdCase& c, std::ostream* os) {
    *os << c.name;
}

class SetIdTest : public OwnershipTest, public testing::WithParamInterface<SetIdCase> {};

TEST_P(SetIdTest, BitsStayOnlyWithTheOwnerAndTheGroup) {
    const SetIdCase& c = GetParam();
    const fs::path folder = dir_ / "folder";
    fs::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), kSaver, kSaversGroup), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const fs::path file = folder / "p.kmf";
    PutOwned(file, "old\r\n", c.fileUid, c.fileGid, c.mode);
    const auto save = [&] { return Outcome(WriteLinesFile(file, record_)); };
    EXPECT_EQ(c.asRoot ? save() : InChild(save, kSaverIds), "saved");
    const struct stat saved = Stat(file);
    EXPECT_EQ(saved.st_mode & 07777, c.savedMode);
    EXPECT_EQ(Bytes(file), JoinLines(record_));
}

INSTANTIATE_TEST_SUITE_P(
    SetIdBits, SetIdTest,
    testing::Values(
        // The owner cannot be kept: the file becomes the saver's.
        SetIdCase{"AnotherOwnersFileInASharedGroup", false, kSomeoneElse, kSharedGroup, 06777,
                  0777},
        SetIdCase{"AnotherOwnersSetUserIdFile", false, kSomeoneElse, kForeignGroup, 04777, 0777},
        // The group is kept, the owner not: no set-group-id for the group.
        SetIdCase{"AnotherOwnersSetGroupIdFile", false, kSomeoneElse, kSharedGroup, 02666, 0666},
        SetIdCase{"RootsSetUserIdFile", false, 0, kSharedGroup, 04777, 0777},
        // The saver's own file in a group of the saver's: both are kept (with
        // no execute bit, which the system clears set-id bits for on a write).
        SetIdCase{"OwnSetGroupIdFile", false, kSaver, kSharedGroup, 02660, 02660},
        SetIdCase{"RootSavesAUsersSetIdFile", true, kSaver, kSharedGroup, 06750, 06750}),
    [](const auto& info) { return std::string(info.param.name); });

// In place, the bytes reach the disk before the save is reported as made, and
// a failed flush or write is reported.
TEST_F(OwnershipTest, InPlaceSaveFlushesTheFileAndReportsAFailedStep) {
    const fs::path file = dir_ / "p.kmf";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    PutOwned(file, "old\r\n", 0, kSharedGroup, 0664);
    const std::string bytes = JoinLines(record_);
    const auto steps = [&](RecordingDisk::Step failing) {
        return InChild(
            [&] {
                RecordingDisk disk(failing);
                std::string said = Outcome(WriteLinesFile(file, record_, disk));
                for (const std::string& step : disk.steps) said += "; " + step;
                return said;
            },
            kSaverIds);
    };
    const std::string write = "write " + std::to_string(bytes.size());
    EXPECT_EQ(steps(RecordingDisk::kNoStep), "saved; create; " + write + "; flush file; close");
    EXPECT_EQ(Bytes(file), bytes);
    EXPECT_EQ(steps(RecordingDisk::kFlushFile),
              "Stream write error; create; " + write + "; flush file; close");
    EXPECT_EQ(steps(RecordingDisk::kWrite), "Stream write error; create; " + write + "; close");
}

// In place on a full disk: the room for the new text is taken before the old
// text is touched, so a save that does not fit leaves the file as it was.
TEST_F(OwnershipTest, InPlaceSaveThatDoesNotFitLeavesTheFileAsItWas) {
    const fs::path small = dir_ / "small";
    fs::create_directory(small);
    const fs::path file = small / "p.kmf";
    const std::string previous = JoinLines(record_);
    const Lines many(20000, "37257.3333333333");
    const std::string outcome = InChild(
        [&] {
            const std::string said = Outcome(WriteLinesFile(file, many));
            return said + (Bytes(file) == previous ? ", file as it was" : ", file changed");
        },
        kSaverIds,
        [&]() -> std::string {
            // A file system of its own, in a mount namespace of this child's.
            if (!test::EnterOwnMountNamespace().empty() ||
                mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
                return "<no small file system here>";
            }
            Put(file, previous);
            if (chown(file.c_str(), 0, kSharedGroup) != 0 || chmod(file.c_str(), 0664) != 0) {
                return "<cannot give the file to the group>";
            }
            std::ofstream filler(small / "filler", std::ios::binary);
            const std::string page(4096, 'f');
            while (filler.write(page.data(), page.size()) && filler.flush()) {
            }
            return {};
        });
    if (outcome == "<no small file system here>") GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "Stream write error, file as it was");
}

// A link that names no file, and anything that is not a regular file, is
// refused with the reason: never waited on, written into or replaced.
struct RefusalCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> make;  // returns the name saved to
    const char* reason;
    std::function<bool(const fs::path& saved)> untouched;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public LinesFileTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, IsRefusedWithTheReason) {
    const RefusalCase& c = GetParam();
    const fs::path saved = c.make(dir_);
    ASSERT_FALSE(saved.empty()) << "cannot be made here";
    const std::string outcome = InChild([&] { return Outcome(WriteLinesFile(saved, record_)); });
    EXPECT_EQ(outcome, "Cannot create file " + saved.string() + ": " + c.reason);
    EXPECT_TRUE(c.untouched(saved));
}

bool IsLink(const fs::path& path) {
    return fs::is_symlink(path);
}

fs::path Fifo(const fs::path& dir) {
    const fs::path fifo = dir / "fifo.kmf";
    return mkfifo(fifo.c_str(), 0666) == 0 ? fifo : fs::path();
}

INSTANTIATE_TEST_SUITE_P(
    NotAFile, RefusalTest,
    testing::Values(
        RefusalCase{"DanglingLink",
                    [](const fs::path& dir) {
                        fs::create_symlink(dir / "gone.kmf", dir / "link.kmf");
                        return dir / "link.kmf";
                    },
                    "it is a link to a file that does not exist",
                    [](const fs::path& saved) {
                        return IsLink(saved) && !fs::exists(saved.parent_path() / "gone.kmf");
                    }},
        RefusalCase{"LinkLoop",
                    [](const fs::path& dir) {
                        fs::create_symlink(dir / "b.kmf", dir / "a.kmf");
                        fs::create_symlink(dir / "a.kmf", dir / "b.kmf");
                        return dir / "a.kmf";
                    },
                    "it is a link that leads round in a loop of links",
                    [](const fs::path& saved) {
                        return IsLink(saved) && IsLink(saved.parent_path() / "b.kmf");
                    }},
        // A pipe would keep the save waiting for a reader for ever.
        RefusalCase{"Fifo", Fifo, "it is a pipe (FIFO), not a regular file",
                    [](const fs::path& saved) { return fs::is_fifo(saved); }},
        RefusalCase{"LinkToAFifo",
                    [](const fs::path& dir) {
                        const fs::path fifo = Fifo(dir);
                        if (fifo.empty()) return fifo;
                        fs::create_symlink(fifo, dir / "link.kmf");
                        return dir / "link.kmf";
                    },
                    "it is a pipe (FIFO), not a regular file",
                    [](const fs::path& saved) {
                        return IsLink(saved) && fs::is_fifo(saved.parent_path() / "fifo.kmf");
                    }},
        RefusalCase{"DevNull", [](const fs::path&) { return fs::path("/dev/null"); },
                    "it is a device, not a regular file",
                    [](const fs::path& saved) { return fs::is_character_file(saved); }},
        RefusalCase{"DevFull", [](const fs::path&) { return fs::path("/dev/full"); },
                    "it is a device, not a regular file",
                    [](const fs::path& saved) { return fs::is_character_file(saved); }}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace tav
