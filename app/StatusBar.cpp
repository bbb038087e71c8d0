#include "app/StatusBar.h"

#include <QMouseEvent>

namespace tav {

namespace {
constexpr int kPanelGap = 2;  // pixels between two panels
}

TStatusBar::TStatusBar(std::vector<int> widths, QWidget* parent)
    : QFrame(parent), widths_(std::move(widths)) {
    for (std::size_t i = 0; i <= widths_.size(); ++i) {
        auto* panel = new QLabel(this);
        panel->setAlignment(Qt::AlignCenter);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // The labels leave mouse clicks to the bar, so a double click on any
        // panel reaches mouseDoubleClickEvent; tooltips still work.
        panel->setTextInteractionFlags(Qt::NoTextInteraction);
        panels_.push_back(panel);
    }
    PlacePanels();
}

void TStatusBar::ShowTime(int index, const std::vector<TimeForm>& forms, QTime time) {
    QLabel* panel = Panel(index);
    const int width = panel->contentsRect().width();
    if (!timeChoice_ || timeChoice_->index != index || timeChoice_->width != width ||
        timeChoice_->font != panel->font() || timeChoice_->forms != forms) {
        timeChoice_ = TimeChoice{index, width, panel->font(), forms,
                                 FittingTimeForm(forms, panel->font(), width)};
    }
    panel->setText(timeChoice_->chosen.Text(time));
}

void TStatusBar::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    emit DoubleClicked();
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    PlacePanels();
}

void TStatusBar::PlacePanels() {
    int left = 0;
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        const int width = i < widths_.size() ? widths_[i] : std::max(0, this->width() - left);
        panels_[i]->setGeometry(left, kPanelGap, width - (i < widths_.size() ? kPanelGap : 0),
                                height() - kPanelGap);
        left += width;
    }
}

}  // namespace tav
