#pragma once
// A request from the system to end the program (SIGTERM, SIGINT, SIGHUP on
// POSIX: a logout, a service stop, Ctrl+C in a terminal) closes the main window
// the ordinary way, so that the relays are switched off and the settings file
// is written as at any close.

class QWidget;

namespace tav {

class TIOmodFM;

// Installs the handlers. A request that comes before there is a window waits
// for it. Called as early as possible.
void CatchTermination();
// From now on a request closes `window`, which must outlive the message loop.
void CloseOnTermination(QWidget& window);
// The end of the user's session as the system announces it to the windows
// (Windows: WM_QUERYENDSESSION, then WM_ENDSESSION): unsaved records are asked
// about where the session lets the program ask, kept in the recovery file
// where it does not, and the whole close is made before the process is ended.
// Elsewhere a logout reaches the program as a termination request.
void FollowSessionEnd(TIOmodFM& window);

}  // namespace tav
