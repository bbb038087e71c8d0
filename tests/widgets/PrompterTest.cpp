// The real file dialogs behind QtPrompter, driven from a timer while they are
// open (Qt's own dialogs on the offscreen platform).

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "widgets/Prompter.h"

using namespace tav;

namespace {

const FileDialogSpec kSpec{QStringLiteral("Save Module Data"),
                           QStringLiteral("4100 Module File (*.kmf);;All Files (*)"),
                           QStringLiteral("kmf"), true};

// As the user types into the dialog's name box.
void TypeName(QFileDialog& dialog, const QString& name) {
    auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(box != nullptr);
    box->setText(name);
}

// As the dialog's Open or Save button does.
void Accept(QFileDialog& dialog) {
    QMetaObject::invokeMethod(&dialog, "accept");
}

// Runs `show` while a timer hands each showing of the dialog, in turn, to the
// next of `steps`; returns what `show` returned and how many showings there were.
std::pair<QString, int> Drive(const std::function<QString()>& show,
                              const std::vector<std::function<void(QFileDialog&)>>& steps) {
    std::size_t next = 0;
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        if (next < steps.size()) {
            steps[next++](*dialog);  // each step ends the showing
        } else {
            dialog->reject();
        }
    });
    driver.start();
    const QString chosen = show();
    return {chosen, static_cast<int>(next)};
}

}  // namespace

class PrompterTest : public QObject {
    Q_OBJECT

private slots:
    void offeredPatternFiltersInsteadOfNamingAFile_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("save") << true;
        QTest::newRow("open") << false;
    }
    void offeredPatternFiltersInsteadOfNamingAFile() {
        QFETCH(bool, save);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir::setCurrent(dir.path());
        const QString target = dir.filePath(QStringLiteral("plan.kmf"));
        QtPrompter prompter;
        QStringList filtersAfterPattern;
        const auto [chosen, showings] = Drive(
            [&] {
                return save ? prompter.SaveFileName(nullptr, kSpec, QStringLiteral("*.kmf"))
                            : prompter.OpenFileName(nullptr, kSpec, QStringLiteral("*.kmf"));
            },
            {[](QFileDialog& dialog) { Accept(dialog); },  // "*.kmf" as offered
             [&](QFileDialog& dialog) {
                 filtersAfterPattern = dialog.nameFilters();
                 TypeName(dialog, target);
                 Accept(dialog);
             }});
        QCOMPARE(showings, 2);
        QCOMPARE(filtersAfterPattern, QStringList{QStringLiteral("*.kmf")});
        QCOMPARE(chosen, target);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("*.kmf"))));
    }

    void dialogStartsInTheGivenFolder_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("save") << true;
        QTest::newRow("open") << false;
    }
    void dialogStartsInTheGivenFolder() {
        QFETCH(bool, save);
        QTemporaryDir current, folder;
        QVERIFY(current.isValid() && folder.isValid());
        const QString previous = QDir::currentPath();
        QDir::setCurrent(current.path());
        FileDialogSpec spec = kSpec;
        spec.folder = folder.path();
        QtPrompter prompter;
        QString shownFolder;
        const auto [chosen, showings] = Drive(
            [&] {
                return save ? prompter.SaveFileName(nullptr, spec, QStringLiteral("*.kmf"))
                            : prompter.OpenFileName(nullptr, spec, QStringLiteral("*.kmf"));
            },
            {[&](QFileDialog& dialog) {
                shownFolder = dialog.directory().absolutePath();
                dialog.reject();
            }});
        QDir::setCurrent(previous);
        QCOMPARE(showings, 1);
        QVERIFY(chosen.isEmpty());
        QCOMPARE(shownFolder, QDir(folder.path()).absolutePath());
    }

    void cancelledDialogGivesNoName() {
        QtPrompter prompter;
        const auto [chosen, showings] =
            Drive([&] { return prompter.OpenFileName(nullptr, kSpec, QString()); }, {});
        QCOMPARE(showings, 0);
        QVERIFY(chosen.isEmpty());
    }
};

QTEST_MAIN(PrompterTest)
#include "PrompterTest.moc"
