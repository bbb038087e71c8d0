#pragma once
// A request from the system to end the program (SIGTERM, SIGINT, SIGHUP on
// POSIX: a logout, a service stop, Ctrl+C in a terminal) closes the main window
// the ordinary way, so that the relays are switched off and the settings file
// is written as at any close.

class QWidget;

namespace tav {

// Installs the handlers. A request that comes before there is a window waits
// for it. Called as early as possible.
void CatchTermination();
// From now on a request closes `window`, which must outlive the message loop.
void CloseOnTermination(QWidget& window);

}  // namespace tav
