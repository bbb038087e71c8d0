// The whole-project check every program runs before a schedule runs, and the
// reading of line files that never waits: each case a record list or a file
// and what the check or the read makes of it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "schedule/ProjectCheck.h"
#include "schedule/TextFile.h"
#include "tests/TempFolder.h"
#include "tests/support/Records.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

RecordList Good(const char* on = "46012.75", const char* off = "46013.5",
                const char* toggle = "0") {
    return test::Record("3", on, off, toggle, toggle);
}

using test::Join;

struct CheckCase {
    const char* name;
    RecordList lines;
    std::optional<char> forced;
    char separator;    // found
    int record;        // of the problem; -2: none
    std::size_t line;  // of the problem
    const char* text;  // a part of the problem's text
};

class ProjectCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ProjectCheck, FindsTheSeparatorAndTheFirstRecordThatCannotBeRead) {
    const CheckCase& c = GetParam();
    const ProjectLoad load = CheckProjectLines(c.lines, std::nullopt, c.forced);
    if (c.record == -2) {
        ASSERT_TRUE(load.project.has_value()) << load.problem->text;
        EXPECT_EQ(load.project->separator, c.separator);
        EXPECT_EQ(load.project->lines, c.lines);
        return;
    }
    ASSERT_TRUE(load.problem.has_value());
    EXPECT_EQ(load.problem->record, c.record);
    EXPECT_EQ(load.problem->line, c.line);
    EXPECT_NE(load.problem->text.find(c.text), std::string::npos) << load.problem->text;
}

