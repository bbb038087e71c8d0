// The main window at the end of the user's session: a logoff or a shutdown
// tells the program first (it may ask, or refuse), then ends it, and the
// process may be gone at any moment after it has been told. Unsaved records
// are settled while the program may still ask; the close that follows is made
// at once and asks nothing.

#include <QFileInfo>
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

bool TIOmodFM::QueryEndSession(bool mayAsk) {
    sessionChangeCount_ = 0;
    recoveryWritten_ = false;
    if (!document_.Unsaved()) return true;
    if (mayAsk) {
        if (!SettleUnsavedRecords()) return false;
    } else {
        // Kept where the next start finds them; a session that cannot be
        // asked about them must not end before they are.
        if (const auto error = WriteLinesFile(RecoveryFile(), document_.Records())) {
            std::fprintf(stderr, "TAV4100: the unsaved records could not be kept: %s\n",
                         error->c_str());
            std::fflush(stderr);
            return false;
        }
        recoveryWritten_ = true;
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
}

void TIOmodFM::EndSession() {
    // Records that no question settled (the end was not asked first) are kept,
    // not asked about.
    if (document_.Unsaved()) {
        if (const auto error = WriteLinesFile(RecoveryFile(), document_.Records())) {
            std::fprintf(stderr, "TAV4100: the unsaved records could not be kept: %s\n",
                         error->c_str());
            std::fflush(stderr);
        }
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
