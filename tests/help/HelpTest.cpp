// The help window: its text (headings in order, underlines, quoted lines, the
// end), the read-only memo, its layout, and how it closes.

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "help/HelpFm.h"

using tav::THelpFm;

namespace {

struct Heading {
    const char* text;
    char underline;  // '=', '-' or 0 for none
};

// Every heading of the help text, in order.
constexpr Heading kHeadings[] = {
    {"TAV4100 Parallel Port Relay Driver Kit", 0},
    {"Installation:", '-'},
    {"Main Screen", '='},
    {"Menu Items", '-'},
    {"FILE -> Save", 0},
    {"FILE -> Open", 0},
    {"FILE -> Auto Active", 0},
    {"FILE -> Exit", 0},
    {"MODE", 0},
    {"PORT -> Set", 0},
    {"HELP -> Contents", 0},
    {"STATUS INDICATORS", '-'},
    {"BUTTONS", '-'},
    {"SET", '-'},
    {"WRITE", '-'},
    {"CLEAR ALL", '-'},
    {"SET ALL", '-'},
    {"ACTIVATE", '-'},
    {"EDIT", '-'},
    {"EDIT WINDOW", '='},
    {"ENTERING A RECORD", '-'},
    {"TOGGLE", '-'},
    {"DAILY", '-'},
    {"EDIT", '-'},
    {"DELETE", '-'},
    {"PREVIOUS - NEXT", '-'},
    {"DELETE ALL", '-'},
};

bool IsUnderline(const QString& line) {
    if (line.isEmpty()) return false;
    const QChar c = line.at(0);
    if (c != QLatin1Char('=') && c != QLatin1Char('-')) return false;
    return line.count(c) == line.size();
}

}  // namespace

class HelpTest : public QObject {
    Q_OBJECT

private slots:
    void headingsInOrderWithTheirUnderlines() {
        const QStringList lines = THelpFm::HelpLines();
        QCOMPARE(lines.first(), QStringLiteral("TAV4100 Parallel Port Relay Driver Kit"));
        qsizetype from = 0;
        for (const Heading& heading : kHeadings) {
            const QString text = QString::fromLatin1(heading.text);
            const qsizetype at = lines.indexOf(text, from);
            QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing or out of order: ") + text));
            const QString next = at + 1 < lines.size() ? lines.at(at + 1) : QString();
            if (heading.underline == 0) {
                QVERIFY2(!IsUnderline(next), qPrintable(text));
                from = at + 1;
            } else {
                QCOMPARE(next, QString(text.size(), QLatin1Char(heading.underline)));
                from = at + 2;
            }
        }
    }

    // No underline other than those of the headings above.
    void noOtherUnderlines() {
        const QStringList lines = THelpFm::HelpLines();
        int underlined = 0;
        for (const Heading& heading : kHeadings)
            if (heading.underline != 0) ++underlined;
        int underlines = 0;
        for (const QString& line : lines)
            if (IsUnderline(line)) ++underlines;
        QCOMPARE(underlines, underlined);
    }

    void quotedLines_data() {
        QTest::addColumn<QString>("line");
        for (const char* line :
             {"RED    = OFF", "GREEN  = ON", "Toggle ON   = 0.5", "Toggle OFF  = 1",
              "When satisfied, click [ENTER].", "drivers.txt"})
            QTest::newRow(line) << QString::fromLatin1(line);
    }
    void quotedLines() {
        QFETCH(QString, line);
        QVERIFY(THelpFm::HelpLines().contains(line));
    }

