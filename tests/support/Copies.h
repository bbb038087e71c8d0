#pragma once
// Copies of the window program started as processes.

#include <QByteArray>
#include <QProcess>
#include <memory>
#include <vector>

#include "instance/SingleInstance.h"

namespace tav::test {

// What a second copy says on its error stream.
inline const QByteArray kRefusal = kAlreadyRunningText;

// An upper bound for a copy to start and answer; the tests never wait it out
// unless something is broken.
inline constexpr int kPatienceMs = 30'000;

// Waits until one of `copies` reports the refusal on its error stream, at
// most `patienceMs`; returns its index, or -1 when none did.
int WaitForRefusal(const std::vector<QProcess*>& copies, int patienceMs = kPatienceMs);

// Kills the copies still running, waits for each to end, and lets them all go.
void KillAll(std::vector<std::unique_ptr<QProcess>>& copies);

}  // namespace tav::test
