// The last project's name through the settings file, from one run of the
// window to the next: also a name that the system's ANSI code page cannot
// hold (on Windows under code page 1252, "ódź.kmf", whose "ź" has no place
// there) opens the same project at the next start.

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/IOmodFM.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "schedule/TextFile.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/app/TestRecords.h"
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
        QCOMPARE(IOmodFMProbe(window).ProjectFileName(), project);
        QCOMPARE(IOmodFMProbe(window).Document().Records(), test::DatedRecord(4));
        QVERIFY(prompter.shown.empty());
    }
};

QTEST_MAIN(TestProjectName)
#include "ProjectNameTest.moc"
