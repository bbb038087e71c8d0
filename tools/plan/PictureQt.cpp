// The plan tool's picture writer in the Qt build: the schedule window's
// timeline drawing, on Qt's offscreen platform (the tool needs no display).

#include <QGuiApplication>
#include <memory>

#include "overview/Timeline.h"
#include "tools/plan/Picture.h"

namespace {

std::optional<std::string> Write(const std::filesystem::path& file,
                                 const tav::preview::Result& result, std::int64_t from,
                                 std::int64_t to, const std::string& title) {
    // Text needs the fonts of a GUI application.
    std::unique_ptr<QGuiApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        static char name[] = "tav4100-plan";
        static char platformOption[] = "-platform";
        static char platform[] = "offscreen";
        static char* argv[] = {name, platformOption, platform, nullptr};
        static int argc = 3;
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    tav::overview::TimelineData data;
    data.from = from;
    data.to = to;
    data.lanes = result.lanes;
    data.invalidAt = result.invalidAt;
    data.title = QString::fromStdString(title);
    return tav::overview::WriteTimelinePicture(file, data);
}

[[maybe_unused]] const bool kRegistered = (tav::plan::RegisterPictureWriter(&Write), true);

}  // namespace
