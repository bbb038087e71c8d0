#pragma once
// The running copy's side of the hand-off (instance/HandOff.h): a later copy
// started with a project file hands the file over, this copy answers at once
// whether it took it, and then loads it in the main window
// (TIOmodFM::OpenHandedProject) as soon as the window can: once the start-up
// sequence has run and while no modal window (a dialog, a message box, the
// record editor) is open. A copy that is closing takes nothing.

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>

#include "instance/HandOff.h"

namespace tav {

class TIOmodFM;

class ProjectHandOff : public QObject {
    Q_OBJECT

public:
    // `point` is made as soon as the guard is held, before the application and
    // the window: a later copy started meanwhile waits in its queue.
    ProjectHandOff(TIOmodFM& window, std::unique_ptr<HandOffPoint> point);
    ~ProjectHandOff() override;

    bool Open() const { return point_->Open(); }
    const std::string& Problem() const { return point_->Problem(); }

    // How long a later copy is given to send its path once it is there.
    inline static constexpr std::chrono::milliseconds kReadPatience{2000};
    // How often a project that waits for the window is tried again.
    inline static constexpr std::chrono::milliseconds kRetryInterval{100};

private:
    void TakeWaitingCopies();
    void LoadWaitingProjects();

    TIOmodFM& window_;
    std::unique_ptr<HandOffPoint> point_;
    std::unique_ptr<QObject> notifier_;
    QStringList waiting_;
    QTimer retry_;
};

}  // namespace tav
