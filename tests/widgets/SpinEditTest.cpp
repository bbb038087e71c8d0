// The spin field's rules: reading the text, the limit on every value that is
// set, leaving the field, the arrows, and the change signal.

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "widgets/SpinEdit.h"

using tav::TSpinEdit;

namespace {

// A shown window with the field and a second widget to move the focus to.
struct Window {
    QWidget window;
    TSpinEdit* spin = new TSpinEdit(&window);
    QLineEdit* other = new QLineEdit(&window);

    Window(int min, int max) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(spin);
        layout->addWidget(other);
        spin->SetMinValue(min);
        spin->SetMaxValue(max);
        window.show();
        window.activateWindow();
        QCoreApplication::processEvents();
    }
    // Replaces the text as a user would: select all, then type.
    void Type(const QString& text) {
        spin->Editor()->setFocus();
        spin->Editor()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(spin->Editor(), Qt::Key_Backspace);
        else
            QTest::keyClicks(spin->Editor(), text);
    }
};

}  // namespace

class SpinEditTest : public QObject {
    Q_OBJECT

private slots:
    void typedThenLeft_data() {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("afterLeaving");
        QTest::newRow("in range") << 1 << 3 << "2" << 2 << "2";
        QTest::newRow("above max: typing keeps it, leaving limits") << 1 << 3 << "7" << 7 << "3";
        QTest::newRow("below min") << 1 << 3 << "0" << 0 << "1";
        QTest::newRow("negative") << 1 << 3 << "-5" << -5 << "1";
        QTest::newRow("min == max: no limit above") << 1 << 1 << "5" << 5 << "5";
        QTest::newRow("min == max: no limit below") << 1 << 1 << "-3" << -3 << "-3";
        QTest::newRow("letters read as min, text kept") << 2 << 3 << "x1" << 2 << "x1";
        QTest::newRow("empty reads as min") << 2 << 3 << "" << 2 << "";
        QTest::newRow("lone minus reads as min") << 2 << 3 << "-" << 2 << "-";
        QTest::newRow("decimal is no integer") << 1 << 3 << "2.5" << 1 << "2.5";
        QTest::newRow("too large for an integer") << 1 << 3 << "99999999999" << 1 << "99999999999";
        QTest::newRow("plus sign") << 1 << 3 << "+2" << 2 << "+2";
        QTest::newRow("trailing blank is no integer") << 1 << 3 << "2 " << 1 << "2 ";
    }
    void typedThenLeft() {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(QString, typed);
        QFETCH(int, value);
        QFETCH(QString, afterLeaving);
        Window w(min, max);
        w.Type(typed);
        QVERIFY(w.spin->Editor()->hasFocus());
        QCOMPARE(w.spin->Text(), typed);
        QCOMPARE(w.spin->Value(), value);
        w.other->setFocus();
        QVERIFY(!w.spin->Editor()->hasFocus());
        QCOMPARE(w.spin->Text(), afterLeaving);
    }

