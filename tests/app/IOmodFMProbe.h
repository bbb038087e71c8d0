#pragma once
// Reaches the main window's private state for tests.

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "app/IOmodFM.h"
#include "widgets/Window.h"

namespace tav {

class IOmodFMProbe {
public:
    explicit IOmodFMProbe(TIOmodFM& window) : w_(window) {}

    // The rules' state, read through the controller.
    std::int32_t PortOut() const { return w_.control_.PortOut(); }
    std::int32_t SetBits() const { return w_.control_.SetBits(); }
    std::int32_t BaseAddress() const { return w_.control_.BaseAddress(); }
    int Mode() const { return ModeNumber(w_.control_.CurrentMode()); }
    int FirstTick() const { return w_.control_.FirstTick() ? 1 : 0; }
    int Active() const { return w_.control_.Active() ? 1 : 0; }
    int Closing() const { return w_.control_.Closing() ? 1 : 0; }
    int SetState(int k) const { return w_.control_.SetState(k) ? 1 : 0; }
    const tav::RecordList& WorkList() const { return w_.control_.WorkList(); }

    // The project document, read and set through its own interface.
    ProjectDocument& Document() { return w_.document_; }
    // Its file name as the window's dialogs and settings file give it.
    QString ProjectFileName() const { return FromPath(w_.document_.FileName()); }
    QString OpenDialogName() const { return w_.openDialogName_; }
    SettingsFolders& Folders() { return w_.folders_; }

    // Which of the three indicator pictures indicator `k` shows: "ON", "OFF",
    // "all-off", or "?" for none of them.
    QString Indicator(int k) const {
        const QImage shown = w_.OutImages[static_cast<std::size_t>(k)]->pixmap().toImage();
        if (shown == w_.OnImage->pixmap().toImage()) return QStringLiteral("ON");
        if (shown == w_.OffImage->pixmap().toImage()) return QStringLiteral("OFF");
        if (shown == w_.AllOffImage->pixmap().toImage()) return QStringLiteral("all-off");
        return QStringLiteral("?");
    }
    QStringList Indicators() const {
        QStringList all;
        for (int k = 0; k < kRelayCount; ++k) all << Indicator(k);
        return all;
    }

    // Whether `button` shows the glyph of the picture file `path`.
    static bool ShowsGlyph(const QAbstractButton* button, const QString& path) {
        const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32);
        const QImage shown =
            button->icon().pixmap(expected.size()).toImage().convertToFormat(QImage::Format_ARGB32);
        return !expected.isNull() && shown == expected;
    }

private:
    TIOmodFM& w_;
};

}  // namespace tav
