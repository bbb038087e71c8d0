#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "instance/SingleInstance.h"

namespace tav {

struct SingleInstance::Handle {
    HANDLE mutex = nullptr;
    ~Handle() {
        if (mutex != nullptr) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    }
};

SingleInstance::SingleInstance(const std::string& name) : handle_(std::make_unique<Handle>()) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    if (mutex == nullptr) return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        alreadyRunning_ = true;
        CloseHandle(mutex);
        return;
    }
    handle_->mutex = mutex;
}

SingleInstance::~SingleInstance() = default;

}  // namespace tav
