#pragma once
// A Prompter for window tests: it records every box and dialog it is asked to
// show and answers from queues the test fills beforehand.

#include <QString>
#include <QStringList>
#include <deque>

#include "widgets/Prompter.h"

namespace tav::test {

class ScriptedPrompter final : public Prompter {
public:
    struct Shown {
        QString kind;  // "Inform", "Error", "Confirm", "Failure", "Open", "Save"
        QString caption;
        QString text;
        QString folder = {};  // for Open and Save: the folder the dialog starts in
    };

    std::deque<Answer> answers;     // for Confirm; No when empty
    std::deque<QString> fileNames;  // for Open and Save; cancelled when empty
    std::vector<Shown> shown;

    void Inform(QWidget*, const QString& caption, const QString& text) override {
        shown.push_back({QStringLiteral("Inform"), caption, text});
    }
    void Error(QWidget*, const QString& text) override {
        shown.push_back({QStringLiteral("Error"), QStringLiteral("Error"), text});
    }
    Answer Confirm(QWidget*, const QString& text, bool) override {
        shown.push_back({QStringLiteral("Confirm"), QStringLiteral("Confirm"), text});
        return Take(answers, Answer::No);
    }
    void ReportFailure(QWidget*, const QString& text) override {
        shown.push_back({QStringLiteral("Failure"), QString(), WithFullStop(text)});
    }
    QString OpenFileName(QWidget*, const FileDialogSpec& spec, const QString&) override {
        shown.push_back({QStringLiteral("Open"), spec.title, QString(), spec.folder});
        return Take(fileNames, QString());
    }
    QString SaveFileName(QWidget*, const FileDialogSpec& spec, const QString&) override {
        shown.push_back({QStringLiteral("Save"), spec.title, QString(), spec.folder});
        return Take(fileNames, QString());
    }

    // The texts shown, in order, for one kind.
    QStringList Texts(const QString& kind) const {
        QStringList texts;
        for (const auto& s : shown)
            if (s.kind == kind) texts << s.text;
        return texts;
    }

private:
    template <typename T>
    static T Take(std::deque<T>& queue, T fallback) {
        if (queue.empty()) return fallback;
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};

}  // namespace tav::test
