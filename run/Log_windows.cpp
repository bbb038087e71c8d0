#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "run/Log.h"

namespace tav::run {

bool IsJournalStream(int /*fd*/, const char* /*journalStream*/) {
    return false;
}

struct LogOutput::Shared {
    HANDLE handle = nullptr;
    bool prefixes = false;
    Stamp stamp;
    std::size_t capacity = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;     // lines wait, or the end
    std::condition_variable written;  // the buffer was written out
    std::string buffer;               // what waits, whole lines
    bool writing = false;             // the thread holds a piece it writes
    bool ending = false;
    bool gone = false;  // the handle takes no more (a closed pipe)
    std::uint64_t droppedSinceReport = 0;
    std::uint64_t droppedTotal = 0;
    std::uint64_t queuedLines = 0;
    std::thread thread;

    std::string Format(Priority priority, std::string_view text) const {
        std::string line;
        line.reserve(text.size() + 32);
        if (prefixes) {
            line += '<';
            line += static_cast<char>('0' + static_cast<int>(priority));
            line += '>';
        }
        if (stamp) line += stamp();
        line += text;
        line += '\n';
        return line;
    }

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return ending || !buffer.empty(); });
            if (buffer.empty()) return;  // ending, all written
            std::string piece;
            piece.swap(buffer);
            writing = true;
            lock.unlock();
            const bool ok = WriteAll(piece);
            lock.lock();
            writing = false;
            if (!ok) {
                gone = true;
                droppedTotal +=
                    static_cast<std::uint64_t>(std::count(buffer.begin(), buffer.end(), '\n'));
                buffer.clear();
            }
            written.notify_all();
            if (gone) {
                // Nothing more is taken; the thread ends when the log does.
                wake.wait(lock, [this] { return ending; });
                return;
            }
        }
    }

    bool WriteAll(const std::string& piece) const {
        std::size_t at = 0;
        while (at < piece.size()) {
            DWORD done = 0;
            const DWORD size =
                static_cast<DWORD>(std::min<std::size_t>(piece.size() - at, 1 << 16));
            if (!WriteFile(handle, piece.data() + at, size, &done, nullptr) || done == 0)
                return false;
            at += done;
        }
        return true;
    }
};

LogOutput::LogOutput(int fd, bool prefixes, Stamp stamp, std::size_t capacity)
    : shared_(std::make_shared<Shared>()) {
    Shared& s = *shared_;
    const HANDLE handle = GetStdHandle(fd == kStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    s.handle = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    s.prefixes = prefixes;
    s.stamp = std::move(stamp);
    s.capacity = capacity;
    if (s.handle == nullptr) {
        s.gone = true;
        return;
    }
    // The thread holds the shared part too: one left behind at the end
    // (held by its handle) never writes into freed memory.
    s.thread = std::thread([keep = shared_] { keep->Run(); });
}

LogOutput::~LogOutput() {
    Shared& s = *shared_;
    {
        std::lock_guard lock(s.mutex);
        s.ending = true;
    }
    s.wake.notify_all();
    if (!s.thread.joinable()) return;
    // A writer that is held for good (a pipe nobody reads) is left behind
    // with its piece, rather than holding up the end.
    if (s.writing) {
        s.thread.detach();
    } else {
        s.thread.join();
    }
}

bool LogOutput::Open() const {
    return shared_->handle != nullptr;
}

void LogOutput::Line(Priority priority, std::string_view text) {
    Shared& s = *shared_;
    const std::string line = s.Format(priority, text);
    {
        std::lock_guard lock(s.mutex);
        if (s.gone) {
            ++s.droppedTotal;
            return;
        }
        if (s.droppedSinceReport > 0) {
            const std::string report = s.Format(
                Priority::Warning, std::to_string(s.droppedSinceReport) + " log lines dropped");
            if (s.buffer.size() + report.size() > s.capacity) {
                ++s.droppedSinceReport;
                ++s.droppedTotal;
                return;
            }
            s.buffer += report;
            ++s.queuedLines;
            s.droppedSinceReport = 0;
        }
        if (s.buffer.size() + line.size() > s.capacity) {
            ++s.droppedSinceReport;
            ++s.droppedTotal;
            return;
        }
        s.buffer += line;
        ++s.queuedLines;
    }
    s.wake.notify_one();
}

void LogOutput::Drain(std::chrono::milliseconds limit) {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    s.written.wait_for(lock, limit, [&s] { return s.gone || (s.buffer.empty() && !s.writing); });
}

std::uint64_t LogOutput::DroppedLines() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->droppedTotal;
}

std::uint64_t LogOutput::QueuedLines() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queuedLines;
}

}  // namespace tav::run
