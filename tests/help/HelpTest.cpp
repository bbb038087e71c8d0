// The help window as a user sees it: the text its one text area shows
// (headings in order, underlines, quoted lines, the end), read only, the
// window's sizes and its OK button, and how it closes.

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

// The window's one text area and its one button, found as a user finds them.
QPlainTextEdit* TextArea(THelpFm& help) {
    const QList<QPlainTextEdit*> areas = help.findChildren<QPlainTextEdit*>();
    return areas.size() == 1 ? areas.first() : nullptr;
}
QPushButton* OkButton(THelpFm& help) {
    for (QPushButton* button : help.findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("OK")) return button;
    }
    return nullptr;
}

// The lines the window shows.
QStringList ShownLines() {
    THelpFm help;
    help.show();
    QPlainTextEdit* area = TextArea(help);
    return area != nullptr ? area->toPlainText().split(QLatin1Char('\n')) : QStringList();
}

}  // namespace

class HelpTest : public QObject {
    Q_OBJECT

private slots:
    void headingsInOrderWithTheirUnderlines() {
        const QStringList lines = ShownLines();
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
        const QStringList lines = ShownLines();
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
        QVERIFY(ShownLines().contains(line));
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
        const QStringList lines = ShownLines();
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
        const QStringList lines = ShownLines();
        const qsizetype at = lines.lastIndexOf(QStringLiteral("DELETE ALL"));
        QVERIFY(at > 0);
        QVERIFY(at + 2 < lines.size());
        for (qsizetype i = at + 2; i < lines.size(); ++i)
            QVERIFY2(!lines.at(i).trimmed().isEmpty() && !IsUnderline(lines.at(i)),
                     qPrintable(lines.at(i)));
        QVERIFY(lines.last().contains(QStringLiteral("all records")));
    }

    // The text cannot be changed by typing, but can be selected.
    void memoHoldsTheTextReadOnly() {
        THelpFm help;
        help.show();
        QPlainTextEdit* area = TextArea(help);
        QVERIFY(area != nullptr);
        const QString shown = area->toPlainText();
        QVERIFY(shown.startsWith(QStringLiteral("TAV4100 Parallel Port Relay Driver Kit\n")));
        area->setFocus();
        QTest::keyClicks(area->viewport(), QStringLiteral("typed"));
        QTest::keyClick(area, Qt::Key_Return);
        QTest::keyClick(area, Qt::Key_Delete);
        QTest::keyClick(area, Qt::Key_Backspace);
        QTest::keyClick(area, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(area->toPlainText(), shown);
        // It can be selected, with the keyboard and the mouse.
        QTest::keyClick(area, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(area->textCursor().selectedText().size(), shown.size());
        QVERIFY(area->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    // The sizes and places of the window and its two controls, in pixels.
    void layout() {
        THelpFm help;
        QCOMPARE(help.windowTitle(), QStringLiteral("TAV4100 Help"));
        QCOMPARE(help.size(), QSize(465, 273));
        QCOMPARE(help.minimumSize(), help.maximumSize());
        QPlainTextEdit* area = TextArea(help);
        QPushButton* ok = OkButton(help);
        QVERIFY(area != nullptr);
        QVERIFY(ok != nullptr);
        QCOMPARE(area->geometry(), QRect(0, 0, 465, 233));
        QCOMPARE(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(ok->geometry(), QRect(195, 240, 75, 25));
        QVERIFY(!ok->icon().isNull());
        // Tab order: the text, then OK.
        help.show();
        QCOMPARE(help.focusWidget(), area);
        QTest::keyClick(area, Qt::Key_Tab);
        QCOMPARE(help.focusWidget(), ok);
    }

    // Every line fits the memo's width, so none is broken and the aligned
    // lines stay aligned.
    void linesFitTheMemo() {
        THelpFm help;
        help.show();
        QPlainTextEdit* area = TextArea(help);
        QVERIFY(area != nullptr);
        const QFontMetrics metrics(area->font());
        const int width =
            area->viewport()->width() - 2 * static_cast<int>(area->document()->documentMargin());
        for (const QString& line : area->toPlainText().split(QLatin1Char('\n')))
            QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
    }

    void okAccepts() {
        THelpFm help;
        help.show();
        QSignalSpy finished(&help, &QDialog::finished);
        QPushButton* ok = OkButton(help);
        QVERIFY(ok != nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(help.result(), int(QDialog::Accepted));
        QVERIFY(help.isHidden());
    }

    // The close box only hides the window; the memo keeps its scroll position.
    void closeBoxHides() {
        THelpFm help;
        help.show();
        QPlainTextEdit* area = TextArea(help);
        QVERIFY(area != nullptr);
        QScrollBar* bar = area->verticalScrollBar();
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
