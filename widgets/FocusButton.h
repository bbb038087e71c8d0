#pragma once
// TFocusButton: a flat push button that shows the keyboard focus. A flat
// button draws no frame of its own, and the styles draw no focus mark on it,
// so a user who reaches it with Tab would not see where the focus is; this one
// draws a frame around its face while it has the focus.

#include <QPushButton>

namespace tav {

class TFocusButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    // The frame's width in pixels, inside the button's edge.
    inline static constexpr int kFrameWidth = 2;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tav
