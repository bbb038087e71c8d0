#pragma once
// Makes file system faults that hold for root too, for the fault tests: a
// read-only bind mount, a small tmpfs filled to the last byte, and the
// immutable flag. Root writes through permission bits, so those alone prove
// nothing when the tests run as root.
//
// The mounts live in a mount namespace of the test process's own, entered once
// from main before any thread starts; nothing reaches the rest of the machine.
// Every maker returns an empty text when the fault is in place, otherwise why it
// cannot be made here (for the test's skip message).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tav::test {

class FileFaults {
public:
    // Unshares the mount namespace and makes every mount in it private. Call
    // once, while the process has a single thread. Returns why it failed, or "".
    static std::string EnterMountNamespace();

    FileFaults() = default;
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;
    ~FileFaults() { Undo(); }

    // `dir` becomes a read-only view of itself: nothing in it can be created,
    // changed or removed.
    std::string ReadOnlyMount(const std::filesystem::path& dir);
    // A tmpfs of `bytes` is mounted over the empty folder `dir`.
    std::string SmallFileSystem(const std::filesystem::path& dir, std::uintmax_t bytes);
    // Writes `file` until its file system has no byte left.
    static std::string FillUp(const std::filesystem::path& file);
    // Sets the immutable flag of a file (no change, no removal) or a folder (no
    // entry added or removed).
    std::string Immutable(const std::filesystem::path& path);

    // Takes every fault back, newest first; also run by the destructor.
    void Undo();

private:
    std::vector<std::function<void()>> undo_;
};

// Whether the fault stops a new file in `dir`, checked by trying one.
bool CannotCreateIn(const std::filesystem::path& dir);

}  // namespace tav::test
