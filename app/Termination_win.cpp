#include "app/Termination.h"

namespace tav {

// Windows ends a GUI program by closing its windows (WM_CLOSE, WM_ENDSESSION),
// which already passes the ordinary close check.
void CatchTermination() {}
void CloseOnTermination(QWidget&) {}

}  // namespace tav
