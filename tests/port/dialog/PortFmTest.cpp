// The port settings dialog: SpinLPTChange against the port component on the
// simulated board, the dialog's labels and layout, and how it closes.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <array>
#include <memory>

#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "port/dialog/PortFm.h"
#include "widgets/SpinEdit.h"

using tav::TPortFm;
using tav::TPortIO;

// The LPT table that the simulated board answers with.
using Bases = std::array<std::uint16_t, 3>;
Q_DECLARE_METATYPE(Bases)

namespace {

constexpr Bases kThreePorts = {0x378, 0x278, 0x3BC};
constexpr Bases kTwoPorts = {0x378, 0x278, 0};
constexpr Bases kTwoPortsWithAGap = {0x378, 0, 0x278};
constexpr Bases kOnePort = {0x378, 0, 0};
constexpr Bases kNoPorts = {0, 0, 0};

// The ways of leaving the dialog.
enum class Way { OkClick, ReturnInField, CancelClick, Escape, CloseBox };

// The dialog on a port component over the simulated board. When the
// component opens, the dialog is shown as the main window's SetUpPort leaves
// it: the field's maximum is LPTCount.
struct Fixture {
    std::shared_ptr<tav::SimulatedBoard> board = std::make_shared<tav::SimulatedBoard>();
    TPortIO port;
    TPortFm dialog;

    Fixture(Bases bases, bool open)
        : port((board->SetBases(bases), tav::MakeSimulatedBackend(board)),
               [](std::chrono::milliseconds) {}),
          dialog(port) {
        if (open) {
            port.OpenDriver();
            if (port.ActiveHW()) dialog.ShowPort();
        }
        dialog.show();
        dialog.activateWindow();
        QCoreApplication::processEvents();
    }
    void Type(const QString& text) {
        QLineEdit* editor = dialog.SpinLPT->Editor();
        editor->setFocus();
        editor->selectAll();
        QTest::keyClicks(editor, text);
    }
};

}  // namespace

class PortFmTest : public QObject {
    Q_OBJECT

private slots:
    void typed_data() {
        QTest::addColumn<Bases>("bases");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("3 ports: 1") << kThreePorts << true << "1"
                                    << "1";
        QTest::newRow("3 ports: 3") << kThreePorts << true << "3"
                                    << "3";
        QTest::newRow("3 ports: 4 gives 3") << kThreePorts << true << "4"
                                            << "3";
        QTest::newRow("3 ports: 0 gives 1") << kThreePorts << true << "0"
                                            << "1";
        QTest::newRow("3 ports: -3 gives 1") << kThreePorts << true << "-3"
                                             << "1";
        QTest::newRow("2 ports: 2") << kTwoPorts << true << "2"
                                    << "2";
        QTest::newRow("2 ports: 3 gives 2") << kTwoPorts << true << "3"
                                            << "2";
        QTest::newRow("2 ports: 9 gives 2") << kTwoPorts << true << "9"
                                            << "2";
        QTest::newRow("2 ports: 0 gives 1") << kTwoPorts << true << "0"
                                            << "1";
        QTest::newRow("2 ports with a gap: 3 gives 2") << kTwoPortsWithAGap << true << "3"
                                                       << "2";
        QTest::newRow("1 port: 1") << kOnePort << true << "1"
                                   << "1";
        QTest::newRow("1 port: 5 gives 1") << kOnePort << true << "5"
                                           << "1";
        QTest::newRow("1 port: 0 gives 1") << kOnePort << true << "0"
                                           << "1";
        QTest::newRow("1 port: -3 gives 1") << kOnePort << true << "-3"
                                            << "1";
        QTest::newRow("open, none found: 2 gives 1") << kNoPorts << true << "2"
                                                     << "1";
        QTest::newRow("open, none found: 0 stays") << kNoPorts << true << "0"
                                                   << "0";
        QTest::newRow("not open: 1") << kThreePorts << false << "1"
                                     << "1";
        QTest::newRow("not open: 2 gives 1") << kThreePorts << false << "2"
                                             << "1";
        QTest::newRow("not open: 3 gives 1") << kThreePorts << false << "3"
                                             << "1";
        QTest::newRow("not open: 5 gives 1") << kThreePorts << false << "5"
                                             << "1";
        QTest::newRow("not open: 0 stays") << kThreePorts << false << "0"
                                           << "0";
        QTest::newRow("not open: -3 gives 1") << kThreePorts << false << "-3"
                                              << "1";
        QTest::newRow("not open: letters read as 1, give 1") << kThreePorts << false << "x"
                                                             << "1";
        QTest::newRow("3 ports: letters read as 1, stay") << kThreePorts << true << "x"
                                                          << "x";
    }
    void typed() {
        QFETCH(Bases, bases);
        QFETCH(bool, open);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        Fixture f(bases, open);
        f.Type(typed);
        QCOMPARE(f.dialog.SpinLPT->Text(), shown);
        // The handler only shows a number; it selects nothing.
        QCOMPARE(int(f.port.LPTNumber()), open ? 1 : 0);
    }

