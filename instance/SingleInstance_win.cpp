#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "base/WindowsError.h"
#include "instance/SingleInstance.h"

namespace tav {

namespace {

// The machine's own namespace, seen from every session: the service of
// tav4100-run runs in session 0, the window in the user's, and both drive
// the same port.
constexpr char kGlobalPrefix[] = "Global\\";

}  // namespace

struct SingleInstance::Handle {
    HANDLE session = nullptr;
    HANDLE machine = nullptr;
    ~Handle() {
        for (HANDLE mutex : {machine, session}) {
            if (mutex == nullptr) continue;
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    }
};

// Takes the mutex `name` into `held`: false when another copy holds it (it
// exists already, or it is another account's, which this one may not open);
// true when taken, or with the reason in `problem` when it cannot be made at
// all.
namespace {
bool Take(const std::string& name, HANDLE& held, std::string& problem) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    const DWORD error = GetLastError();
    if (mutex == nullptr) {
        if (error == ERROR_ACCESS_DENIED) return false;
        problem = "the mutex " + name + " cannot be made: " + WindowsErrorText(error);
        return true;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    held = mutex;
    return true;
}
}  // namespace

SingleInstance::SingleInstance(const std::string& name) : handle_(std::make_unique<Handle>()) {
    // The session's name, as every copy has taken it, and the machine's.
    std::string sessionProblem;
    std::string machineProblem;
    if (!Take(name, handle_->session, sessionProblem) ||
        !Take(kGlobalPrefix + name, handle_->machine, machineProblem)) {
        alreadyRunning_ = true;
        handle_ = std::make_unique<Handle>();
        return;
    }
    // A guard that cannot be set up at all lets the program run, and says so.
    problem_ = !sessionProblem.empty() ? sessionProblem : machineProblem;
}

SingleInstance::~SingleInstance() = default;

}  // namespace tav
