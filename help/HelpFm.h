#pragma once
// THelpFm: the help window, a fixed read-only text about the whole program with
// an OK button. It is built once and only shown and hidden, so the text keeps
// its scroll position between showings; OK and the close box only hide it.

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

namespace tav {

class THelpFm : public QDialog {
    Q_OBJECT

public:
    inline static constexpr int kClientWidth = 465;  // pixels
    inline static constexpr int kClientHeight = 273;

    explicit THelpFm(QWidget* parent = nullptr);

    // The help text, one entry per line. Main sections are underlined with "=",
    // sub-sections with "-", each underline as long as its heading; menu
    // entries ("FILE -> Save") stand without an underline.
    static QStringList HelpLines();

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* BitBtn1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace tav
