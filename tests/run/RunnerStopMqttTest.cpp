// tav4100-run's end as MQTT shows it, with a real broker: a stop that could
// not switch the relays off publishes the port's fault before the instance
// goes offline. Runs in the remote tests' process, in its network and mount
// namespaces.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "schedule/Clock.h"
#include "schedule/TextFile.h"
#include "tests/remote/Broker.h"
#include "tests/support/Records.h"

extern char** environ;

namespace tav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The runner with its output in files; the environment's own XDG_RUNTIME_DIR
// and board variables replaced.
class Runner {
public:
    Runner(std::vector<std::string> args, const std::vector<std::string>& env,
           const fs::path& out) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view v(*e);
            if (v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("TAV4100_") ||
                v.starts_with("JOURNAL_STREAM=") || v.starts_with("NOTIFY_SOCKET=")) {
                continue;
            }
            environment.emplace_back(v);
        }
        environment.insert(environment.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            dup2(o, 1);
            dup2(o, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(98);
        }
    }
    ~Runner() {
        if (pid_ > 0 && status_ < -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void Signal(int number) { kill(pid_, number); }
    // The exit status; -1 when it did not end in time or was killed.
    int Wait() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return status_;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = -2;
};

TEST(RunnerStopMqtt, RelaysLeftOnArePublishedAsThePortsFaultBeforeOffline) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces of its own";
    // Short: the status socket's path must fit a unix socket address.
    const fs::path dir = fs::temp_directory_path() / ("tavs-" + std::to_string(getpid()) + "-" +
                                                      std::to_string(std::random_device{}()));
    fs::create_directories(dir / "runtime");
    const std::string name = "stop" + std::to_string(getpid());
    const std::string base = "tav4100/" + name;
    {
        testing_support::Broker broker(dir);
        if (!broker.Start()) GTEST_SKIP() << "no mosquitto broker on loopback here";
        std::ofstream(dir / "password") << testing_support::kBrokerPassword << "\n";
        SystemClock clock;
        const double hour = 1.0 / 24.0;
        ASSERT_FALSE(WriteLinesFile(dir / (name + ".kmf"),
                                    test::Record("3", test::Moment(clock.Now() - hour),
                                                 test::Moment(clock.Now() + hour)))
                         .has_value());
        testing_support::Watcher watcher;
        ASSERT_TRUE(watcher.Connect(broker.Port(), {base + "/#"}));
        Runner runner(
            {TAV_RUN_PROGRAM, (dir / (name + ".kmf")).string(), "--simulated", "--mqtt",
             broker.Url(), "--mqtt-user", testing_support::kBrokerUser, "--mqtt-password-file",
             (dir / "password").string(), "--mqtt-discovery", "off"},
            {"XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
             "TAV4100_BOARD_LOG=" + (dir / "board.log").string(),
             "TAV4100_BOARD_STATE=" + (dir / "board.state").string()},
            dir / "runner.out");
        ASSERT_TRUE(watcher.WaitFor(base + "/availability", "online"))
            << ReadText(dir / "runner.out");
        ASSERT_TRUE(watcher.WaitFor(base + "/relay/3", "ON")) << ReadText(dir / "runner.out");
        std::ofstream(dir / "board.state") << "failing\n";
        runner.Signal(SIGTERM);
        EXPECT_EQ(runner.Wait(), 4) << ReadText(dir / "runner.out");
        std::size_t offline = 0;
        ASSERT_TRUE(watcher.WaitFor(
            [&](const testing_support::Watcher::Got& g) {
                return g.topic == base + "/availability" && g.payload == "offline";
            },
            15s, 0, &offline));
        std::size_t fault = 0;
        const auto found = watcher.WaitFor(
            [&](const testing_support::Watcher::Got& g) {
                return g.topic == base + "/port" &&
                       g.payload.find("relay 3 may still be on") != std::string::npos;
            },
            1s, 0, &fault);
        ASSERT_TRUE(found.has_value()) << ReadText(dir / "runner.out");
        EXPECT_LT(fault, offline);
        EXPECT_EQ(ReadText(dir / "board.log"), "0378 04\n");
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tav