    void setValue_data() {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("in range") << 1 << 3 << 2 << "2";
        QTest::newRow("at min") << 1 << 3 << 1 << "1";
        QTest::newRow("above max") << 1 << 3 << 9 << "3";
        QTest::newRow("below min") << 1 << 3 << 0 << "1";
        QTest::newRow("negative below min") << 1 << 2 << -3 << "1";
        QTest::newRow("min == max: above kept") << 1 << 1 << 5 << "5";
        QTest::newRow("min == max: zero kept") << 1 << 1 << 0 << "0";
        QTest::newRow("min == max == 0: negative kept") << 0 << 0 << -7 << "-7";
        QTest::newRow("negative range") << -5 << -2 << 0 << "-2";
        // The port dialog sets the maximum to 0 when the port has no LPT.
        QTest::newRow("max below min: below min gives min") << 1 << 0 << 0 << "1";
        QTest::newRow("max below min: above max gives max") << 1 << 0 << 5 << "0";
    }
    void setValue() {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, value);
        QFETCH(QString, text);
        TSpinEdit spin;
        spin.SetMinValue(min);
        spin.SetMaxValue(max);
        spin.SetValue(value);
        QCOMPARE(spin.Text(), text);
        QCOMPARE(spin.Value(), text.toInt());
    }

    void limitsAreNotRechecked() {
        TSpinEdit spin;
        spin.SetMinValue(1);
        spin.SetMaxValue(3);
        spin.SetValue(3);
        QSignalSpy changed(&spin, &TSpinEdit::Changed);
        spin.SetMaxValue(2);
        QCOMPARE(spin.Text(), QStringLiteral("3"));
        spin.SetMinValue(4);
        QCOMPARE(spin.Text(), QStringLiteral("3"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(spin.MinValue(), 4);
        QCOMPARE(spin.MaxValue(), 2);
    }

    void arrows_data() {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QString>("text");
        QTest::newRow("up within range") << 1 << 3 << "1" << true << false << 1 << "2";
        QTest::newRow("up twice") << 1 << 3 << "1" << true << false << 2 << "3";
        QTest::newRow("up at max stays") << 1 << 3 << "3" << true << false << 2 << "3";
        QTest::newRow("up from above max limits") << 1 << 3 << "7" << true << false << 1 << "3";
        QTest::newRow("down within range") << 1 << 3 << "3" << false << false << 1 << "2";
        QTest::newRow("down at min stays") << 1 << 3 << "1" << false << false << 1 << "1";
        QTest::newRow("down from below min limits") << 1 << 3 << "-4" << false << false << 1 << "1";
        QTest::newRow("min == max: up unlimited") << 1 << 1 << "1" << true << false << 2 << "3";
        QTest::newRow("min == max: down unlimited") << 1 << 1 << "1" << false << false << 3 << "-2";
        QTest::newRow("non-integer counts as min") << 2 << 5 << "abc" << true << false << 1 << "3";
        QTest::newRow("Up key") << 1 << 3 << "1" << true << true << 1 << "2";
        QTest::newRow("Down key at min") << 1 << 3 << "1" << false << true << 1 << "1";
        QTest::newRow("Down key") << 1 << 3 << "3" << false << true << 2 << "1";
    }
    void arrows() {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(QString, start);
        QFETCH(bool, up);
        QFETCH(bool, withKey);
        QFETCH(int, clicks);
        QFETCH(QString, text);
        Window w(min, max);
        w.spin->SetText(start);
        for (int i = 0; i < clicks; ++i) {
            if (withKey)
                QTest::keyClick(w.spin->Editor(), up ? Qt::Key_Up : Qt::Key_Down);
            else
                QTest::mouseClick(up ? w.spin->UpButton() : w.spin->DownButton(), Qt::LeftButton);
        }
        QCOMPARE(w.spin->Text(), text);
    }

    void arrowsAtTheEndOfTheIntegerRange() {
        TSpinEdit spin;  // min == max == 0: no limit
        spin.SetText(QString::number(std::numeric_limits<int>::max()));
        spin.StepUp();
        QCOMPARE(spin.Value(), std::numeric_limits<int>::max());
        spin.SetText(QString::number(std::numeric_limits<int>::min()));
        spin.StepDown();
        QCOMPARE(spin.Value(), std::numeric_limits<int>::min());
    }

    // One Changed() per change of the text, none when the text stays.
    void changedPerChange() {
        Window w(1, 3);
        w.spin->SetValue(1);
        QSignalSpy changed(w.spin, &TSpinEdit::Changed);
        w.spin->SetText(QStringLiteral("1"));
        QCOMPARE(changed.count(), 0);  // same text
        w.spin->SetValue(0);           // limited to 1: the same text again
        QCOMPARE(changed.count(), 0);
        w.spin->SetValue(2);
        QCOMPARE(changed.count(), 1);
        QTest::mouseClick(w.spin->UpButton(), Qt::LeftButton);
        QCOMPARE(changed.count(), 2);
        QTest::mouseClick(w.spin->UpButton(), Qt::LeftButton);  // at max: no change
        QCOMPARE(changed.count(), 2);
        w.Type(QStringLiteral("12"));  // replaces the selection, then appends
        QCOMPARE(changed.count(), 4);
        QCOMPARE(w.spin->Text(), QStringLiteral("12"));
        w.other->setFocus();  // leaving limits 12 to 3
        QCOMPARE(changed.count(), 5);
        QCOMPARE(w.spin->Text(), QStringLiteral("3"));
        w.spin->Editor()->setFocus();
        w.other->setFocus();  // in range now: leaving changes nothing
        QCOMPARE(changed.count(), 5);
    }

    // A change made by a connected slot emits Changed() again at once; that
    // nested run completes before the outer run goes on.
    void changedIsReentrant_data() {
        QTest::addColumn<bool>("typed");
        QTest::newRow("set by the program") << false;
        QTest::newRow("typed") << true;
    }
    void changedIsReentrant() {
        QFETCH(bool, typed);
        Window w(0, 0);  // no limit
        w.spin->SetText(QStringLiteral("0"));
        QStringList trace;
        connect(w.spin, &TSpinEdit::Changed, w.spin, [&] {
            const QString text = w.spin->Text();
            trace << QStringLiteral("enter ") + text;
            // Walk down to 3, one step per run.
            if (w.spin->Value() > 3) w.spin->SetValue(w.spin->Value() - 1);
            trace << QStringLiteral("leave ") + text + QStringLiteral(" seeing ") + w.spin->Text();
        });
        if (typed)
            w.Type(QStringLiteral("5"));
        else
            w.spin->SetText(QStringLiteral("5"));
        const QStringList expected = {"enter 5",          "enter 4",          "enter 3",
                                      "leave 3 seeing 3", "leave 4 seeing 3", "leave 5 seeing 3"};
        QCOMPARE(trace, expected);
        QCOMPARE(w.spin->Text(), QStringLiteral("3"));
    }
};

QTEST_MAIN(SpinEditTest)
#include "SpinEditTest.moc"
