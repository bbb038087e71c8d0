// The status socket served from a poll loop: a request answered, a client
// that says nothing or sends garbage dropped without holding up anyone else,
// another user refused by the peer check and a member of the allowed group
// served, refusals summed, slots no other user can all hold, a folder the
// server may not enter, and a client that believes no fake server.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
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
        std::filesystem::permissions(dir_, std::filesystem::perms(0755));
        name_ = "t" + std::to_string(getpid());
        folders_ = {"", dir_.string(), geteuid()};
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
        ASSERT_TRUE(server_->Open(ServerSocketPath(name_, folders_), why)) << why;
        loop_ = std::thread([this] {
            while (!stop_) {
                std::vector<pollfd> fds;
                server_->AddTo(fds);
                poll(fds.data(), fds.size(), 20);
                server_->Serve(fds.data(), fds.size(),
                               std::chrono::steady_clock::now() + std::chrono::seconds(shift_));
                ++rounds_;
            }
        });
    }
    void TearDown() override {
        stop_ = true;
        if (loop_.joinable()) loop_.join();
        server_.reset();
        std::filesystem::remove_all(dir_);
    }
    int Connect() {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string path = server_->Path().string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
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

    // Runs `body` in a child process with these credentials; its exit status
    // (-1 when it did not end normally) and what it wrote to the given stream.
    struct Outcome {
        int status = -1;
        std::string said;
    };
    static Outcome RunAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                         const std::function<int(std::ostream&)>& body) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return {};
        const pid_t child = fork();
        if (child < 0) return {};
        if (child == 0) {
            close(pipeFds[0]);
            if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 ||
                setuid(uid) != 0) {
                _exit(99);
            }
            std::ostringstream said;
            const int status = body(said);
            const std::string text = said.str();
            [[maybe_unused]] const ssize_t n = write(pipeFds[1], text.data(), text.size());
            _exit(status);
        }
        close(pipeFds[1]);
        Outcome outcome;
        outcome.said = ReadToEnd(pipeFds[0]);
        int status = 0;
        if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            outcome.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            outcome.said += " (signal " + std::to_string(WTERMSIG(status)) + ")";
        }
        return outcome;
    }
    // Waits until the loop has gone round `n` more times.
    void Rounds(long n) {
        const long until = rounds_ + n;
        while (rounds_ < until) std::this_thread::sleep_for(5ms);
    }
    int LogCount(const std::string& text) {
        const std::lock_guard lock(mutex_);
        int count = 0;
        for (std::size_t at = log_.find(text); at != std::string::npos;
             at = log_.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    std::filesystem::path dir_;
    std::string name_;
    Folders folders_;
    std::unique_ptr<StatusServer> server_;
    std::thread loop_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<long> rounds_{0};
    std::atomic<long> shift_{0};  // seconds the loop's clock is ahead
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

constexpr uid_t kOther = 65534;
constexpr uid_t kThird = 65533;
constexpr gid_t kGroup = 4242;

// Peers of a server that runs as user 1000 with group 3000 allowed; the uid
// and gid of each differ, so a check that mixes them up lets the wrong one in.
struct PeerCase {
    const char* name;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    std::optional<gid_t> allowed;
    bool served;
};

class PeerCheck : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerCheck, ServesTheOwnerRootAndTheGroupAlone) {
    const PeerCase& c = GetParam();
    EXPECT_EQ(PeerAllowed(1000, c.uid, c.gid, c.groups, c.allowed), c.served);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PeerCheck,
    ::testing::Values(PeerCase{"owner", 1000, 2000, {}, 3000, true},
                      PeerCase{"root", 0, 2000, {}, 3000, true},
                      PeerCase{"gid_is_owner_uid", 2000, 1000, {1000}, 3000, false},
                      PeerCase{"uid_is_the_group", 3000, 2000, {2000}, 3000, false},
                      PeerCase{"primary_group", 2000, 3000, {}, 3000, true},
                      PeerCase{"supplementary_group", 2000, 2000, {5, 3000}, 3000, true},
                      PeerCase{"no_group_allowed", 2000, 3000, {3000}, std::nullopt, false},
                      PeerCase{"gid_zero", 2000, 0, {0}, 3000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusSocketTest, OtherUsersAreRefusedAndMembersOfTheGroupServed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become other users";
    server_->AllowGroup(kGroup);
    struct Row {
        const char* what;
        gid_t gid;
        std::vector<gid_t> groups;
        bool served;
    };
    // The server runs as root (uid 0): a peer whose gid is 0 is no owner.
    const Row rows[] = {{"another user", kOther, {}, false},
                        {"gid 0, the server's uid", 0, {}, false},
                        {"the group, primary", kGroup, {}, true},
                        {"the group, supplementary", kOther, {kGroup}, true}};
    for (const Row& row : rows) {
        const int before = requests_;
        const Outcome o = RunAs(kOther, row.gid, row.groups, [&](std::ostream& said) {
            std::ostringstream out, err;
            Folders f = folders_;
            f.uid = kOther;
            const int status = AskInstance(name_, "status", out, err, f);
            said << out.str() << err.str();
            return status;
        });
        if (row.served) {
            EXPECT_EQ(o.status, 0) << row.what << ": " << o.said;
            EXPECT_EQ(o.said, "ok: status\n") << row.what;
            EXPECT_EQ(requests_, before + 1) << row.what;
        } else {
            EXPECT_EQ(o.status, 1) << row.what << ": " << o.said;
            EXPECT_TRUE(
                o.said.starts_with("refused: user 65534 is neither this instance's user "
                                   "nor in the group tav4100"))
                << row.what << ": " << o.said;
            EXPECT_EQ(requests_, before) << row.what << ": the request reached the instance";
        }
    }
}

TEST_F(StatusSocketTest, RefusalsAreSummedInOneLinePerUserAndMinute) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    constexpr int kFlood = 2000;
    const std::string path = server_->Path().string();
    const Outcome o = RunAs(kOther, kOther, {}, [&](std::ostream& said) {
        int refused = 0;
        for (int i = 0; i < kFlood; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(fd);
                --i;  // the backlog is full: again
                std::this_thread::sleep_for(1ms);
                continue;
            }
            if (ReadToEnd(fd).starts_with("refused: user 65534")) ++refused;
        }
        said << refused;
        return 0;
    });
    ASSERT_EQ(o.status, 0) << o.said;
    EXPECT_EQ(o.said, std::to_string(kFlood));
    Rounds(2);
    EXPECT_EQ(LogCount("user 65534"), 1) << log_;
    EXPECT_EQ(LogCount("status socket: refused user 65534 (pid "), 1) << log_;
    // A minute later the rest are summed in one line.
    shift_ = 61;
    Rounds(2);
    EXPECT_EQ(LogCount("user 65534"), 2) << log_;
    EXPECT_EQ(LogCount("status socket: refused user 65534 " + std::to_string(kFlood - 1) +
                       " more times in the last minute"),
              1)
        << log_;
    Rounds(2);
    EXPECT_EQ(LogCount("user 65534"), 2) << log_;
}

TEST_F(StatusSocketTest, OneUserCannotHoldEverySlot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become other users";
    server_->AllowGroup(kGroup);
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string path = server_->Path().string();
    // A member of the group holds every connection it can get, saying nothing.
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(hold[1]);
        close(ready[0]);
        const gid_t groups[] = {kGroup};
        if (setgroups(1, groups) != 0 || setgid(kOther) != 0 || setuid(kOther) != 0) _exit(99);
        for (std::size_t i = 0; i < StatusServer::kMaxClients + 4; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            [[maybe_unused]] const int rc =
                connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        [[maybe_unused]] const ssize_t w = write(ready[1], "x", 1);
        char c;
        [[maybe_unused]] const ssize_t r = read(hold[0], &c, 1);
        _exit(0);
    }
    close(hold[0]);
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    Rounds(5);
    // Another member of the group, and the owner, are still served.
    const Outcome other = RunAs(kThird, kGroup, {}, [&](std::ostream& said) {
        std::ostringstream out, err;
        Folders f = folders_;
        f.uid = kThird;
        const int status = AskInstance(name_, "status", out, err, f);
        said << out.str() << err.str();
        return status;
    });
    EXPECT_EQ(other.status, 0) << other.said;
    std::string out, err;
    EXPECT_EQ(Ask("status", out, err), 0) << out << err;
    EXPECT_EQ(out, "ok: status\n");
    close(hold[1]);
    close(ready[0]);
    waitpid(holder, nullptr, 0);
}

TEST_F(StatusSocketTest, AFolderTheServerMayNotEnterIsAReasonNotAnAbort) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    // Another user's folder, mode 700: the server's own user cannot look in.
    const std::filesystem::path locked = dir_ / "locked";
    std::filesystem::create_directories(locked);
    std::filesystem::permissions(locked, std::filesystem::perms(0700));
    const Outcome o = RunAs(kOther, kOther, {}, [&](std::ostream& said) {
        StatusServer server([](std::string_view) { return std::string(); }, nullptr);
        std::string why;
        const bool opened = server.Open(locked / "run" / "x" / kSocketName, why);
        said << why;
        return opened ? 0 : 1;
    });
    EXPECT_EQ(o.status, 1) << o.said;
    EXPECT_NE(o.said.find(locked.string()), std::string::npos) << o.said;
    EXPECT_NE(o.said.find("Permission denied"), std::string::npos) << o.said;
}

