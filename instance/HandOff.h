#pragma once
// The hand-off of a project from a later copy of the program to the copy that
// holds the single-instance guard: the later copy, started with a project
// file (a double-click on it), sends the file's absolute path and waits for
// the running copy's answer; the running copy takes it and loads it.
//
// Only copies of the same user reach each other:
//  - on Linux a unix socket "<name>.handoff" in the guard's lock folder
//    /tmp/tav4100-<uid>/, which belongs to the user and is closed to everyone
//    else; both sides also ask the system who the other one is (the peer
//    credentials) and talk only to this very user;
//  - on Windows a named pipe "\\.\pipe\tav4100-<name>-<SID>", named with the
//    user's security identifier, whose access list admits that user alone; it
//    is made as the first instance of its name (a pipe that someone else made
//    first is not taken over), and the later copy checks that the pipe's
//    server runs as the same user before it sends anything.
//
// What passes: the later copy sends the path's length (4 bytes, little
// endian) and the path in UTF-8; the running copy answers "+" when it took the
// project, or "-" and the reason why not, and closes. Plain C++.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tav {

// A path longer than this is not taken.
inline constexpr std::size_t kHandOffPathLimit = 32 * 1024;

// The running copy's end. It is made once the guard is held; it waits for
// later copies without a thread of its own: the window's event loop watches
// WaitHandle() and calls Take() when it is ready.
class HandOffPoint {
public:
    explicit HandOffPoint(const std::string& name);
    ~HandOffPoint();
    HandOffPoint(const HandOffPoint&) = delete;
    HandOffPoint& operator=(const HandOffPoint&) = delete;

    // Whether later copies can reach this one; when not, why (Problem()).
    bool Open() const { return open_; }
    const std::string& Problem() const { return problem_; }

    // On Linux a descriptor that becomes readable when a later copy is there;
    // on Windows an event handle that is then signalled.
    std::intptr_t WaitHandle() const;

    // The path sent by the later copy that is there, read within `patience`;
    // nothing when none is there, when it is not this user's, or when it sent
    // no whole path in time (it is then let go). A path taken must be answered
    // with Answer() before the next Take().
    std::optional<std::string> Take(std::chrono::milliseconds patience);
    // Tells the later copy of the last Take() whether its project was taken;
    // `reason` says why not.
    void Answer(bool taken, const std::string& reason = {});

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    bool open_ = false;
    std::string problem_;
};

// What a later copy learns of its hand-off.
struct HandOverResult {
    bool taken = false;
    std::string problem;  // why the project was not taken; empty when it was
};

// Hands `path` (absolute, UTF-8) to the running copy that holds the guard
// `name`, and waits for its answer. A running copy makes its end right after
// it took the guard; `reach` bounds the wait for it to be there (a copy
// starting that very moment), `answer` the wait for its answer once reached.
HandOverResult HandOver(const std::string& name, const std::string& path,
                        std::chrono::milliseconds reach, std::chrono::milliseconds answer);

}  // namespace tav
