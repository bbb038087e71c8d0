#pragma once
// A Prompter for the fault tests: dialogs and questions are answered by a
// ScriptedPrompter, while the error box and the general error report are shown
// as the program shows them (QtPrompter) and read back off the screen: caption,
// icon, text and buttons, exactly what the user would see. Each box is closed
// with OK as soon as it is up.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <vector>

#include "tests/widgets/ScriptedPrompter.h"
#include "widgets/Prompter.h"

namespace tav::test {

class BoxReadingPrompter final : public Prompter {
public:
    struct Box {
        QString caption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString text;
        QMessageBox::StandardButtons buttons;
    };

    ScriptedPrompter scripted;
    std::vector<Box> boxes;

    void Inform(QWidget* parent, const QString& caption, const QString& text) override {
        scripted.Inform(parent, caption, text);
    }
    void Error(QWidget* parent, const QString& text) override {
        scripted.Error(parent, text);
        ReadWhileShown([&] { real_.Error(parent, text); });
    }
    Answer Confirm(QWidget* parent, const QString& text, bool withCancel) override {
        return scripted.Confirm(parent, text, withCancel);
    }
    void ReportFailure(QWidget* parent, const QString& text) override {
        scripted.ReportFailure(parent, text);
        ReadWhileShown([&] { real_.ReportFailure(parent, text); });
    }
    QString OpenFileName(QWidget* parent, const FileDialogSpec& spec,
                         const QString& initial) override {
        return scripted.OpenFileName(parent, spec, initial);
    }
    QString SaveFileName(QWidget* parent, const FileDialogSpec& spec,
                         const QString& initial) override {
        return scripted.SaveFileName(parent, spec, initial);
    }

private:
    // Runs `show` (which opens a modal box and returns once it is closed) while
    // a zero timer waits in the box's own event loop for it to come up.
    template <typename Show>
    void ReadWhileShown(Show show) {
        QTimer reader;
        reader.setInterval(0);
        QObject::connect(&reader, &QTimer::timeout, [this, &reader] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            reader.stop();
            boxes.push_back({box->windowTitle(), box->icon(), box->text(), box->standardButtons()});
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
        });
        reader.start();
        show();
        reader.stop();
    }

    QtPrompter real_;
};

}  // namespace tav::test
