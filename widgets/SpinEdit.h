#pragma once
// TSpinEdit: an integer field on a line edit with up and down arrow buttons.
//
// Its rules, which the port dialog relies on:
// - Value() is the integer in the text; text that is no integer reads as the
//   minimum.
// - The arrows (buttons or the Up and Down keys) add or subtract 1.
// - Every value that is set, by the arrows or by SetValue, is first limited to
//   MinValue()..MaxValue(): below the minimum gives the minimum, else above
//   the maximum gives the maximum; when the two are equal no limit applies.
// - Leaving the field applies the same limit to text that is out of range.
// - Changed() is emitted after every change of the text, also for a change
//   made from a slot connected to Changed(): that nested emission completes
//   before the outer one goes on. Setting the text that is already there is no
//   change.
// - SetMinValue and SetMaxValue do not re-check the current value.

#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace tav {

class TSpinEdit : public QWidget {
    Q_OBJECT

public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int Value() const;
    void SetValue(int value);
    int MinValue() const { return minValue_; }
    int MaxValue() const { return maxValue_; }
    void SetMinValue(int value) { minValue_ = value; }
    void SetMaxValue(int value) { maxValue_ = value; }
    QString Text() const;
    void SetText(const QString& text);

    QLineEdit* Editor() const { return editor_; }
    QToolButton* UpButton() const { return upButton_; }
    QToolButton* DownButton() const { return downButton_; }

    // What the arrows do: the value plus or minus one, through the limit.
    void StepUp();
    void StepDown();

    QSize sizeHint() const override;

signals:
    void Changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // `value` limited to min..max, or unchanged when min equals max.
    int Limited(long long value) const;
    void PlaceButtons();

    QLineEdit* editor_ = nullptr;
    QToolButton* upButton_ = nullptr;
    QToolButton* downButton_ = nullptr;
    int minValue_ = 0;
    int maxValue_ = 0;
};

}  // namespace tav
