// The status socket served from a poll loop: a request answered, a client
// that says nothing or sends garbage dropped without holding up anyone else,
// and another user refused by the peer check.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>

#include "TempFolder.h"
#include "remote/StatusSocket.h"

namespace tav::remote {
namespace {

using namespace std::chrono_literals;

// A server and the loop that serves it, as the runner's poll loop does.
class StatusSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing_support::UniqueTempFolder("tav-status-");
        std::filesystem::create_directories(dir_);
        // Other users must be able to pass through the folder. Otherwise AnotherUserIsRefused
        // would be stopped by file permissions and never reach the peer check.
        std::filesystem::permissions(dir_, std::filesystem::perms(0755));
        name_ = "t" + std::to_string(getpid());
        // With no service folder given, the socket lies below the test's own folder, and clients
        // that get the same folders_ find it there.
        folders_ = {"", dir_.string(), geteuid()};
        // The loop thread serves while the test thread reads the results, hence the atomic counter
        // and the lock around the log.
        server_ = std::make_unique<StatusServer>(
            [this](std::string_view line) {
                ++requests_;
                return std::string("ok: ") + std::string(line) + "\n";
            },
            [this](const std::string& line) {
                const std::lock_guard lock(mutex_);
                log_ += line + "\n";
            });
        std::string why;
        // A failure here returns before the thread is started, which is why TearDown asks whether
        // it can be joined.
        ASSERT_TRUE(server_->Open(ServerSocketPath(name_, folders_), why)) << why;
        loop_ = std::thread([this] {
            while (!stop_) {
                // Built anew in each round, because clients come and go between rounds.
                std::vector<pollfd> fds;
                server_->AddTo(fds);
                // The 20 ms limit lets the loop notice stop_ and lets Serve run without input, so
                // that clients that stay silent can be dropped once their time is up.
                poll(fds.data(), fds.size(), 20);
                server_->Serve(fds.data(), fds.size());
                ++rounds_;
            }
        });
    }
    void TearDown() override {
        // The loop uses server_, so it has to be finished before the server is destroyed.
        stop_ = true;
        if (loop_.joinable()) loop_.join();
        server_.reset();
        std::filesystem::remove_all(dir_);
    }
    // A bare connection that can send any bytes, unlike AskInstance. The caller owns the
    // descriptor; ReadToEnd closes it.
    int Connect() {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string path = server_->Path().string();
        // Copies the terminating zero too; path and zero together must fit into sun_path.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    // Reads until the other side closes, or until an error or 10 s without data, and returns what
    // came so far. The time limit works on sockets only; on the pipe used below, the end comes
    // when the child exits.
    static std::string ReadToEnd(int fd) {
        const timeval patience{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        return text;
    }
    int Ask(const std::string& request, std::string& out, std::string& err) {
        std::ostringstream o, e;
        const int status = AskInstance(name_, request, o, e, folders_);
        out = o.str();
        err = e.str();
        return status;
    }

    std::filesystem::path dir_;
    std::string name_;
    Folders folders_;
    std::unique_ptr<StatusServer> server_;
    std::thread loop_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<long> rounds_{0};
    std::mutex mutex_;
    std::string log_;
};

TEST_F(StatusSocketTest, AnswersARequestAndTellsWhenNoInstanceRuns) {
    std::string out, err;
    EXPECT_EQ(Ask("status", out, err), 0) << err;
    EXPECT_EQ(out, "ok: status\n");
    std::ostringstream o, e;
    EXPECT_EQ(AskInstance(name_ + "-none", "status", o, e, folders_), 1);
    EXPECT_NE(e.str().find("no instance " + name_ + "-none runs"), std::string::npos) << e.str();
}

TEST_F(StatusSocketTest, SilentAndGarbageClientsHoldUpNobody) {
    // Say nothing, and half a line: both still connected while others are served.
    const int silent = Connect();
    const int half = Connect();
    // No newline, so this stays an unfinished request.
    ASSERT_EQ(send(half, "sta", 3, 0), 3);
    const auto before = std::chrono::steady_clock::now();
    std::string out, err;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Ask("status", out, err), 0) << err;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

    struct Garbage {
        std::string bytes;
        const char* answer;
    };
    // The first has no newline and must be answered on length alone. In the second the literal is
    // split because "a" is a hex digit and would otherwise be read as part of the \xff escape. The
    // third gives its length, since a plain C string would end at the leading zero byte.
    for (const Garbage& g : {Garbage{std::string(300, 'x'), "error: request longer than 256"},
                             Garbage{std::string("rel\x01\xff"
                                                 "ay\n"),
                                     "error: the request holds "
                                     "control characters"},
                             Garbage{std::string("\0\n", 2), "error: the request holds control"}}) {
        const int fd = Connect();
        // If the server has already closed the connection, MSG_NOSIGNAL turns the SIGPIPE that
        // would kill the test into an error.
        ASSERT_EQ(send(fd, g.bytes.data(), g.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(g.bytes.size()));
        const std::string answer = ReadToEnd(fd);
        EXPECT_TRUE(answer.starts_with(g.answer)) << answer;
    }
    // Only the five good requests reached the handler.
    EXPECT_EQ(requests_, 5);
    // The silent ones are dropped after the server's patience.
    EXPECT_TRUE(ReadToEnd(silent).starts_with("error: no request within"));
    EXPECT_TRUE(ReadToEnd(half).starts_with("error: no request within"));
}

TEST_F(StatusSocketTest, AnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The child has only the thread that called fork; the server goes on in the parent. The child
    // leaves through _exit, so it runs neither TearDown nor the rest of the test program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // Groups go before the user, because after setuid the process may no longer change them.
        // Root's extra groups are dropped as they could include the permitted one. Status 99 tells
        // a failed change from the 1 of a refusal.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        std::ostringstream o, e;
        Folders f = folders_;
        f.uid = 65534;
        const int status = AskInstance(name_, "relay 3 on", o, e, f);
        const std::string text = o.str() + e.str();
        [[maybe_unused]] const ssize_t n = write(pipeFds[1], text.data(), text.size());
        _exit(status);
    }
    // While the parent holds a write end, the pipe never reports its end and the read below would
    // not finish.
    close(pipeFds[1]);
    // Read before waiting, so the child cannot block on a full pipe.
    const std::string said = ReadToEnd(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << ": " << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_TRUE(
        said.starts_with("refused: user 65534 is neither this instance's user nor in the "
                         "group tav4100"))
        << said;
    EXPECT_EQ(requests_, 0) << "the request of a refused user reached the instance";
    const std::lock_guard lock(mutex_);
    EXPECT_NE(log_.find("status socket: refused user 65534"), std::string::npos) << log_;
}

}  // namespace
}  // namespace tav::remote
