#pragma once
// TStatusBar: a status bar with panels of fixed widths, each a centred label;
// the last panel reaches the right edge. A double click anywhere on the bar is
// reported as one signal.

#include <QFrame>
#include <QLabel>
#include <vector>

namespace tav {

class TStatusBar : public QFrame {
    Q_OBJECT

public:
    inline static constexpr int kHeight = 19;  // pixels

    // `widths` of every panel but the last, which takes the rest.
    TStatusBar(std::vector<int> widths, QWidget* parent = nullptr);

    QLabel* Panel(int index) const { return panels_.at(static_cast<std::size_t>(index)); }
    int PanelCount() const { return static_cast<int>(panels_.size()); }

signals:
    void DoubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlacePanels();

    std::vector<int> widths_;
    std::vector<QLabel*> panels_;
};

}  // namespace tav
