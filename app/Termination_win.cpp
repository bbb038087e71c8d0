#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>
#include <QWidget>
#include <atomic>

#include "app/IOmodFM.h"
#include "app/Termination.h"

namespace tav {

namespace {

// Windows asks a GUI program to end with WM_CLOSE: to its windows, which Qt
// turns into an ordinary close, and to its main thread (a message with no
// window; QProcess::terminate and taskkill without /F send both). A program whose windows are not
// native ones (the offscreen platform) gets only the latter. A console that
// the program is attached to sends Ctrl+C, Ctrl+Break, its close, a logoff or
// a shutdown instead; those arrive on a thread of their own and are passed to
// the main thread as the same thread message.
DWORD mainThread = 0;
std::atomic<bool> requested{false};
HANDLE closed = nullptr;  // set once the window has closed after a request
QPointer<QWidget> target;

// The end of the session. Windows sends WM_QUERYENDSESSION to every top-level
// window (Qt answers it through its session manager, whose commitDataRequest
// lets the program ask or refuse), then WM_ENDSESSION: with TRUE the process
// may be ended as soon as the message has been answered, so the whole close is
// made while it is handled; with FALSE the session goes on. Both come once per
// window; the first counts.
QPointer<TIOmodFM> sessionWindow;
bool criticalEnd = false;  // ENDSESSION_CRITICAL: the system will not wait for a question
bool sessionAsked = false;
bool sessionEnded = false;

void CloseTarget() {
    if (target && target->isVisible()) target->close();
    if (closed != nullptr) SetEvent(closed);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    requested = true;
    PostThreadMessageW(mainThread, WM_CLOSE, 0, 0);
    // For a console close, a logoff or a shutdown the system ends the process
    // as soon as the handler returns: wait for the orderly close (the system
    // gives a handler a few seconds).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        if (closed != nullptr) WaitForSingleObject(closed, 5000);
    }
    return TRUE;
}

void FollowSessionMessage(const MSG& msg) {
    if (msg.message == WM_QUERYENDSESSION) {
        criticalEnd = (static_cast<DWORD>(msg.lParam) & ENDSESSION_CRITICAL) != 0;
        return;
    }
    if (msg.message != WM_ENDSESSION || !sessionWindow) return;
    if (msg.wParam != FALSE) {
        if (sessionEnded) return;
        sessionEnded = true;
        sessionWindow->EndSession();
    } else if (sessionAsked) {
        sessionAsked = false;
        sessionWindow->EndSessionCancelled();
    }
}

class ThreadCloseFilter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG") {
            return false;
        }
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->hwnd != nullptr) {
            FollowSessionMessage(*msg);
            return false;  // Qt's own handling follows
        }
        if (msg->message != WM_CLOSE) return false;
        requested = true;
        // Closed from the loop, not from inside the dispatcher's filter.
        QTimer::singleShot(0, qApp, CloseTarget);
        return true;
    }
};

}  // namespace

void CatchTermination() {
    if (mainThread != 0) return;
    mainThread = GetCurrentThreadId();
    closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void CloseOnTermination(QWidget& window) {
    CatchTermination();
    target = &window;
    static ThreadCloseFilter filter;
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    // A request that came before the window did.
    if (requested) QTimer::singleShot(0, qApp, CloseTarget);
}

void FollowSessionEnd(TIOmodFM& window) {
    sessionWindow = &window;
    QObject::connect(
        qApp, &QGuiApplication::commitDataRequest, &window,
        [](QSessionManager& manager) {
            if (!sessionWindow) return;
            sessionAsked = true;
            // Asking lifts Qt's block on input during the query.
            const bool mayAsk = !criticalEnd && manager.allowsInteraction();
            if (!sessionWindow->QueryEndSession(mayAsk)) manager.cancel();
        },
        Qt::DirectConnection);
}

}  // namespace tav