    // One port: the field itself does not limit, so -3 goes to 0 first and
    // the nested run turns the 0 into 1.
    void onePortMinusThreeGoesThroughZero() {
        Fixture f(kOnePort, true);
        QCOMPARE(f.dialog.SpinLPT->MinValue(), 1);
        QCOMPARE(f.dialog.SpinLPT->MaxValue(), 1);
        // The recorder is connected ahead of the handler, so it sees each text
        // before the handler's run for it.
        QStringList texts;
        QVERIFY(disconnect(f.dialog.SpinLPT, &tav::TSpinEdit::Changed, &f.dialog,
                           &TPortFm::SpinLPTChange));
        connect(f.dialog.SpinLPT, &tav::TSpinEdit::Changed, f.dialog.SpinLPT,
                [&] { texts << f.dialog.SpinLPT->Text(); });
        connect(f.dialog.SpinLPT, &tav::TSpinEdit::Changed, &f.dialog, &TPortFm::SpinLPTChange);
        f.Type(QStringLiteral("-3"));
        QCOMPARE(texts, (QStringList{"-", "-3", "0", "1"}));
    }

    void arrowsStayWithinTheFoundPorts_data() {
        QTest::addColumn<Bases>("bases");
        QTest::addColumn<QString>("top");
        QTest::newRow("3 ports") << kThreePorts << "3";
        QTest::newRow("2 ports") << kTwoPorts << "2";
        QTest::newRow("1 port") << kOnePort << "1";
    }
    void arrowsStayWithinTheFoundPorts() {
        QFETCH(Bases, bases);
        QFETCH(QString, top);
        Fixture f(bases, true);
        for (int i = 0; i < 4; ++i) QTest::mouseClick(f.dialog.SpinLPT->UpButton(), Qt::LeftButton);
        QCOMPARE(f.dialog.SpinLPT->Text(), top);
        for (int i = 0; i < 4; ++i)
            QTest::mouseClick(f.dialog.SpinLPT->DownButton(), Qt::LeftButton);
        QCOMPARE(f.dialog.SpinLPT->Text(), QStringLiteral("1"));
    }

    void showPort_data() {
        QTest::addColumn<Bases>("bases");
        QTest::addColumn<int>("lpt");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("base");
        QTest::newRow("3 ports, LPT1") << kThreePorts << 1 << "3"
                                       << "378h";
        QTest::newRow("3 ports, LPT2") << kThreePorts << 2 << "3"
                                       << "278h";
        QTest::newRow("3 ports, LPT3") << kThreePorts << 3 << "3"
                                       << "3BCh";
        QTest::newRow("2 ports with a gap, LPT2") << kTwoPortsWithAGap << 2 << "2"
                                                  << "000h";
        QTest::newRow("none found") << kNoPorts << 1 << "0"
                                    << "000h";
    }
    void showPort() {
        QFETCH(Bases, bases);
        QFETCH(int, lpt);
        QFETCH(QString, count);
        QFETCH(QString, base);
        Fixture f(bases, true);
        f.port.SetLPTNumber(static_cast<std::uint8_t>(lpt));
        f.dialog.ShowPort();
        QCOMPARE(f.dialog.L_LPTs->text(), count);
        QCOMPARE(f.dialog.L_Base->text(), base);
        QCOMPARE(f.dialog.SpinLPT->MaxValue(), count.toInt());
    }

    void baseText_data() {
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "000h";
        QTest::newRow("one digit") << 0xF << "00Fh";
        QTest::newRow("LPT1") << 0x378 << "378h";
        QTest::newRow("upper case") << 0x3BC << "3BCh";
        QTest::newRow("four digits") << 0xBC00 << "BC00h";
    }
    void baseText() {
        QFETCH(int, base);
        QFETCH(QString, text);
        QCOMPARE(TPortFm::BaseText(static_cast<std::uint16_t>(base)), text);
    }

