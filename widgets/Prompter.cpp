#include "Prompter.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace tav {

QString WithFullStop(const QString& text) {
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

namespace {

QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                 const QString& text, QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton escape) {
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setEscapeButton(escape);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// The name the user chose, or an empty text when the dialog was cancelled. A
// pattern such as the offered "*.kmf" names no file: accepting it filters the
// list by it and keeps the dialog open.
QString ChosenFile(QFileDialog& dialog) {
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        const QString chosen = dialog.selectedFiles().constFirst();
        const QString name = QFileInfo(chosen).fileName();
        if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?'))) return chosen;
        dialog.setNameFilter(name);
        dialog.selectFile(name);
    }
}

}  // namespace

void QtPrompter::Inform(QWidget* parent, const QString& caption, const QString& text) {
    Show(parent, QMessageBox::NoIcon, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtPrompter::Error(QWidget* parent, const QString& text) {
    Show(parent, QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok,
         QMessageBox::Ok);
}

Answer QtPrompter::Confirm(QWidget* parent, const QString& text, bool withCancel) {
    const auto buttons = withCancel ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                                    : QMessageBox::Yes | QMessageBox::No;
    const auto escape = withCancel ? QMessageBox::Cancel : QMessageBox::No;
    switch (Show(parent, QMessageBox::Question, QStringLiteral("Confirm"), text, buttons, escape)) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return withCancel ? Answer::Cancel : Answer::No;
    }
}

void QtPrompter::ReportFailure(QWidget* parent, const QString& text) {
    Show(parent, QMessageBox::Critical, QApplication::applicationDisplayName(), WithFullStop(text),
         QMessageBox::Ok, QMessageBox::Ok);
}

QString ProjectDialogFolder(const QString& projectFile) {
    if (!projectFile.isEmpty()) {
        const QFileInfo project(projectFile);
        if (project.isAbsolute() && project.dir().exists()) return project.absolutePath();
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

QString OfferedFileName(const QString& lastChosen, const QString& folder, const QString& pattern) {
    const QFileInfo last(lastChosen);
    if (lastChosen.isEmpty() || !last.isAbsolute()) return pattern;
    return QDir(last.absolutePath()) == QDir(folder) ? last.fileName() : pattern;
}

QString QtPrompter::OpenFileName(QWidget* parent, const FileDialogSpec& spec,
                                 const QString& initial) {
    QFileDialog dialog(parent, spec.title, spec.folder, spec.filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name of a file that does not exist is accepted.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setDefaultSuffix(spec.defaultSuffix);
    if (!initial.isEmpty()) dialog.selectFile(initial);
    return ChosenFile(dialog);
}

QString QtPrompter::SaveFileName(QWidget* parent, const FileDialogSpec& spec,
                                 const QString& initial) {
    QFileDialog dialog(parent, spec.title, spec.folder, spec.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !spec.confirmOverwrite);
    dialog.setDefaultSuffix(spec.defaultSuffix);
    if (!initial.isEmpty()) dialog.selectFile(initial);
    return ChosenFile(dialog);
}

}  // namespace tav