RecordList With(RecordList lines, std::size_t index, std::string text) {
    lines[index] = std::move(text);
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Records, ProjectCheck,
    ::testing::Values(
        CheckCase{"empty", {}, std::nullopt, '.', -2, 0, ""},
        CheckCase{"full_stop", Join({Good(), Good("46012", "46013.25")}), std::nullopt, '.', -2, 0,
                  ""},
        CheckCase{"comma", Join({Good("46012,75", "46013,5", "1.5")}), std::nullopt, ',', -2, 0,
                  ""},
        CheckCase{"no_separator_anywhere", Good("46012", "46013"), std::nullopt, '.', -2, 0, ""},
        CheckCase{"mixed", Join({Good(), Good("46012,75", "46013,5")}), std::nullopt, '.', 1, 11,
                  "Record 1, line 11 (ON line): the decimal separator is ',' where line 2 has '.'"},
        CheckCase{"mixed_but_forced", Join({Good(), Good("46012,75", "46013,5")}), ',', ',', -2, 0,
                  ""},
        CheckCase{"comma_forced_away", Good("46012,75", "46013,5"), '.', '.', 0, 2,
                  "'46012,75' is not a valid floating point value"},
        CheckCase{"relay_nine", Join({Good(), With(Good(), 0, "9")}), std::nullopt, '.', 1, 10,
                  "Record 1, line 10 (relay line): '9' is no relay number from 1 to 8"},
        CheckCase{"relay_empty", With(Good(), 0, ""), std::nullopt, '.', 0, 1, "relay line"},
        // The boundaries of the relay numbers.
        CheckCase{"relay_one", Join({Good(), With(Good(), 0, "1")}), std::nullopt, '.', -2, 0, ""},
        CheckCase{"relay_eight", Join({Good(), With(Good(), 0, "8")}), std::nullopt, '.', -2, 0,
                  ""},
        CheckCase{"relay_zero", Join({Good(), With(Good(), 0, "0")}), std::nullopt, '.', 1, 10,
                  "'0' is no relay number from 1 to 8"},
        // A file whose first line is no relay number is no project: nothing
        // of it is quoted.
        CheckCase{"first_line_no_relay", With(Good(), 0, "root:$y$j9T$secret"), std::nullopt, '.',
                  0, 1,
                  "Record 0, line 1 (relay line): the line is no relay number from 1 to 8 (the "
                  "file does not read as a project: its lines are not shown)"},
        CheckCase{"off_text", With(Good(), 2, "soon"), std::nullopt, '.', 0, 3,
                  "Record 0, line 3 (OFF line): 'soon' is not a valid floating point value"},
        CheckCase{"toggle_off_text", With(Good("46012.75", "46013.5", "1.5"), 4, "x"), std::nullopt,
                  '.', 0, 5, "(toggle OFF line)"},
        CheckCase{"countdown_text", With(Good("46012.75", "46013.5", "1.5"), 8, ""), std::nullopt,
                  '.', 0, 9, "(countdown line)"},
        CheckCase{"countdown_unread_without_toggle", With(Good(), 8, "x"), std::nullopt, '.', -2, 0,
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProjectCheck, QuotesNothingOfAFileThatIsNoProject) {
    const ProjectLoad load =
        CheckProjectLines(With(Good(), 0, "root:$y$j9T$secret"), std::nullopt, std::nullopt);
    ASSERT_TRUE(load.problem.has_value());
    EXPECT_EQ(load.problem->text.find("secret"), std::string::npos) << load.problem->text;
}

// Whether a project that reads may run: the one rule, by mode.
struct RunnableCase {
    const char* name;
    RecordList lines;
    Mode mode;
    bool runs;
    friend void PrintTo(const RunnableCase& c, std::ostream* out) { *out << c.name; }
};

class ProjectRunnable : public ::testing::TestWithParam<RunnableCase> {};

TEST_P(ProjectRunnable, ByTheModeItRunsIn) {
    const RunnableCase& c = GetParam();
    const ProjectLoad load = CheckRunnableLines(c.lines, std::nullopt, std::nullopt, c.mode);
    ASSERT_EQ(load.project.has_value(), c.runs);
    if (c.runs) return;
    EXPECT_EQ(load.problem->kind, ProjectProblem::Kind::Empty);
    EXPECT_EQ(RefusalText(*load.problem, "/etc/tav4100/shed.kmf"),
              "project file /etc/tav4100/shed.kmf cannot run: it holds no records: in Timer mode "
              "nothing would ever switch (Manual and Both mode run it, the relays switched by "
              "commands)");
}

INSTANTIATE_TEST_SUITE_P(Modes, ProjectRunnable,
                         ::testing::Values(RunnableCase{"empty_timer", {}, Mode::Timer, false},
                                           RunnableCase{"empty_manual", {}, Mode::Manual, true},
                                           RunnableCase{"empty_both", {}, Mode::Both, true},
                                           RunnableCase{"one_record_timer", Good(), Mode::Timer,
                                                        true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The refusal for people, by kind: the text is the problem's, the words
// around it the kind's.
TEST(ProjectRefusal, TextByKind) {
    const RecordList bad = With(Good(), 2, "soon");
    const ProjectLoad record = CheckProjectLines(bad, std::nullopt, std::nullopt);
    ASSERT_TRUE(record.problem.has_value());
    EXPECT_EQ(RefusalText(*record.problem, "p.kmf"),
              "Fatal error in time data. p.kmf: Record 0, line 3 (OFF line): 'soon' is not a "
              "valid floating point value");
    const ProjectLoad missing =
        LoadRunnableProject("/nonexistent/p.kmf", std::nullopt, Mode::Timer);
    ASSERT_TRUE(missing.problem.has_value());
    EXPECT_EQ(missing.problem->kind, ProjectProblem::Kind::Unreadable);
    EXPECT_EQ(RefusalText(*missing.problem, "/nonexistent/p.kmf")
                  .rfind("cannot read project file /nonexistent/p.kmf cannot be opened", 0),
              0u);
    const ProjectLoad nul = CheckProjectLines(Good(), 4, std::nullopt);
    ASSERT_TRUE(nul.problem.has_value());
    EXPECT_EQ(RefusalText(*nul.problem, "p.kmf"),
              "project file p.kmf cannot run: line 5 (record 0) holds a NUL byte: the file is "
              "damaged or not written whole");
}

TEST(ProjectCheckCut, NamesTheLinesOfARecordCutShort) {
    RecordList lines = Join({Good(), Good()});
    lines.resize(13);
    const ProjectLoad load = CheckProjectLines(lines, std::nullopt, std::nullopt);
    ASSERT_TRUE(load.problem.has_value());
    EXPECT_EQ(load.problem->text,
              "Record 1, lines 10 to 13: the record is cut short (4 of its 9 lines)");
}

class ReadFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing_support::UniqueTempFolder("tav4100-read-");
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ReadFile, RefusesWhatIsNoRegularFileWithoutWaiting) {
    const fs::path fifo = dir_ / "fifo.kmf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    const FileLines fromFifo = ReadProjectFileLines(fifo);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(fromFifo.lines.has_value());
    EXPECT_EQ(fromFifo.reason, fifo.string() + " is a FIFO, not a regular file");

    std::string reason;
    EXPECT_FALSE(ReadProjectFile(dir_, &reason).has_value());
    EXPECT_EQ(reason, dir_.string() + " is a folder, not a regular file");
    EXPECT_FALSE(ReadLinesFile("/dev/null", &reason).has_value());
    EXPECT_EQ(reason, "/dev/null is a character device, not a regular file");
    EXPECT_FALSE(ReadLinesFile(dir_ / "missing.kmf", &reason).has_value());
    EXPECT_NE(reason.find("cannot be opened: No such file or directory"), std::string::npos);
}

TEST_F(ReadFile, RefusesAFileLargerThanAnySchedule) {
    const fs::path big = dir_ / "big.kmf";
    {
        std::ofstream out(big, std::ios::binary);
        const std::string line(1023, '1');
        for (std::uintmax_t written = 0; written <= kMaxLinesFileBytes; written += 1024) {
            out << line << '\n';
        }
    }
    const FileLines read = ReadFileLines(big);
    EXPECT_FALSE(read.lines.has_value());
    EXPECT_EQ(read.reason, big.string() + " is larger than 10 MB");
    fs::resize_file(big, kMaxLinesFileBytes);
    EXPECT_TRUE(ReadFileLines(big).lines.has_value()) << "10 MB itself is read";
}

struct NulCase {
    const char* name;
    std::string text;
    std::size_t lines;
    std::optional<std::size_t> nulLine;
};

class NulByte : public ReadFile, public ::testing::WithParamInterface<NulCase> {};

TEST_P(NulByte, EndsTheTextAndIsToldWithItsLine) {
    const fs::path file = dir_ / "nul.kmf";
    std::ofstream(file, std::ios::binary) << GetParam().text;
    const FileLines read = ReadFileLines(file);
    ASSERT_TRUE(read.lines.has_value());
    EXPECT_EQ(read.lines->size(), GetParam().lines);
    EXPECT_EQ(read.nulLine, GetParam().nulLine);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NulByte,
    ::testing::Values(NulCase{"none", "a\r\nb\r\n", 2, std::nullopt},
                      NulCase{"inside_a_line", std::string("a\r\nb\0c\r\n", 8), 2, 1},
                      NulCase{"starting_a_line", std::string("a\r\n\0b\r\n", 7), 1, 1},
                      NulCase{"first_byte", std::string("\0a", 2), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tav