    void layout() {
        Fixture f(kThreePorts, false);
        TPortFm& d = f.dialog;
        QCOMPARE(d.windowTitle(), QStringLiteral("Port Settings  "));
        QCOMPARE(d.size(), QSize(208, 129));
        QCOMPARE(d.minimumSize(), d.maximumSize());
        QCOMPARE(d.palette().color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));
        QCOMPARE(d.Label19->text(), QStringLiteral("LPT count"));
        QCOMPARE(d.Label19->pos(), QPoint(40, 8));
        QCOMPARE(d.L_LPTs->text(), QStringLiteral("0"));
        QCOMPARE(d.L_LPTs->pos(), QPoint(156, 8));
        QCOMPARE(d.Label21->text(), QStringLiteral("Base address:"));
        QCOMPARE(d.Label21->pos(), QPoint(40, 24));
        QCOMPARE(d.L_Base->text(), QStringLiteral("000h"));
        QCOMPARE(d.L_Base->pos(), QPoint(136, 24));
        QCOMPARE(d.Label20->text(), QStringLiteral("Selected LPT:"));
        QCOMPARE(d.Label20->pos(), QPoint(40, 54));
        for (QLabel* value : {d.L_LPTs, d.L_Base}) {
            QCOMPARE(value->font().family(), QStringLiteral("Times New Roman"));
            QCOMPARE(value->font().pixelSize(), 13);
            QCOMPARE(value->palette().color(QPalette::WindowText), QColor(Qt::black));
        }
        QCOMPARE(d.SpinLPT->geometry(), QRect(130, 48, 35, 22));
        QCOMPARE(d.SpinLPT->MinValue(), 1);
        QCOMPARE(d.SpinLPT->MaxValue(), 3);
        QCOMPARE(d.SpinLPT->Text(), QStringLiteral("1"));
        QCOMPARE(d.Bevel1->geometry(), QRect(8, 79, 193, 42));
        QCOMPARE(d.OKbutt->geometry(), QRect(19, 87, 75, 25));
        QCOMPARE(d.OKbutt->text(), QStringLiteral("OK"));
        QVERIFY(d.OKbutt->isDefault());
        QVERIFY(!d.OKbutt->icon().isNull());
        QCOMPARE(d.BitBtn2->geometry(), QRect(115, 87, 75, 25));
        QCOMPARE(d.BitBtn2->text(), QStringLiteral("Cancel"));
        QVERIFY(!d.BitBtn2->icon().isNull());
        // Tab order: OK, Cancel, the field, and round again.
        QCOMPARE(d.focusWidget(), d.OKbutt);
        QTest::keyClick(&d, Qt::Key_Tab);
        QCOMPARE(d.focusWidget(), d.BitBtn2);
        QTest::keyClick(&d, Qt::Key_Tab);
        QCOMPARE(d.focusWidget(), d.SpinLPT->Editor());
        QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
        QCOMPARE(d.focusWidget(), d.OKbutt);
    }

    void closing_data() {
        QTest::addColumn<int>("way");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << int(Way::OkClick) << int(QDialog::Accepted);
        QTest::newRow("Return: OK is the default")
            << int(Way::ReturnInField) << int(QDialog::Accepted);
        QTest::newRow("Cancel") << int(Way::CancelClick) << int(QDialog::Rejected);
        QTest::newRow("Escape") << int(Way::Escape) << int(QDialog::Rejected);
        QTest::newRow("close box") << int(Way::CloseBox) << int(QDialog::Rejected);
    }
    void closing() {
        QFETCH(int, way);
        QFETCH(int, result);
        Fixture f(kThreePorts, true);
        TPortFm& d = f.dialog;
        d.open();
        QSignalSpy finished(&d, &QDialog::finished);
        switch (static_cast<Way>(way)) {
            case Way::OkClick:
                QTest::mouseClick(d.OKbutt, Qt::LeftButton);
                break;
            case Way::ReturnInField:
                f.Type(QStringLiteral("2"));
                QTest::keyClick(d.SpinLPT->Editor(), Qt::Key_Return);
                break;
            case Way::CancelClick:
                QTest::mouseClick(d.BitBtn2, Qt::LeftButton);
                break;
            case Way::Escape:
                QTest::keyClick(d.focusWidget(), Qt::Key_Escape);
                break;
            case Way::CloseBox:
                QVERIFY(d.close());
                break;
        }
        QCOMPARE(finished.count(), 1);
        QCOMPARE(d.result(), result);
        QVERIFY(d.isHidden());
    }
};

QTEST_MAIN(PortFmTest)
#include "PortFmTest.moc"
