#pragma once
// Reaches the main window's private state for tests.

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "app/IOmodFM.h"

namespace tav {

class IOmodFMProbe {
public:
    explicit IOmodFMProbe(TIOmodFM& window) : w_(window) {}

    std::int32_t& PortOut() { return w_.PortOut; }
    std::int32_t& SetBits() { return w_.SetBits; }
    std::int32_t& ChangeCount() { return w_.ChangeCount; }
    std::int32_t& BaseAddress() { return w_.BaseAddress; }
    std::int32_t& Mode() { return w_.Mode; }
    QString& ProjectFileName() { return w_.ProjectFileName; }
    std::uint8_t& FirstTick() { return w_.FirstTick; }
    std::uint8_t& Active() { return w_.Active; }
    std::uint8_t& Closing() { return w_.Closing; }
    std::array<std::uint8_t, TIOmodFM::kRelayCount>& SetStates() { return w_.SetStates; }
    tav::RecordList& RecordList() { return w_.RecordList; }
    tav::RecordList& WorkList() { return w_.WorkList; }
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
        for (int k = 0; k < TIOmodFM::kRelayCount; ++k) all << Indicator(k);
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
