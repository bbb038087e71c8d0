// The main window at the end of the user's session: a logoff or a shutdown
// tells the program first (it may ask, or refuse), then ends it, and the
// process may be gone at any moment after it has been told, a question still
// on the screen. So before anything is asked the relays go off and what the
// session must not lose is on the disk: the unsaved records in the recovery
// file, the settings in the settings file. The question then only decides
// whether the project file is saved too. The close that follows is made at
// once and asks nothing.

#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <system_error>

#include "app/IOmodFM.h"
#include "schedule/TextFile.h"
#include "widgets/Window.h"

namespace tav {

namespace {

constexpr char kRecoveryFileName[] = "k41-unsaved.kmf";
const QString kRecoveredQuestion = QStringLiteral(
    "Time values that were not saved when the last session ended have been kept.\n\n"
    "Restore them?");

}  // namespace

std::filesystem::path TIOmodFM::RecoveryFile() const {
    return folders_.atClose / kRecoveryFileName;
}

namespace {

// Keeps `records` in `file`; false when they could not be kept (said on the
// error stream: the session may leave no time for a box).
bool KeepRecords(const std::filesystem::path& file, const RecordList& records) {
    if (const auto error = WriteLinesFile(file, records)) {
        std::fprintf(stderr, "TAV4100: the unsaved records could not be kept: %s\n",
                     error->c_str());
        std::fflush(stderr);
        return false;
    }
    return true;
}

}  // namespace

bool TIOmodFM::QueryEndSession(bool mayAsk) {
    sessionChangeCount_ = 0;
    recoveryWritten_ = false;
    // No tick from here on: it would switch relays again, or ask the close
    // question a second time.
    Timer1->stop();
    // The first phase of the close: relays off. A close under way has done it.
    control_.BeginClose();
    if (document_.Unsaved()) {
        recoveryWritten_ = KeepRecords(RecoveryFile(), document_.Records());
        // A session that cannot be asked about them must not end before they
        // are kept.
        if (!recoveryWritten_ && !mayAsk) {
            ResumeAfterRefusedClose();
            return false;
        }
    }
    // Before the start-up sequence the settings of the file are not in effect
    // yet; writing them would put the defaults over the user's.
    if (!control_.FirstTick()) WriteSettingsFile();
    if (document_.Unsaved() && mayAsk) {
        const std::filesystem::path projectBefore = document_.FileName();
        if (!SettleUnsavedRecords()) {
            // "Cancel", or a save that did not happen: the session goes on.
            EndSessionCancelled();
            return false;
        }
        // Saved, or given up with "No": nothing is kept for the next start.
        std::error_code ignored;
        if (recoveryWritten_) std::filesystem::remove(RecoveryFile(), ignored);
        recoveryWritten_ = false;
        // Saved under another name: the settings name it.
        if (!control_.FirstTick() && document_.FileName() != projectBefore) WriteSettingsFile();
    }
    // Settled: the close that ends the session asks nothing. A "No" or a
    // recovery file leaves the records unsaved, should the end not come.
    sessionChangeCount_ = document_.ChangeCount();
    document_.SetChangeCount(0);
    return true;
}

void TIOmodFM::EndSessionCancelled() {
    if (recoveryWritten_) {
        std::error_code ignored;
        std::filesystem::remove(RecoveryFile(), ignored);
    }
    if (!document_.Unsaved()) document_.SetChangeCount(sessionChangeCount_);
    sessionChangeCount_ = 0;
    recoveryWritten_ = false;
    // The relays get the output byte again and the ticks go on.
    ResumeAfterRefusedClose();
}

void TIOmodFM::EndSession() {
    // Records that no question settled (the end was not asked first) are kept,
    // not asked about.
    if (document_.Unsaved()) {
        KeepRecords(RecoveryFile(), document_.Records());
        document_.SetChangeCount(0);
    }
    // Both phases of the close now: the first switches the relays off, the
    // second writes the settings file and closes the driver.
    if (!close()) close();
}

void TIOmodFM::OfferRecoveredRecords() {
    const std::filesystem::path file = RecoveryFile();
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return;
    if (auto lines = ReadProjectFile(file)) {
        if (prompter_.Confirm(this, kRecoveredQuestion, false) == Answer::Yes) {
            document_.SetRecords(std::move(*lines));
            // Still not saved: the close asks about them.
            document_.SetChangeCount(1);
        }
    }
    // Offered once.
    std::filesystem::remove(file, error);
}

}  // namespace tav
