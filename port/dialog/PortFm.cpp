#include "port/dialog/PortFm.h"

#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "port/PortIO.h"
#include "resources/Pictures.h"
#include "widgets/SpinEdit.h"
#include "widgets/Window.h"

namespace tav {

namespace {

const QColor kSilver(0xC0, 0xC0, 0xC0);
constexpr int kValueFontPixels = 13;  // the count and base address labels
constexpr int kBaseDigits = 3;

QLabel* MakeLabel(const QString& text, int left, int top, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QLabel* MakeValueLabel(const QString& text, int left, int top, QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(kValueFontPixels);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    label->move(left, top);
    label->setText(text);
    label->adjustSize();
    return label;
}

}  // namespace

TPortFm::TPortFm(TPortIO& port, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      port_(port) {
    setWindowTitle(QStringLiteral("Port Settings  "));
    setFixedSize(kClientWidth, kClientHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kSilver);
    setPalette(palette);
    setAutoFillBackground(true);

    // The frame is made first so that it lies under the buttons it frames.
    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(8, 79, 193, 42);

    Label19 = MakeLabel(QStringLiteral("LPT count"), 40, 8, this);
    L_LPTs = MakeValueLabel(QStringLiteral("0"), 156, 8, this);
    Label21 = MakeLabel(QStringLiteral("Base address:"), 40, 24, this);
    L_Base = MakeValueLabel(QStringLiteral("000h"), 136, 24, this);
    Label20 = MakeLabel(QStringLiteral("Selected LPT:"), 40, 54, this);

    // Created in tab order: OK, Cancel, the field.
    OKbutt = new QPushButton(QIcon(pictures::kOk), QStringLiteral("OK"), this);
    OKbutt->setGeometry(19, 87, 75, 25);
    OKbutt->setDefault(true);
    connect(OKbutt, &QPushButton::clicked, this, &QDialog::accept);

    // Escape and the close box reject the dialog too (QDialog's own rules).
    BitBtn2 = new QPushButton(QIcon(pictures::kCancel), QStringLiteral("Cancel"), this);
    BitBtn2->setGeometry(115, 87, 75, 25);
    BitBtn2->setAutoDefault(false);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    SpinLPT = new TSpinEdit(this);
    SpinLPT->setGeometry(130, 48, 35, 22);
    SpinLPT->SetMinValue(kFirstLpt);
    SpinLPT->SetMaxValue(kLastLpt);
    SpinLPT->SetValue(kFirstLpt);
    connect(SpinLPT, &TSpinEdit::Changed, this, &TPortFm::SpinLPTChange);

    setTabOrder(OKbutt, BitBtn2);
    setTabOrder(BitBtn2, SpinLPT);
    OKbutt->setFocus();
}

TPortFm::~TPortFm() {
    // QDialog's destructor hides a dialog that is still shown, which moves the
    // focus out of SpinLPT and so changes its text once more; by then this
    // object is gone, so nothing may call back into it.
    SpinLPT->disconnect(this);
}

QString TPortFm::BaseText(std::uint16_t base) {
    return QStringLiteral("%1").arg(base, kBaseDigits, 16, QLatin1Char('0')).toUpper() +
           QLatin1Char('h');
}

void TPortFm::showEvent(QShowEvent* event) {
    // Centred on the screen, not on the window that opened it.
    if (!event->spontaneous()) CentreOnScreen(*this);
    QDialog::showEvent(event);
}

void TPortFm::ShowPort() {
    SpinLPT->SetMaxValue(port_.LPTCount());
    L_LPTs->setText(QString::number(port_.LPTCount()));
    L_LPTs->adjustSize();
    L_Base->setText(BaseText(port_.LPTBase()));
    L_Base->adjustSize();
}

void TPortFm::SpinLPTChange() {
    // Each step reads the field afresh: a setting runs this handler again,
    // and that nested run has finished when the next step looks.
    const int count = port_.LPTCount();
    if (SpinLPT->Value() > count) SpinLPT->SetValue(count);
    if (count != 0 && SpinLPT->Value() == 0) SpinLPT->SetValue(1);
    if (SpinLPT->Value() < 0) SpinLPT->SetValue(0);
}

}  // namespace tav
