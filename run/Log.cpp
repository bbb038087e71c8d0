#include "run/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tav::run {

bool IsJournalStream(int fd, const char* journalStream) {
    if (journalStream == nullptr || *journalStream == '\0') return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(journalStream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat status = {};
    if (fstat(fd, &status) != 0) return false;
    return static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
}

LogOutput::LogOutput(int fd, bool prefixes, Stamp stamp, std::size_t capacity)
    : fd_(fd), writeFd_(fd), prefixes_(prefixes), stamp_(std::move(stamp)), capacity_(capacity) {
    struct stat status = {};
    if (fstat(fd_, &status) != 0) {
        gone_ = true;
        return;
    }
    if (S_ISSOCK(status.st_mode)) {
        // The journal's stream: each send says for itself that it must not wait.
        socket_ = true;
        return;
    }
    if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
        // A file: a write does not wait for a reader.
        return;
    }
    // A pipe or a terminal: a description of our own that does not wait,
    // leaving the one shared with the parent (a shell, say) as it was.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    ownFd_ = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (ownFd_ >= 0) {
        writeFd_ = ownFd_;
        return;
    }
    if (errno == ENXIO) {
        // A pipe whose reader has gone.
        gone_ = true;
        return;
    }
    // No /proc: the shared description itself must not wait.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

LogOutput::~LogOutput() {
    if (ownFd_ >= 0) close(ownFd_);
}

std::string LogOutput::Format(Priority priority, std::string_view text) const {
    std::string line;
    line.reserve(text.size() + 32);
    if (prefixes_) {
        line += '<';
        line += static_cast<char>('0' + static_cast<int>(priority));
        line += '>';
    }
    if (stamp_) line += stamp_();
    line += text;
    line += '\n';
    return line;
}

bool LogOutput::HasRoomFor(std::size_t bytes) const {
    return buffer_.size() - head_ + bytes <= capacity_;
}

void LogOutput::Append(const std::string& line) {
    if (head_ == buffer_.size()) {
        buffer_.clear();
        head_ = 0;
    } else if (head_ > capacity_ / 2) {
        buffer_.erase(0, head_);
        head_ = 0;
    }
    buffer_ += line;
    ++queuedLines_;
}

void LogOutput::Lose() {
    gone_ = true;
    const auto waiting =
        std::count(buffer_.begin() + static_cast<std::ptrdiff_t>(head_), buffer_.end(), '\n');
    droppedTotal_ += static_cast<std::uint64_t>(waiting);
    buffer_.clear();
    buffer_.shrink_to_fit();
    head_ = 0;
}

void LogOutput::WriteOut() {
    while (!gone_ && head_ < buffer_.size()) {
        const char* data = buffer_.data() + head_;
        const std::size_t size = buffer_.size() - head_;
        const ssize_t written = socket_ ? send(writeFd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                        : write(writeFd_, data, size);
        if (written > 0) {
            head_ += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // EPIPE (SIGPIPE is ignored), a full disk, a closed descriptor.
        Lose();
    }
}

void LogOutput::ReportDropsWhenRoom() {
    if (droppedSinceReport_ == 0 || gone_) return;
    const std::string report =
        Format(Priority::Warning, std::to_string(droppedSinceReport_) + " log lines dropped");
    if (!HasRoomFor(report.size())) return;
    Append(report);
    droppedSinceReport_ = 0;
}

void LogOutput::Flush() {
    WriteOut();
    ReportDropsWhenRoom();
    WriteOut();
}

void LogOutput::Line(Priority priority, std::string_view text) {
    if (gone_) {
        ++droppedTotal_;
        return;
    }
    WriteOut();
    ReportDropsWhenRoom();
    const std::string line = Format(priority, text);
    if (droppedSinceReport_ == 0 && HasRoomFor(line.size())) {
        Append(line);
    } else {
        ++droppedSinceReport_;
        ++droppedTotal_;
    }
    WriteOut();
}

std::uint64_t LogOutput::DroppedLines() const { return droppedTotal_; }
std::uint64_t LogOutput::QueuedLines() const { return queuedLines_; }

void LogOutput::Drain(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Flush();
    while (Pending() && !gone_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd fd = {writeFd_, POLLOUT, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return;
        Flush();
    }
}

}  // namespace tav::run
