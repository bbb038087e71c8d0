#pragma once
// The guard's folder on Linux, /tmp/tav4100-<uid>/: made when missing, and
// used only when it belongs to the user and is closed to everyone else. The
// guard's lock file and the hand-off's socket are kept there.

#include <sys/stat.h>

#include <string>

#include "base/UniqueFd.h"

namespace tav {

std::string LockFolderPath();

// Whether `status` is of something of this user's that no one else may use.
bool ClosedToOthers(const struct stat& status);

// The folder, made when missing, opened without following a symbolic link and
// checked through the descriptor returned; an invalid descriptor, and why in
// `problem`, when it cannot be made or is not the user's own.
UniqueFd OpenLockFolder(std::string& problem);

}  // namespace tav