TEST_F(StatusSocketTest, TheClientBelievesNoServerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become other users";
    // A user who may write the client's folder puts a socket of its own there.
    const std::filesystem::path fake = dir_ / "fake";
    const std::filesystem::path socketPath = fake / "tav4100-run" / name_ / kSocketName;
    std::filesystem::create_directories(socketPath.parent_path());
    for (const auto& p : {fake, fake / "tav4100-run", socketPath.parent_path()}) {
        ASSERT_EQ(chown(p.c_str(), kThird, kThird), 0);
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t faker = fork();
    ASSERT_GE(faker, 0);
    if (faker == 0) {
        close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kThird) != 0 || setuid(kThird) != 0) _exit(99);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.string().size() + 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            chmod(socketPath.c_str(), 0666) != 0 || listen(fd, 4) != 0) {
            _exit(98);
        }
        [[maybe_unused]] const ssize_t w = write(ready[1], "x", 1);
        const int client = accept(fd, nullptr, nullptr);
        char buffer[256];
        [[maybe_unused]] const ssize_t r = read(client, buffer, sizeof buffer);
        [[maybe_unused]] const ssize_t a = write(client, "ok: relay 3 ON, byte 0x04\n", 26);
        close(client);
        _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    const Outcome o = RunAs(kOther, kOther, {}, [&](std::ostream& said) {
        std::ostringstream out, err;
        const int status = AskInstance(name_, "relay 3 on", out, err, {"", fake.string(), kOther});
        said << "out[" << out.str() << "] err[" << err.str() << "]";
        return status;
    });
    kill(faker, SIGKILL);
    waitpid(faker, nullptr, 0);
    EXPECT_EQ(o.status, 1) << o.said;
    EXPECT_NE(o.said.find("out[]"), std::string::npos) << o.said;
    EXPECT_NE(o.said.find("runs as user 65533, not as this instance's user"), std::string::npos)
        << o.said;
}

}  // namespace
}  // namespace tav::remote
