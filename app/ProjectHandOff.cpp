#include "app/ProjectHandOff.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "app/IOmodFM.h"

#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

namespace tav {

ProjectHandOff::ProjectHandOff(TIOmodFM& window, std::unique_ptr<HandOffPoint> point)
    : window_(window), point_(std::move(point)) {
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryInterval);
    connect(&retry_, &QTimer::timeout, this, &ProjectHandOff::LoadWaitingProjects);
    if (!point_->Open()) return;
    // Copies that came before the window existed are in the queue already.
    QTimer::singleShot(0, this, &ProjectHandOff::TakeWaitingCopies);
#ifdef Q_OS_WIN
    auto notifier =
        std::make_unique<QWinEventNotifier>(reinterpret_cast<Qt::HANDLE>(point_->WaitHandle()));
    connect(notifier.get(), &QWinEventNotifier::activated, this,
            &ProjectHandOff::TakeWaitingCopies);
#else
    auto notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(point_->WaitHandle()),
                                                      QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &ProjectHandOff::TakeWaitingCopies);
#endif
    notifier_ = std::move(notifier);
}

ProjectHandOff::~ProjectHandOff() = default;

void ProjectHandOff::TakeWaitingCopies() {
    while (const auto path = point_->Take(kReadPatience)) {
        const QString file = QString::fromUtf8(path->data(), static_cast<qsizetype>(path->size()));
        if (window_.ClosingDown()) {
            point_->Answer(false, "the running copy is closing");
        } else if (!QDir::isAbsolutePath(file)) {
            point_->Answer(false, "the project's path " + *path + " is not absolute");
        } else {
            point_->Answer(true);
            waiting_ << file;
        }
    }
    // Loaded at once where the window can: before anything else (a close
    // asked for meanwhile) comes through the event loop.
    if (!waiting_.isEmpty() && !retry_.isActive()) LoadWaitingProjects();
}

void ProjectHandOff::LoadWaitingProjects() {
    if (waiting_.isEmpty()) return;
    // The load asks its question and opens the file as Load does: not in the
    // middle of the start-up sequence, a dialog or the record editor, and not
    // while a close is under way (if it is refused, the project comes then).
    if (!window_.StartedUp() || window_.ClosingDown() ||
        QApplication::activeModalWidget() != nullptr) {
        retry_.start(kRetryInterval);
        return;
    }
    const QString file = waiting_.takeFirst();
    window_.OpenHandedProject(file);
    if (!waiting_.isEmpty()) retry_.start(0);
}

}  // namespace tav
