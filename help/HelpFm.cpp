/*
 * Composes the program's help text line by line and shows it in a fixed-size dialog with a
 * read-only memo above an OK button. HelpLines needs no window: it runs one chain of calls on a
 * local builder and returns the collected lines. The constructor joins those lines into the memo
 * once, after setting the memo's font and wrapping, so later showings reuse the same text. The
 * show handler then deals only with the window's position.
 */
#include "help/HelpFm.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "resources/Pictures.h"
#include "widgets/Window.h"

namespace tav {

namespace {

// The memo ends at y = 233 and the button starts at 240, which leaves a gap of 7 pixels; the
// button ends at 265, 8 pixels above the bottom of the 273-pixel client area.
constexpr int kMemoHeight = 233;  // pixels, docked to the top edge
// Centred by hand: 195 pixels on the left, 75 of button and 195 on the right make the client width
// of 465. A change of width needs a new x here.
const QRect kOkButtonPlace(195, 240, 75, 25);

// Builds the text section by section so that every underline matches its
// heading.
class HelpText {
public:
    // Returns the builder itself so that calls chain, and the other adding methods all end up
    // here, so the order of calls is the order of the text. Pass one line at a time: a newline
    // inside the string would make one list entry show as two lines.
    HelpText& Line(const QString& line) {
        lines_ << line;
        return *this;
    }
    // A null string joins like an empty one, so it shows as an empty line.
    HelpText& Blank() { return Line(QString()); }
    HelpText& Heading(const QString& heading, QChar underline) {
        // The underline takes its length from the heading, punctuation included: "Installation:"
        // has 13 characters and gets 13 dashes. The count is in UTF-16 units, which equals the
        // visible characters for the plain ASCII headings used here.
        return Line(heading).Line(QString(heading.size(), underline));
    }
    HelpText& Section(const QString& heading) { return Heading(heading, QLatin1Char('=')); }
    HelpText& SubSection(const QString& heading) { return Heading(heading, QLatin1Char('-')); }
    // Returns the list by value, so the result outlives the local builder in HelpLines.
    QStringList Lines() const { return lines_; }

private:
    QStringList lines_;
};

}  // namespace

QStringList THelpFm::HelpLines() {
    HelpText text;
    // A single expression runs from here to the last line of the text, so both preprocessor
    // branches must leave the chain open, without a semicolon. TAV_DRIVERS_FOLDER has to be a
    // quoted string literal, because it is joined to its neighbours at compile time. The text is
    // one line longer when it is defined: that branch adds two lines, the other one.
    text.Line(QStringLiteral("TAV4100 Parallel Port Relay Driver Kit"))
        .Blank()
        // The licence, as LICENSE and the packages' copyright file state it.
        .Line(QStringLiteral("Free software under the GNU General Public License,"))
        .Line(QStringLiteral("version 3 or later, with NO WARRANTY. See the file"))
        .Line(QStringLiteral("LICENSE, or in a Debian package the file copyright"))
        .Line(QStringLiteral("beside drivers.txt."))
        .Blank()
        .SubSection(QStringLiteral("Installation:"))
        .Line(QStringLiteral("The kit works properly only when the special port"))
        .Line(QStringLiteral("drivers are installed on this system. If you have not"))
        .Line(QStringLiteral("installed them yet, please read the file"))
        .Line(QStringLiteral("drivers.txt"))
#ifdef TAV_DRIVERS_FOLDER
        // Where the installed copy has it.
        .Line(QStringLiteral("in " TAV_DRIVERS_FOLDER " (beside the sources"))
        .Line(QStringLiteral("when the program was built from them)."))
#else
        .Line(QStringLiteral("in the installation directory."))
#endif
        .Blank()
        .Blank()
        .Section(QStringLiteral("Main Screen"))
        .Blank()
        .SubSection(QStringLiteral("Menu Items"))
        .Blank()
        .Line(QStringLiteral("FILE -> Save"))
        .Line(QStringLiteral("Saves a list of relay timer control records."))
        .Blank()
        .Line(QStringLiteral("FILE -> Open"))
        .Line(QStringLiteral("Opens a saved list of relay timer control records."))
        .Blank()
        .Line(QStringLiteral("FILE -> Auto Active"))
        .Line(QStringLiteral("When this item is checked as the program closes,"))
        .Line(QStringLiteral("the ACTIVATE button is pressed by itself at the"))
        .Line(QStringLiteral("next start."))
        .Blank()
        .Line(QStringLiteral("FILE -> Exit"))
        .Line(QStringLiteral("Closes the program."))
        .Blank()
        .Line(QStringLiteral("MODE"))
        .Line(QStringLiteral("Sets one of three operating modes:"))
        .Line(QStringLiteral("Manual - manual control of the relays only."))
        .Line(QStringLiteral("Timer  - timer control of the relays only."))
        .Line(QStringLiteral("Both   - manual and timer control of the relays."))
        .Blank()
        .Line(QStringLiteral("PORT -> Set"))
        .Line(QStringLiteral("Chooses the parallel port of the computer that"))
        .Line(QStringLiteral("drives the relay board."))
        .Blank()
        .Line(QStringLiteral("HELP -> Contents"))
        .Line(QStringLiteral("Opens this window."))
        .Blank()
        .SubSection(QStringLiteral("STATUS INDICATORS"))
        .Line(QStringLiteral("The indicators show the state of the relay drivers:"))
        .Line(QStringLiteral("RED    = OFF"))
        .Line(QStringLiteral("GREEN  = ON"))
        .Blank()
        .SubSection(QStringLiteral("BUTTONS"))
        .Blank()
        .SubSection(QStringLiteral("SET"))
        .Line(QStringLiteral("One button per relay controls that relay on its own."))
        .Line(QStringLiteral("A red light means off, a green light means on."))
        .Blank()
        .SubSection(QStringLiteral("WRITE"))
        .Line(QStringLiteral("Writes the states shown on the SET buttons to the"))
        .Line(QStringLiteral("relays. Works only while the system is active."))
        .Blank()
        .SubSection(QStringLiteral("CLEAR ALL"))
        .Line(QStringLiteral("Switches all relays off. Works only while the"))
        .Line(QStringLiteral("system is active."))
        .Blank()
        .SubSection(QStringLiteral("SET ALL"))
        .Line(QStringLiteral("Switches all relays on. Works only while the"))
        .Line(QStringLiteral("system is active."))
        .Blank()
        .SubSection(QStringLiteral("ACTIVATE"))
        .Line(QStringLiteral("Activates or deactivates the system's timer and"))
        .Line(QStringLiteral("controller."))
        .Blank()
        .SubSection(QStringLiteral("EDIT"))
        .Line(QStringLiteral("Opens the timer record editor. It may stay open and"))
        .Line(QStringLiteral("records may be changed while the timers run, but"))
        .Line(QStringLiteral("the changes take effect only after ACTIVATE has been"))
        .Line(QStringLiteral("switched off and on again."))
        .Blank()
        .Blank()
        .Section(QStringLiteral("EDIT WINDOW"))
        .Line(QStringLiteral("The edit window sets up the timers for the relays."))
        .Line(QStringLiteral("Any number of records may be added, but on a slow PC"))
        .Line(QStringLiteral("too many records may not all be processed in the"))
        .Line(QStringLiteral("time available."))
        .Line(QStringLiteral("The upper half of the window holds the timer details;"))
        .Line(QStringLiteral("the lower half adds new records or changes old ones."))
        .Blank()
        .SubSection(QStringLiteral("ENTERING A RECORD"))
        .Line(QStringLiteral("1. Press [NEW]. The edit boxes are cleared and the"))
        .Line(QStringLiteral("   upper half becomes active."))
        .Line(QStringLiteral("2. Choose a relay number from 1 to 8."))
        .Line(QStringLiteral("3. Enter both the ON and the OFF time."))
        .Line(QStringLiteral("[NOW] fills in the current date and time: into the"))
        .Line(QStringLiteral("ON group if one of its boxes is active, into the OFF"))
        .Line(QStringLiteral("group if one of its boxes is active."))
        .Blank()
        .SubSection(QStringLiteral("TOGGLE"))
        .Line(QStringLiteral("To pulse the relay during its ON time, enter an ON"))
        .Line(QStringLiteral("and an OFF toggle time, with a resolution of a tenth"))
        .Line(QStringLiteral("of a second. For example, to toggle half a second on"))
        .Line(QStringLiteral("and one second off:"))
        .Line(QStringLiteral("Toggle ON   = 0.5"))
        .Line(QStringLiteral("Toggle OFF  = 1"))
        .Blank()
        .SubSection(QStringLiteral("DAILY"))
        .Line(QStringLiteral("Tick any of the day boxes <SMTWTFS> to make the"))
        .Line(QStringLiteral("record work on those days at the times given."))
        .Line(QStringLiteral("When satisfied, click [ENTER]."))
        .Blank()
        .SubSection(QStringLiteral("EDIT"))
        .Line(QStringLiteral("Opens the record shown for changes."))
        .Blank()
        .SubSection(QStringLiteral("DELETE"))
        .Line(QStringLiteral("Deletes the record shown."))
        .Blank()
        .SubSection(QStringLiteral("PREVIOUS - NEXT"))
        .Line(QStringLiteral("Step through the records one by one."))
        .Blank()
        .SubSection(QStringLiteral("DELETE ALL"))
        .Line(QStringLiteral("Deletes all records."));
    return text.Lines();
}

// Both widgets get the dialog as parent, which deletes them with it. Once title-bar hints are
// named, Qt adds none of its defaults, so the system menu and the close box must be listed as
// well; minimise and maximise buttons stay out because they are not.
THelpFm::THelpFm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      Memo1(new QPlainTextEdit(this)),
      BitBtn1(new QPushButton(QIcon(pictures::kOk), QStringLiteral("OK"), this)) {
    setWindowTitle(QStringLiteral("TAV4100 Help"));
    setFixedSize(kClientWidth, kClientHeight);

    // Fixed coordinates do without a layout only because the window's size is fixed too.
    Memo1->setGeometry(0, 0, kClientWidth, kMemoHeight);
    Memo1->setReadOnly(true);
    // Read-only, but the text can still be selected and scrolled with the keys.
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab leaves the memo for the OK button, following the tab order set below.
    Memo1->setTabChangesFocus(true);
    // With the bar always present, the width left for the text does not change with its length.
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wrapping at the memo's width keeps a long line readable although there is no horizontal bar.
    // A wrapped line would still spoil an underline or an aligned column, so the help lines are
    // kept short.
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A fixed-pitch font keeps the underlines as long as their headings on
    // screen, and the aligned "=" of the colour and toggle lines aligned.
    Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Set as plain text, so that "<SMTWTFS>" in the DAILY section appears as written instead of
    // being taken for a tag.
    Memo1->setPlainText(HelpLines().join(QLatin1Char('\n')));

    BitBtn1->setGeometry(kOkButtonPlace);
    // Return then presses OK even while the focus is in the memo, which does not use that key when
    // read-only.
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    setTabOrder(Memo1, BitBtn1);
    // The arrow and page keys scroll the text as soon as the window opens, without a click first.
    Memo1->setFocus();
}

// A spontaneous event comes from the window system, for example when a minimised window is
// restored; the window then stays where the user left it. A showing by the program centres it
// again.
void THelpFm::showEvent(QShowEvent* event) {
    // Centred on the screen, not on the window that opened it.
    if (!event->spontaneous()) CentreOnScreen(*this);
    // Called after the centring because Qt's own handler places a dialog that has not been moved
    // yet by its parent.
    QDialog::showEvent(event);
}

}  // namespace tav
