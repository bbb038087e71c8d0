#pragma once
// TPortFm: the port settings dialog. It shows how many LPT ports the port
// component found and the base address of the selected one, and lets the user
// choose the LPT number that the main window's SetUpPort selects after OK.
// The dialog never selects a port itself; it only reads the component.

#include <QDialog>
#include <QString>
#include <cstdint>

class QFrame;
class QLabel;
class QPushButton;

namespace tav {

class TPortIO;
class TSpinEdit;

class TPortFm : public QDialog {
    Q_OBJECT

public:
    inline static constexpr int kClientWidth = 208;  // pixels
    inline static constexpr int kClientHeight = 129;
    inline static constexpr int kFirstLpt = 1;
    inline static constexpr int kLastLpt = 3;

    explicit TPortFm(TPortIO& port, QWidget* parent = nullptr);
    ~TPortFm() override;

    // The base address as the dialog shows it: upper-case hexadecimal with at
    // least three digits and an "h" (378h, 3BCh, 000h).
    static QString BaseText(std::uint16_t base);
    // What the dialog shows of a usable port: the field's maximum becomes
    // LPTCount, L_LPTs the count and L_Base the selected base address.
    void ShowPort();

    QLabel* Label19 = nullptr;
    QLabel* L_LPTs = nullptr;
    QLabel* Label21 = nullptr;
    QLabel* L_Base = nullptr;
    QLabel* Label20 = nullptr;
    TSpinEdit* SpinLPT = nullptr;
    QFrame* Bevel1 = nullptr;
    QPushButton* OKbutt = nullptr;
    QPushButton* BitBtn2 = nullptr;

public slots:
    // Keeps SpinLPT within 1..LPTCount; runs after every change of its text.
    void SpinLPTChange();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TPortIO& port_;
};

}  // namespace tav
