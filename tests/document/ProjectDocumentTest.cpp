// The project document: when unsaved records may be given up, the caption,
// and what opening and saving leave in it.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include "document/ProjectDocument.h"
#include "schedule/TextFile.h"
#include "tests/TempFolder.h"

namespace tav {
namespace {

// One record as nine text lines, the content most tests here give a document. It differs from the
// short lists {"1", "2"} and {"5", "6", "7"} used further down, so a check can tell the edited
// records from those saved or opened earlier.
const RecordList kRecords = {"3", "37979.75", "37981.35", "0", "0", "0000000", "0", "0", "0"};

// u8 literals have the type char8_t since C++20, which does not convert to std::string. Copying
// element by element keeps the UTF-8 bytes as they are.
std::string Utf8(std::u8string_view text) {
    return std::string(text.begin(), text.end());
}

// ---------------------------------------------------------- giving records up

struct DiscardCase {
    // Becomes the last part of the test's name, so it must be unique and hold letters and digits
    // with no spaces.
    const char* name;
    std::int32_t changeCount;
    SaveAnswer answer;
    // What the save callback returns. It has no effect in rows that expect no save, where the
    // saved count is what matters.
    bool saveSucceeds;
    bool mayDiscard;
    bool asked;
    bool saved;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DiscardCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const DiscardCase& c, std::ostream* out) {
    *out << c.name;
}

class MayDiscard : public ::testing::TestWithParam<DiscardCase> {};

// Runs one row with callbacks that count their calls, then compares the counts as well as the
// result, so asking or saving twice fails too.
TEST_P(MayDiscard, AsksOnlyAboutUnsavedRecordsAndKeepsThemUnlessSavedOrRefused) {
    const DiscardCase& c = GetParam();
    ProjectDocument document;
    document.SetRecords(kRecords);
    document.SetChangeCount(c.changeCount);
    int asked = 0;
    int saved = 0;
    const bool result = document.MayDiscard(
        [&] {
            ++asked;
            return c.answer;
        },
        [&] {
            ++saved;
            // Reports the outcome without touching the document. The change count checked below
            // could therefore be altered by nothing but MayDiscard itself.
            return c.saveSucceeds;
        });
    EXPECT_EQ(result, c.mayDiscard);
    EXPECT_EQ(asked, c.asked ? 1 : 0);
    EXPECT_EQ(saved, c.saved ? 1 : 0);
    // The decision itself changes nothing.
    EXPECT_EQ(document.ChangeCount(), c.changeCount);
    EXPECT_EQ(document.Records(), kRecords);
}

// Row YesButNotSavedKeepsThem, for example: one change leads to the question, Yes leads to the
// save, the save returns false, and so the result is false with both counts at 1.
INSTANTIATE_TEST_SUITE_P(
    Table, MayDiscard,
    ::testing::Values(
        // name, changes, answer, save succeeds -> may discard, asked, saved
        DiscardCase{"NothingUnsavedAsksNothing", 0, SaveAnswer::Cancel, false, true, false, false},
        DiscardCase{"CancelKeepsThem", 1, SaveAnswer::Cancel, true, false, true, false},
        DiscardCase{"NoGivesThemUpUnsaved", 1, SaveAnswer::No, false, true, true, false},
        DiscardCase{"YesAndSavedGivesThemUp", 1, SaveAnswer::Yes, true, true, true, true},
        DiscardCase{"YesButNotSavedKeepsThem", 1, SaveAnswer::Yes, false, false, true, true},
        DiscardCase{"ManyChangesAskOnce", 5, SaveAnswer::Yes, true, true, true, true}),
    [](const ::testing::TestParamInfo<DiscardCase>& info) { return info.param.name; });

// ------------------------------------------------------------------ the caption

struct CaptionCase {
    const char* name;
    // A path relative to the test's folder. As a u8string it is taken as UTF-8 on any platform,
    // whatever the narrow encoding is.
    std::u8string fileName;
    std::u8string caption;
};

void PrintTo(const CaptionCase& c, std::ostream* out) {
    *out << c.name;
}

class Caption : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(Caption, NamesTheProjectFileWithoutItsFolder) {
    const CaptionCase& c = GetParam();
    const std::filesystem::path file(c.fileName);
    const std::filesystem::path folder = testing_support::UniqueTempFolder("tav_document_caption_");
    // For "sub/greenhouse.kmf" this also makes "sub". Saving into a folder that does not exist
    // fails, as AFailedSaveChangesNothing shows.
    std::filesystem::create_directories((folder / file).parent_path());
    ProjectDocument document;
    document.SetRecords(kRecords);
    // Without a file name the caption still ends in two spaces; the name in angle brackets goes
    // straight after them.
    EXPECT_EQ(document.Caption(), "TAV4100 v161203  ");
    // A saved project names the file it went to.
    ASSERT_EQ(document.SaveAs(folder / file), std::nullopt);
    EXPECT_EQ(document.Caption(), Utf8(c.caption));
    // An opened one the file it came from; a project that no longer has a
    // file, none.
    ProjectDocument opened;
    ASSERT_TRUE(opened.Open(folder / file));
    EXPECT_EQ(opened.Caption(), Utf8(c.caption));
    opened.ForgetFileName();
    EXPECT_EQ(opened.Caption(), "TAV4100 v161203  ");
    // With an error code remove_all reports a failure there instead of throwing, so a leftover
    // folder does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Caption,
    ::testing::Values(CaptionCase{"Plain", u8"p.kmf", u8"TAV4100 v161203  <p.kmf>"},
                      CaptionCase{"InASubfolder", u8"sub/greenhouse.kmf",
                                  u8"TAV4100 v161203  <greenhouse.kmf>"},
                      CaptionCase{"AnyCharacters", u8"Gew\u00e4chshaus \u00bd.kmf",
                                  u8"TAV4100 v161203  <Gew\u00e4chshaus \u00bd.kmf>"},
                      CaptionCase{"NoExtension", u8"project", u8"TAV4100 v161203  <project>"}),
    [](const ::testing::TestParamInfo<CaptionCase>& info) { return info.param.name; });

// ---------------------------------------------------------- opening and saving

class DocumentFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = testing_support::UniqueTempFolder("tav_document_");
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // A document with unsaved records from `file`.
    ProjectDocument Edited(const std::filesystem::path& file) {
        // Saving first gives the document a name and puts "1" and "2" on disk. The edit must come
        // after it, because a save sets the change count back to 0; the result has a count of 1.
        ProjectDocument document;
        document.SetRecords({"1", "2"});
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_EQ(document.SaveAs(file), std::nullopt);
        document.Edited(kRecords, true);
        return document;
    }
    std::filesystem::path folder_;
};

TEST_F(DocumentFiles, EditsCountOnlyWhenTheyChangedSomething) {
    ProjectDocument document;
    // With false the records are still taken over, but the change count stays at 0.
    document.Edited(kRecords, false);
    EXPECT_FALSE(document.Unsaved());
    EXPECT_EQ(document.Records(), kRecords);
    // The flag decides, not a comparison: passing the same records twice with true counts 2.
    document.Edited(kRecords, true);
    document.Edited(kRecords, true);
    EXPECT_EQ(document.ChangeCount(), 2);
    EXPECT_TRUE(document.Unsaved());
}

TEST_F(DocumentFiles, SavingWritesTheRecordsAndLeavesNothingUnsaved) {
    const std::filesystem::path first = folder_ / "first.kmf";
    ProjectDocument document = Edited(first);
    const std::filesystem::path second = folder_ / "second.kmf";
    ASSERT_EQ(document.SaveAs(second), std::nullopt);
    EXPECT_EQ(document.FileName(), second);
    EXPECT_EQ(document.ChangeCount(), 0);
    EXPECT_EQ(ReadProjectFile(second), kRecords);
    // The earlier file keeps what it held, so saving under a new name does not write to the old
    // one. The parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(ReadProjectFile(first), (RecordList{"1", "2"}));
}

TEST_F(DocumentFiles, AFailedSaveChangesNothing) {
    const std::filesystem::path file = folder_ / "p.kmf";
    ProjectDocument document = Edited(file);
    // The folder "missing" is never made, so the file cannot be created.
    const auto error = document.SaveAs(folder_ / "missing" / "p.kmf");
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(document.FileName(), file);
    EXPECT_EQ(document.ChangeCount(), 1);
    EXPECT_EQ(document.Records(), kRecords);
}

TEST_F(DocumentFiles, OpeningTakesTheFilesRecordsAndNothingIsUnsaved) {
    const std::filesystem::path other = folder_ / "other.kmf";
    ASSERT_EQ(WriteLinesFile(other, RecordList{"5", "6", "7"}), std::nullopt);
    // Starts with a name, other records and a count of 1, so each check below sees a value that
    // opening had to change.
    ProjectDocument document = Edited(folder_ / "p.kmf");
    ASSERT_TRUE(document.Open(other));
    EXPECT_EQ(document.FileName(), other);
    EXPECT_EQ(document.Records(), (RecordList{"5", "6", "7"}));
    EXPECT_EQ(document.ChangeCount(), 0);
}

TEST_F(DocumentFiles, AFileThatCannotBeReadOrNoNameLeavesTheDocumentEmpty) {
    // Three ways to fail: a file that is not there, a folder in place of a file, and an empty
    // path.
    for (const std::filesystem::path& name :
         {folder_ / "missing.kmf", folder_, std::filesystem::path()}) {
        SCOPED_TRACE(name.string());
        // Made anew in each pass, since a failed Open empties the document and the next pass would
        // have nothing left to lose.
        ProjectDocument document = Edited(folder_ / "p.kmf");
        EXPECT_FALSE(document.Open(name));
        EXPECT_TRUE(document.FileName().empty());
        EXPECT_TRUE(document.Records().empty());
        EXPECT_EQ(document.ChangeCount(), 0);
    }
}

}  // namespace
}  // namespace tav
