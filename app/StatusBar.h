#pragma once
// TStatusBar: a status bar with panels of fixed widths, each a centred label;
// the last panel reaches the right edge. A double click anywhere on the bar is
// reported as one signal.

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QTime>
#include <optional>
#include <vector>

#include "widgets/Regional.h"

namespace tav {

class TStatusBar : public QFrame {
    Q_OBJECT

public:
    inline static constexpr int kHeight = 19;  // pixels

    // `widths` of every panel but the last, which takes the rest.
    TStatusBar(std::vector<int> widths, QWidget* parent = nullptr);

    QLabel* Panel(int index) const { return panels_.at(static_cast<std::size_t>(index)); }
    int PanelCount() const { return static_cast<int>(panels_.size()); }

    // Shows `time` in panel `index`, in the first of `forms` whose texts Qt
    // draws in the panel's font and fit the panel whole at every time of day
    // (the last form when none does). The choice is made again when the
    // panel's width or font, or the forms, change.
    void ShowTime(int index, const std::vector<TimeForm>& forms, QTime time);

signals:
    void DoubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlacePanels();

    std::vector<int> widths_;
    std::vector<QLabel*> panels_;

    // The form ShowTime chose, and what it chose it for.
    struct TimeChoice {
        int index = 0;
        int width = 0;
        QFont font;
        std::vector<TimeForm> forms;
        TimeForm chosen;
    };
    std::optional<TimeChoice> timeChoice_;
};

}  // namespace tav
