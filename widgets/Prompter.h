#pragma once
// Message boxes and file dialogs, behind one small interface so that windows
// can be driven by tests that answer them.

#include <QString>

class QWidget;

namespace tav {

enum class Answer { Yes, No, Cancel };

struct FileDialogSpec {
    QString title;          // "Load Module Data"
    QString filter;         // "4100 Module Files  (*.kmf);;All Files (*)"
    QString defaultSuffix;  // "kmf"
    bool confirmOverwrite = false;
    // The folder the dialog starts in; empty: the process's current directory.
    QString folder = {};
};

// The folder a project file dialog starts in: the current project's
// (`projectFile`, a full path or empty), or else the user's documents folder,
// or else the home folder. Never the process's current directory, which for a
// program started from its menu entry is the program's own folder.
QString ProjectDialogFolder(const QString& projectFile);
// The name a file dialog starting in `folder` offers: the name last chosen in
// it when that file lies in `folder`, else `pattern` ("*.kmf"), so that an
// accepted offer never names a file in another folder.
QString OfferedFileName(const QString& lastChosen, const QString& folder, const QString& pattern);

class Prompter {
public:
    virtual ~Prompter() = default;
    // A plain box with no icon and one OK button.
    virtual void Inform(QWidget* parent, const QString& caption, const QString& text) = 0;
    // Error box: caption "Error", error icon, OK button.
    virtual void Error(QWidget* parent, const QString& text) = 0;
    // Confirmation box: caption "Confirm", question icon, "&Yes" and "&No", and
    // "Cancel" when `withCancel`. Closing the box answers Cancel (No without it).
    virtual Answer Confirm(QWidget* parent, const QString& text, bool withCancel) = 0;
    // The general error report: the application title as caption, error icon,
    // OK; `text` gets a full stop unless it ends with one.
    virtual void ReportFailure(QWidget* parent, const QString& text) = 0;
    // The standard file dialogs; an empty text when cancelled.
    virtual QString OpenFileName(QWidget* parent, const FileDialogSpec& spec,
                                 const QString& initial) = 0;
    virtual QString SaveFileName(QWidget* parent, const FileDialogSpec& spec,
                                 const QString& initial) = 0;
};

// `text` with a full stop added unless it already ends with one.
QString WithFullStop(const QString& text);

// The real boxes and dialogs, on QMessageBox and QFileDialog.
class QtPrompter final : public Prompter {
public:
    void Inform(QWidget* parent, const QString& caption, const QString& text) override;
    void Error(QWidget* parent, const QString& text) override;
    Answer Confirm(QWidget* parent, const QString& text, bool withCancel) override;
    void ReportFailure(QWidget* parent, const QString& text) override;
    QString OpenFileName(QWidget* parent, const FileDialogSpec& spec,
                         const QString& initial) override;
    QString SaveFileName(QWidget* parent, const FileDialogSpec& spec,
                         const QString& initial) override;
};

}  // namespace tav
