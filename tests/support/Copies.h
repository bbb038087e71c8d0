#pragma once
// Copies of the window program started as processes.

#include <QByteArray>
#include <QProcess>
#include <vector>

#include "instance/SingleInstance.h"

namespace tav::test {

// What a second copy says on its error stream.
inline const QByteArray kRefusal = kAlreadyRunningText;

// Waits until one of `copies` reports the refusal on its error stream, at
// most `patienceMs`; returns its index, or -1 when none did.
int WaitForRefusal(const std::vector<QProcess*>& copies, int patienceMs);

}  // namespace tav::test
