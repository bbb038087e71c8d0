#pragma once
// The single-instance guard: a system-wide name that only one running copy of
// the program can hold. On Windows a named mutex; on Linux a lock on a file
// that the system drops when the process ends in any way, so a crashed copy
// never blocks the next start.

#include <memory>
#include <string>

namespace tav {

inline constexpr char kInstanceName[] = " 4100 ";

class SingleInstance {
public:
    // Tries to take `name`. A guard that cannot be set up at all (no place for
    // the lock) lets the program run rather than keeping it from starting.
    explicit SingleInstance(const std::string& name);
    ~SingleInstance();  // releases the name
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when another running copy holds the name.
    bool AlreadyRunning() const { return alreadyRunning_; }

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    bool alreadyRunning_ = false;
};

}  // namespace tav
