#pragma once
// The runner's log: lines to a descriptor that never make the caller wait. A
// reader that does not read (a full pipe) or has gone (a closed pipe) costs
// lines, never a tick: the lines wait in a bounded buffer, and when it is full
// they are dropped and counted, and the count is logged once there is room
// again.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tav::run {

// Syslog priorities, as the journal reads them from a "<N>" prefix.
enum class Priority : int {
    Error = 3,
    Warning = 4,
    Notice = 5,
    Info = 6,
    Debug = 7,
};

// The standard output and standard error descriptors.
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Whether `fd` is the stream the journal gave this process (JOURNAL_STREAM
// names its device and inode, "dev:ino").
bool IsJournalStream(int fd, const char* journalStream);

// The lines of one stream. On Linux they are written to the descriptor from
// the caller's thread without ever waiting. On Windows they go to the
// standard handle (a console, a pipe, a file) from a thread of the log's
// own, so that a console that holds its writers (a selection being made in
// it) or a pipe nobody reads holds up no tick.
class LogOutput {
public:
    inline static constexpr std::size_t kDefaultCapacity = 256 * 1024;

    // The start of every line after its priority: the local time, say.
    using Stamp = std::function<std::string()>;

    // `fd` stays open; writes to it never wait, whatever it is (Windows:
    // kStandardOutput or kStandardError; nothing is written when the process
    // has no such handle, as a service has none). `prefixes`: each line
    // starts with its priority as "<N>".
    LogOutput(int fd, bool prefixes, Stamp stamp = {}, std::size_t capacity = kDefaultCapacity);
    ~LogOutput();
    LogOutput(const LogOutput&) = delete;
    LogOutput& operator=(const LogOutput&) = delete;

    // Queues one line (without its line end) and writes what can be written.
    void Line(Priority priority, std::string_view text);
    // At the end: waits at most `limit` for the waiting lines to go out.
    void Drain(std::chrono::milliseconds limit);
    std::uint64_t DroppedLines() const;
    // Lines taken into the buffer (the drop reports included).
    std::uint64_t QueuedLines() const;

#ifdef _WIN32
    // Whether there is a handle to write to.
    bool Open() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
#else
    // Writes what can be written now.
    void Flush();
    // Lines are waiting for room: the caller's poll may wait for POLLOUT.
    bool Pending() const { return head_ < buffer_.size(); }
    // The descriptor to wait on for room.
    int PollFd() const { return writeFd_; }

private:
    std::string Format(Priority priority, std::string_view text) const;
    bool HasRoomFor(std::size_t bytes) const;
    void Append(const std::string& line);
    // Writes until the descriptor takes no more.
    void WriteOut();
    // The reader has gone: what waits is lost.
    void Lose();
    void ReportDropsWhenRoom();

    int fd_;
    int writeFd_;     // fd_, or a descriptor of the same pipe or terminal of our own
    int ownFd_ = -1;  // that descriptor, closed with the log
    bool socket_ = false;
    bool prefixes_;
    Stamp stamp_;
    bool gone_ = false;  // the reader has gone for good
    std::size_t capacity_;
    std::string buffer_;
    std::size_t head_ = 0;  // bytes of buffer_ already written
    std::uint64_t droppedSinceReport_ = 0;
    std::uint64_t droppedTotal_ = 0;
    std::uint64_t queuedLines_ = 0;
#endif
};

}  // namespace tav::run
