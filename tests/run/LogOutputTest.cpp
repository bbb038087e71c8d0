// The runner's log output on a pipe that is full or has lost its reader: it
// never waits, drops and counts what does not fit its buffer, and says how
// many lines it dropped once there is room.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run/Log.h"

namespace tav::run {
namespace {

struct Pipe {
    Pipe() {
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        fcntl(fds[1], F_SETPIPE_SZ, 4096);
    }
    ~Pipe() {
        for (const int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
    // Fills the pipe so that no further byte fits.
    void Fill() {
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const char byte = 'x';
        while (write(fds[1], &byte, 1) == 1) {
        }
        fcntl(fds[1], F_SETFL, 0);
    }
    // Everything waiting in the pipe, the filling left out.
    std::string Drain() {
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        return text.substr(text.find_first_not_of('x') == std::string::npos
                               ? text.size()
                               : text.find_first_not_of('x'));
    }
    int fds[2] = {-1, -1};
};

TEST(LogOutput, DropsAndCountsWhatDoesNotFitAFullPipeAndSaysSoLater) {
    Pipe pipe;
    pipe.Fill();
    LogOutput log(pipe.fds[1], false, {}, 100);
    const std::string line(19, 'a');  // 20 bytes with its line end
    for (int i = 0; i < 12; ++i) log.Line(Priority::Info, line);
    EXPECT_TRUE(log.Pending());
    EXPECT_EQ(log.DroppedLines(), 7u) << "five lines fit 100 bytes";
    EXPECT_EQ(log.QueuedLines(), 5u);
    pipe.Drain();
    log.Line(Priority::Info, "after");
    EXPECT_FALSE(log.Pending());
    std::string expected;
    for (int i = 0; i < 5; ++i) expected += line + "\n";
    expected += "7 log lines dropped\nafter\n";
    EXPECT_EQ(pipe.Drain(), expected);
}

TEST(LogOutput, PrefixesThePriorityForTheJournal) {
    Pipe pipe;
    LogOutput log(pipe.fds[1], true, [] { return std::string("T "); });
    log.Line(Priority::Error, "bad");
    log.Line(Priority::Info, "fine");
    EXPECT_EQ(pipe.Drain(), "<3>T bad\n<6>T fine\n");
}

TEST(LogOutput, ReaderThatHasGoneCostsLinesNotTheProcess) {
    // As the runner does; a write to the pipe would otherwise kill the test.
    signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    LogOutput log(pipe.fds[1], false);
    log.Line(Priority::Info, "read");
    close(pipe.fds[0]);
    pipe.fds[0] = -1;
    for (int i = 0; i < 3; ++i) log.Line(Priority::Info, "lost");
    EXPECT_FALSE(log.Pending());
    EXPECT_EQ(log.DroppedLines(), 3u);
}

TEST(LogOutput, KnowsTheJournalsStreamByDeviceAndInode) {
    Pipe pipe;
    struct stat status = {};
    ASSERT_EQ(fstat(pipe.fds[1], &status), 0);
    const std::string stream = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    EXPECT_TRUE(IsJournalStream(pipe.fds[1], stream.c_str()));
    EXPECT_FALSE(IsJournalStream(pipe.fds[1], "1:1"));
    EXPECT_FALSE(IsJournalStream(pipe.fds[1], nullptr));
    EXPECT_FALSE(IsJournalStream(pipe.fds[1], "garbage"));
}

}  // namespace
}  // namespace tav::run
