#include "widgets/SpinEdit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <limits>

#include "schedule/NumberText.h"

namespace tav {

namespace {

constexpr int kButtonWidth = 13;   // pixels, each arrow button
constexpr int kDefaultWidth = 50;  // pixels, when no size is given
constexpr int kDefaultHeight = 22;

}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent)
    : QWidget(parent),
      editor_(new QLineEdit(QStringLiteral("0"), this)),
      upButton_(new QToolButton(editor_)),
      downButton_(new QToolButton(editor_)) {
    setFocusProxy(editor_);
    setFocusPolicy(Qt::StrongFocus);
    editor_->installEventFilter(this);
    for (QToolButton* button : {upButton_, downButton_}) {
        // The arrows never take the focus from the text, as the field's own
        // leave rule must not run when an arrow is clicked.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
        button->setCursor(Qt::ArrowCursor);
        button->setIconSize(QSize(7, 4));
    }
    upButton_->setArrowType(Qt::UpArrow);
    downButton_->setArrowType(Qt::DownArrow);
    connect(upButton_, &QToolButton::clicked, this, &TSpinEdit::StepUp);
    connect(downButton_, &QToolButton::clicked, this, &TSpinEdit::StepDown);
    // Every change of the text, typed or set, is reported once it is made.
    connect(editor_, &QLineEdit::textChanged, this, &TSpinEdit::Changed);
    editor_->setTextMargins(0, 0, kButtonWidth, 0);
    resize(kDefaultWidth, kDefaultHeight);
}

int TSpinEdit::Value() const {
    // Blanks may lead, as in any integer field; anything else makes no number.
    const auto value = ParseInteger(editor_->text().toStdString());
    return value ? *value : minValue_;
}

void TSpinEdit::SetValue(int value) {
    SetText(QString::number(Limited(value)));
}

QString TSpinEdit::Text() const {
    return editor_->text();
}

void TSpinEdit::SetText(const QString& text) {
    if (text == editor_->text()) return;
    editor_->setText(text);
}

void TSpinEdit::StepUp() {
    SetText(QString::number(Limited(static_cast<long long>(Value()) + 1)));
}

void TSpinEdit::StepDown() {
    SetText(QString::number(Limited(static_cast<long long>(Value()) - 1)));
}

int TSpinEdit::Limited(long long value) const {
    if (minValue_ != maxValue_) {
        // Below the minimum wins over above the maximum, which matters only
        // while the maximum lies below the minimum (a port dialog with no
        // port found).
        if (value < minValue_)
            value = minValue_;
        else if (value > maxValue_)
            value = maxValue_;
    }
    // An arrow at the end of the integer range stays there.
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

bool TSpinEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_) {
        if (event->type() == QEvent::FocusOut) {
            const int value = Value();
            if (Limited(value) != value) SetValue(value);
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Up) {
                StepUp();
                return true;
            }
            if (key->key() == Qt::Key_Down) {
                StepDown();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TSpinEdit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    editor_->setGeometry(rect());
    PlaceButtons();
}

void TSpinEdit::PlaceButtons() {
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, editor_);
    const QRect inner = editor_->rect().adjusted(frame, frame, -frame, -frame);
    const int upperHeight = inner.height() / 2;
    upButton_->setGeometry(inner.right() - kButtonWidth + 1, inner.top(), kButtonWidth,
                           upperHeight);
    downButton_->setGeometry(inner.right() - kButtonWidth + 1, inner.top() + upperHeight,
                             kButtonWidth, inner.height() - upperHeight);
}

QSize TSpinEdit::sizeHint() const {
    return {kDefaultWidth, kDefaultHeight};
}

}  // namespace tav
