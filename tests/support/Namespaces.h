#pragma once
// Copies of a program started beside others in namespaces of their own, so
// that the guard of one copy per user sees only the copies a test starts; and
// a test process taken into namespaces of its own.

#include <string>
#include <vector>

namespace tav::test {

// Whether copies can be given namespaces of their own: root, and unshare
// works here.
bool CanUseNamespaces();

// This process (its calling thread, best before it starts others) taken into
// namespaces of its own. Each returns an empty text, or what failed and why.

// A mount namespace of its own, its mounts made private: none made here
// shows in the namespace it came from.
std::string EnterOwnMountNamespace();
// A network namespace of its own: no network but its own loopback, down.
std::string EnterOwnNetwork();

// The loopback of this network namespace brought up.
std::string BringUpLoopback();
// The guard's lock folder of this user: /tmp/tav4100-<uid>.
std::string LockFolder();

// The words that start a program in a mount namespace of its own (and a
// network namespace when `network`) with an empty folder of the user's own in
// place of the guard's lock folder; `prepare`, shell commands run there first.
// The program and its arguments follow the words.
std::vector<std::string> InOwnNamespaces(bool network, const std::string& prepare = {});

// This process's environment without what would lead a copy to the
// machine's own runtime folder, board or service manager: XDG_RUNTIME_DIR,
// the TAV4100_ variables, NOTIFY_SOCKET, JOURNAL_STREAM and WATCHDOG_*. The
// copy's own entries follow it.
std::vector<std::string> EnvironmentOfItsOwn();

}  // namespace tav::test
