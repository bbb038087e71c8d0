// The plan tool's --picture through its writer hook, without Qt: what the
// writer is given, and the exit statuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/plan/Picture.h"
#include "tools/plan/Plan.h"

namespace tav::plan {
namespace {

namespace fs = std::filesystem;

struct Seen {
    int calls = 0;
    fs::path file;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string title;
    preview::Result result;
    std::optional<std::string> answer;
};
Seen seen;

std::optional<std::string> FakeWriter(const fs::path& file, const preview::Result& result,
                                      std::int64_t from, std::int64_t to, const std::string& title,
                                      const RelayNames& /*names*/) {
    ++seen.calls;
    seen.file = file;
    seen.from = from;
    seen.to = to;
    seen.title = title;
    seen.result = result;
    return seen.answer;
}

Options Day(const fs::path& project) {
    Options options;
    options.file = project;
    options.fromMs = *ParseLocalDateTime("2003-12-24 12:00:00");
    options.toMs = *ParseLocalDateTime("2003-12-25 12:00:00");
    options.picture = "out.png";
    return options;
}

const fs::path kDateMode = fs::path(TAV_EXAMPLES_DIR) / "date-mode.kmf";

class PictureHook : public testing::Test {
protected:
    void SetUp() override {
        seen = Seen{};
        RegisterPictureWriter(&FakeWriter);
    }
    void TearDown() override { RegisterPictureWriter(nullptr); }
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(PictureHook, WithoutAWriterTheOptionIsNotAvailable) {
    RegisterPictureWriter(nullptr);
    EXPECT_EQ(plan::Run(Day(kDateMode), out, err), kExitBadInput);
    EXPECT_NE(err.str().find("--picture is not available"), std::string::npos);
    EXPECT_EQ(out.str(), "");
}

TEST_F(PictureHook, TheWriterGetsTheSpanAndTheLanes) {
    ASSERT_EQ(plan::Run(Day(kDateMode), out, err), kExitOk) << err.str();
    EXPECT_EQ(out.str(), "");
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.file, fs::path("out.png"));
    EXPECT_EQ(seen.from, *ParseLocalDateTime("2003-12-24 12:00:00"));
    EXPECT_EQ(seen.to, *ParseLocalDateTime("2003-12-25 12:00:00"));
    EXPECT_EQ(seen.title, "date-mode.kmf: 2003-12-24 12:00:00.000 to 2003-12-25 12:00:00.000");
    // Relay 3 on from 18:00 to the end of the span; no other lane.
    ASSERT_EQ(seen.result.lanes[2].size(), 1u);
    EXPECT_EQ(seen.result.lanes[2][0].begin, *ParseLocalDateTime("2003-12-24 18:00:00"));
    EXPECT_TRUE(seen.result.lanes[2][0].open);
    for (const std::size_t lane : {0u, 1u, 3u, 4u, 5u, 6u, 7u}) {
        EXPECT_TRUE(seen.result.lanes[lane].empty()) << lane;
    }
}

TEST_F(PictureHook, ManualModeRunsNoRecords) {
    Options options = Day(kDateMode);
    options.mode = 1;
    ASSERT_EQ(plan::Run(options, out, err), kExitOk);
    for (const auto& lane : seen.result.lanes) EXPECT_TRUE(lane.empty());
}

TEST_F(PictureHook, AWriterErrorIsExitTwo) {
    seen.answer = "cannot write out.png";
    EXPECT_EQ(plan::Run(Day(kDateMode), out, err), kExitBadInput);
    EXPECT_NE(err.str().find("cannot write out.png"), std::string::npos);
}

TEST_F(PictureHook, ARecordThatCannotRunIsExitThreeWithThePictureWritten) {
    const fs::path project = fs::temp_directory_path() / "tav_picture_hook_bad.kmf";
    {
        std::ofstream file(project, std::ios::binary);
        file << "9\r\n37979.75\r\n37981.3541666667\r\n0\r\n0\r\n0000000\r\n0\r\n0\r\n0\r\n";
    }
    EXPECT_EQ(plan::Run(Day(project), out, err), kExitFatalPass);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.result.invalidAt, std::optional<preview::Ms>(Day(project).fromMs));
    EXPECT_EQ(out.str(), "2003-12-24 12:00:00.000 Fatal error in time data.\n");
    fs::remove(project);
}

TEST_F(PictureHook, AnUnreadableProjectIsExitTwoWithoutAPicture) {
    EXPECT_EQ(plan::Run(Day("no-such-project.kmf"), out, err), kExitBadInput);
    EXPECT_EQ(seen.calls, 0);
}

}  // namespace
}  // namespace tav::plan