    // Each quoted line stands in its own section.
    void quotedLinesInTheirSections_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("section");
        QTest::newRow("red") << "RED    = OFF"
                             << "STATUS INDICATORS";
        QTest::newRow("green") << "GREEN  = ON"
                               << "STATUS INDICATORS";
        QTest::newRow("toggle on") << "Toggle ON   = 0.5"
                                   << "TOGGLE";
        QTest::newRow("toggle off") << "Toggle OFF  = 1"
                                    << "TOGGLE";
        QTest::newRow("enter") << "When satisfied, click [ENTER]."
                               << "DAILY";
        QTest::newRow("drivers") << "drivers.txt"
                                 << "Installation:";
    }
    void quotedLinesInTheirSections() {
        QFETCH(QString, line);
        QFETCH(QString, section);
        const QStringList lines = THelpFm::HelpLines();
        const qsizetype at = lines.indexOf(line);
        QVERIFY(at > 0);
        // The nearest heading above, found by its underline.
        qsizetype heading = at - 1;
        while (heading > 0 && !IsUnderline(lines.at(heading))) --heading;
        QVERIFY(heading > 0);
        QCOMPARE(lines.at(heading - 1), section);
    }

    // The text ends with the DELETE ALL section: one paragraph, nothing after.
    void endsAfterDeleteAll() {
        const QStringList lines = THelpFm::HelpLines();
        const qsizetype at = lines.lastIndexOf(QStringLiteral("DELETE ALL"));
        QVERIFY(at > 0);
        QVERIFY(at + 2 < lines.size());
        for (qsizetype i = at + 2; i < lines.size(); ++i)
            QVERIFY2(!lines.at(i).trimmed().isEmpty() && !IsUnderline(lines.at(i)),
                     qPrintable(lines.at(i)));
        QVERIFY(lines.last().contains(QStringLiteral("all records")));
    }

    void memoHoldsTheTextReadOnly() {
        THelpFm help;
        help.show();
        QCOMPARE(help.Memo1->toPlainText(), THelpFm::HelpLines().join(QLatin1Char('\n')));
        QVERIFY(help.Memo1->isReadOnly());
        help.Memo1->setFocus();
        QTest::keyClicks(help.Memo1->viewport(), QStringLiteral("typed"));
        QTest::keyClick(help.Memo1, Qt::Key_Delete);
        QTest::keyClick(help.Memo1, Qt::Key_Backspace);
        QCOMPARE(help.Memo1->toPlainText(), THelpFm::HelpLines().join(QLatin1Char('\n')));
        // It can be selected.
        QVERIFY(help.Memo1->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QVERIFY(help.Memo1->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    void layout() {
        THelpFm help;
        QCOMPARE(help.windowTitle(), QStringLiteral("TAV4100 Help"));
        QCOMPARE(help.size(), QSize(465, 273));
        QCOMPARE(help.minimumSize(), help.maximumSize());
        QCOMPARE(help.Memo1->geometry(), QRect(0, 0, 465, 233));
        QCOMPARE(help.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(help.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(help.BitBtn1->geometry(), QRect(195, 240, 75, 25));
        QCOMPARE(help.BitBtn1->text(), QStringLiteral("OK"));
        QVERIFY(!help.BitBtn1->icon().isNull());
        // Tab order: the memo, then OK.
        help.show();
        QCOMPARE(help.focusWidget(), help.Memo1);
        QTest::keyClick(help.Memo1, Qt::Key_Tab);
        QCOMPARE(help.focusWidget(), help.BitBtn1);
    }

    // Every line fits the memo's width, so none is broken and the aligned
    // lines stay aligned.
    void linesFitTheMemo() {
        THelpFm help;
        help.show();
        const QFontMetrics metrics(help.Memo1->font());
        const int width = help.Memo1->viewport()->width() -
                          2 * static_cast<int>(help.Memo1->document()->documentMargin());
        for (const QString& line : THelpFm::HelpLines())
            QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
    }

    void okAccepts() {
        THelpFm help;
        help.show();
        QSignalSpy finished(&help, &QDialog::finished);
        QTest::mouseClick(help.BitBtn1, Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(help.result(), int(QDialog::Accepted));
        QVERIFY(help.isHidden());
    }

    // The close box only hides the window; the memo keeps its scroll position.
    void closeBoxHides() {
        THelpFm help;
        help.show();
        QScrollBar* bar = help.Memo1->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum() / 2);
        const int position = bar->value();
        QVERIFY(help.close());
        QVERIFY(help.isHidden());
        QCOMPARE(help.result(), int(QDialog::Rejected));
        help.show();
        QCOMPARE(bar->value(), position);
    }
};

QTEST_MAIN(HelpTest)
#include "HelpTest.moc"
