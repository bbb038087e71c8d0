// The plan tool's picture writer in the Qt build: the schedule window's
// timeline drawing. The tool needs no display: on Linux it runs on Qt's
// offscreen platform (with the system's fonts through fontconfig), on Windows
// on the system's own platform plugin, which shows nothing unless asked to,
// with the fonts in the "fonts" folder beside the program, so that the text is
// the same on every Windows.

#include <QGuiApplication>
#include <memory>

#ifdef _WIN32
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>
#endif

#include "overview/Timeline.h"
#include "tools/plan/Picture.h"

namespace {

#ifdef _WIN32
// The first font family of fonts/*.ttf beside the program becomes the
// application's font, at the system's size; without the folder the system's
// font stays.
void UseFontsBesideTheProgram() {
    const QDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    QString family;
    const QStringList files = folder.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const int id = QFontDatabase::addApplicationFont(folder.filePath(file));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (family.isEmpty() && !families.isEmpty()) family = families.first();
    }
    if (family.isEmpty()) return;
    QFont font = QGuiApplication::font();
    font.setFamily(family);
    QGuiApplication::setFont(font);
}
#endif

std::optional<std::string> Write(const std::filesystem::path& file,
                                 const tav::preview::Result& result, std::int64_t from,
                                 std::int64_t to, const std::string& title,
                                 const tav::RelayNames& names) {
    // Text needs the fonts of a GUI application.
    std::unique_ptr<QGuiApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        static char name[] = "tav4100-plan";
#ifdef _WIN32
        static char* argv[] = {name, nullptr};
        static int argc = 1;
#else
        static char platformOption[] = "-platform";
        static char platform[] = "offscreen";
        static char* argv[] = {name, platformOption, platform, nullptr};
        static int argc = 3;
#endif
        app = std::make_unique<QGuiApplication>(argc, argv);
#ifdef _WIN32
        UseFontsBesideTheProgram();
#endif
    }
    tav::overview::TimelineData data;
    data.from = from;
    data.to = to;
    data.lanes = result.lanes;
    data.invalidAt = result.invalidAt;
    data.title = QString::fromStdString(title);
    data.names = names;
    return tav::overview::WriteTimelinePicture(file, data);
}

[[maybe_unused]] const bool kRegistered = (tav::plan::RegisterPictureWriter(&Write), true);

}  // namespace
