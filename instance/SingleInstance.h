#pragma once
// The single-instance guard: a name that only one running copy of the program
// can hold per user and machine, whatever the environment variables say. On
// Windows a named mutex. On Linux two holds taken together, both dropped by the
// system when the process ends in any way, so a crashed copy never blocks the
// next start:
//  - an abstract unix socket named after the name and the real user id: no
//    file or folder takes part, so it is the same for every copy of the user
//    whatever its runtime folder, home or private /tmp;
//  - a lock on a file in /tmp/tav4100-<uid>/, a folder that must belong to the
//    user and be closed to everyone else: it covers copies that do not share a
//    network namespace, and a socket name that another user has taken first.
// Another copy of the same user holding either of the two means the program is
// already running. A socket name counts as held by such a copy only when the
// system names the listener as this very user (the peer credentials of a
// connection made to it); a name that cannot be asked (its queue full, nothing
// listening) or that someone else holds, and a lock folder that is not the
// user's own, are reported in Problem() and keep no one from starting. Plain
// C++: the window and the runner without a display both take it.

#include <memory>
#include <string>

namespace tav {

inline constexpr char kInstanceName[] = " 4100 ";
// What a second copy says before it ends, in the window and on the error
// stream.
inline constexpr char kAlreadyRunningText[] = " 4100  is already running.";

class SingleInstance {
public:
    // Tries to take `name`. A guard that cannot be set up at all (neither hold
    // can be taken) lets the program run rather than keeping it from starting.
    explicit SingleInstance(const std::string& name);
    ~SingleInstance();  // releases the name
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when another running copy holds the name.
    bool AlreadyRunning() const { return alreadyRunning_; }
    // Why one of the holds could not be taken (a lock place that someone else
    // owns, a socket name held by another user or by a process that cannot be
    // asked who it is), for the window and the log; empty when all is well or
    // when the name is held by another copy.
    const std::string& Problem() const { return problem_; }

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    bool alreadyRunning_ = false;
    std::string problem_;
};

}  // namespace tav
