// The last project's name through the settings file, from one run of the
// window to the next: also a name that the system's ANSI code page cannot
// hold (on Windows under code page 1252, "ódź.kmf", whose "ź" has no place
// there) opens the same project at the next start. Names are shown and
// written with the system's own separators, whichever kind they were given
// with.

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/IOmodFM.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "schedule/TextFile.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/support/Records.h"
#include "tests/schedule/FakeClock.h"
#include "tests/widgets/ScriptedPrompter.h"
#include "widgets/Window.h"

using namespace tav;

class TestProjectName : public QObject {
    Q_OBJECT

private slots:
    void lastProjectOpensAgain_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("plan.kmf");
        QTest::newRow("held by code page 1252") << QStringLiteral("\u00F3.kmf");             // ó
        QTest::newRow("not held by code page 1252") << QStringLiteral("\u00F3d\u017A.kmf");  // ódź
        QTest::newRow("no 8-bit code page holds it")
            << QStringLiteral("\u65E5\u7A0B \u00F3d\u017A.kmf");
    }
    void lastProjectOpensAgain() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString project = dir.filePath(name);
        QVERIFY(!WriteLinesFile(ToPath(project), test::DatedRecord(4)).has_value());
        const SettingsFolders folders{ToPath(dir.path()), ToPath(dir.path()), false};
        auto board = std::make_shared<SimulatedBoard>();
        TPortIO port(MakeSimulatedBackend(board), [](std::chrono::milliseconds) {});
        test::ScriptedPrompter prompter;
        test::FakeClock clock(test::ClockReading(2003, 12, 25, 12));
        {
            TIOmodFM window(port, prompter, clock, Regional{}, folders);
            window.Timer1->stop();
            window.show();
            window.Timer1Timer();  // start-up, no settings file
            window.OpenTheProjectFile(project);
            QCOMPARE(IOmodFMProbe(window).ProjectFileName(), project);
            window.close();  // first phase: relays off
            window.Timer1Timer();
            QVERIFY(!window.isVisible());
        }
        TIOmodFM window(port, prompter, clock, Regional{}, folders);
        window.Timer1->stop();
        window.show();
        window.Timer1Timer();  // start-up from the file the close wrote
        // The same file, named with the system's own separators.
        QCOMPARE(IOmodFMProbe(window).ProjectFileName(), QDir::toNativeSeparators(project));
        QCOMPARE(IOmodFMProbe(window).Document().Records(), test::DatedRecord(4));
        QVERIFY(prompter.shown.empty());
    }

    // Qt's dialogs and the command line give "C:/users/.../mine.kmf" on
    // Windows; the settings file and the messages say "C:\users\...\mine.kmf".
    void namesAreShownAndWrittenWithTheSystemsSeparators() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString project =
            QDir::fromNativeSeparators(dir.filePath(QStringLiteral("mine.kmf")));
        const QString nowhere =
            QDir::fromNativeSeparators(dir.filePath(QStringLiteral("missing/mine.kmf")));
        QVERIFY(!WriteLinesFile(ToPath(project), test::DatedRecord(4)).has_value());
        const SettingsFolders folders{ToPath(dir.path()), ToPath(dir.path()), false};
        auto board = std::make_shared<SimulatedBoard>();
        TPortIO port(MakeSimulatedBackend(board), [](std::chrono::milliseconds) {});
        test::ScriptedPrompter prompter;
        test::FakeClock clock(test::ClockReading(2003, 12, 25, 12));
        {
            TIOmodFM window(port, prompter, clock, Regional{}, folders);
            window.Timer1->stop();
            window.show();
            window.Timer1Timer();  // start-up, no settings file
            window.OpenTheProjectFile(project);
            QCOMPARE(IOmodFMProbe(window).Document().Records(), test::DatedRecord(4));
            // A save the system refuses names the file as the system writes it.
            prompter.fileNames.push_back(nowhere);
            QVERIFY(!window.Save1Click());
            QCOMPARE(prompter.Texts(QStringLiteral("Failure")),
                     QStringList(QStringLiteral("Cannot create file ") +
                                 QDir::toNativeSeparators(nowhere) + QLatin1Char('.')));
            window.close();  // first phase: relays off
            window.Timer1Timer();
            QVERIFY(!window.isVisible());
        }
        QFile settings(dir.filePath(QStringLiteral("k41.dat")));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QCOMPARE(settings.readAll(),
                 "1\r\n" + QDir::toNativeSeparators(project).toUtf8() + "\r\n3\r\nF\r\n");
        settings.close();
        // Read back, the name opens the same file.
        TIOmodFM window(port, prompter, clock, Regional{}, folders);
        window.Timer1->stop();
        window.show();
        window.Timer1Timer();
        QCOMPARE(IOmodFMProbe(window).Document().Records(), test::DatedRecord(4));
    }
};

QTEST_MAIN(TestProjectName)
#include "ProjectNameTest.moc"
