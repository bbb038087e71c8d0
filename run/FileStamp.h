#pragma once
// What a file looks like from outside, as a reload watches it settle: a
// change of any of these is a change (a file replaced by another of the
// same size and time is another file).

#include <cstdint>
#include <filesystem>

namespace tav::run {

struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // ns, or the platform's own steps
    std::int64_t changed = 0;   // the last change of the file or its metadata
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp StampOf(const std::filesystem::path& file);

}  // namespace tav::run
