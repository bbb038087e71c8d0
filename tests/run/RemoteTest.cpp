// tav4100-run's remote interface, the program started as processes on the
// simulated board next to a real broker (mosquitto on a free loopback port):
// the retained state after a scheduled switch, commands taken and refused by
// the mode, malformed commands, a wrong password, a broker that goes away, a
// runner killed outright, TLS with a certificate the CA did not sign, the
// status command, and clearing the retained topics.
//
// Each test process runs in network and mount namespaces of its own (as root):
// the broker, the runner and the clients share a loopback nobody else uses,
// and the one-copy guard is the test's own.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "remote/Topics.h"
#include "schedule/Clock.h"
#include "schedule/RecordList.h"
#include "schedule/TextFile.h"
#include "tests/remote/Broker.h"
#include "tests/support/Namespaces.h"
#include "tests/support/Records.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Broker;
using testing_support::Watcher;

constexpr auto kPatience = 20s;

// Network and mount namespaces for the whole test process, made before any
// thread: a loopback of its own and a fresh lock folder for the guard.
class Isolated : public ::testing::Environment {
public:
    static bool Ok() { return ok_; }
    void SetUp() override {
        if (geteuid() != 0 || !test::EnterOwnMountNamespace().empty() ||
            !test::EnterOwnNetwork().empty()) {
            return;
        }
        const std::string guard = test::LockFolder();
        mkdir(guard.c_str(), 0700);
        if (mount("tmpfs", guard.c_str(), "tmpfs", 0, "mode=0700") != 0) return;
        // The lock folder of the other user some tests run the program as.
        const std::string other = "/tmp/tav4100-65534";
        mkdir(other.c_str(), 0700);
        if (mount("tmpfs", other.c_str(), "tmpfs", 0, "mode=0700,uid=65534,gid=65534") != 0) return;
        ok_ = test::BringUpLoopback().empty();
    }

private:
    static inline bool ok_ = false;
};
[[maybe_unused]] ::testing::Environment* const kIsolated =
    ::testing::AddGlobalTestEnvironment(new Isolated);

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One process with standard output and error in files.
class Process {
public:
    // `prepare` runs in the child before it becomes `uid` and starts the program.
    Process(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const fs::path& out, const fs::path& err, uid_t uid = 0,
            const std::function<bool()>& prepare = {})
        : out_(out), err_(err) {
        std::vector<std::string> all = args;
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view v(*e);
            bool given = false;
            for (const std::string& g : env) {
                given = given || v.starts_with(g.substr(0, g.find('=') + 1));
            }
            if (given) continue;
            if (v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("RUNTIME_DIRECTORY=") ||
                v.starts_with("JOURNAL_STREAM=") || v.starts_with("TAV4100_BOARD_LOG=")) {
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
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            if (prepare && !prepare()) _exit(97);
            if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
                _exit(99);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(98);
        }
    }
    ~Process() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    pid_t Pid() const { return pid_; }
    void Signal(int number) { kill(pid_, number); }
    // Waits until standard output holds `text` `times` times.
    bool WaitForLine(const std::string& text, int times = 1) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Count(text) >= times) return true;
            if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
            if (exited_) return Count(text) >= times;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    int Count(const std::string& text) const {
        const std::string all = ReadFile(out_);
        int n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos;
             at = all.find(text, at + 1)) {
            ++n;
        }
        return n;
    }
    // The exit status; -1 when killed or not ended in time.
    int Wait() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!exited_ && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
            std::this_thread::sleep_for(10ms);
        }
        if (!exited_) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    bool Running() {
        if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }
    std::string Out() const { return ReadFile(out_); }
    std::string Err() const { return ReadFile(err_); }

private:
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// The lines of the runner's log that say a byte was written ("0x84 on 3 8").
int Writes(const std::string& log) {
    int count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // After the time stamp "2026-12-21 07:05:00.000 ".
        count += line.size() > 26 && line.compare(24, 2, "0x") == 0;
    }
    return count;
}

std::int64_t NowMs() {
    SystemClock clock;
    return std::llround(clock.Now() * kMillisecondsPerDay);
}

// A record in date mode on `relay` from `onMs` to `offMs`.
RecordList Record(int relay, std::int64_t onMs, std::int64_t offMs) {
    return test::Record(std::to_string(relay), test::MomentMs(onMs), test::MomentMs(offMs));
}

class RemoteTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Isolated::Ok()) GTEST_SKIP() << "needs root for namespaces of its own";
        // Short: the status socket's path must fit a unix socket address.
        dir_ = fs::temp_directory_path() /
               ("tavr-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_ / "runtime");
        fs::permissions(dir_, fs::perms(0755));
        fs::permissions(dir_ / "runtime", fs::perms(0755));
        name_ = "shed" + std::to_string(getpid());
        base_ = "tav4100/" + name_;
        project_ = dir_ / (name_ + ".kmf");
        std::ofstream(dir_ / "password") << testing_support::kBrokerPassword << "\n";
        std::ofstream(dir_ / "wrong-password") << "not-it\n";
    }
    void TearDown() override {
        runner_.reset();
        broker_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    bool StartBroker(bool tls = false) {
        if (tls && !testing_support::MakeCertificates(dir_)) return false;
        broker_ = std::make_unique<Broker>(dir_, tls);
        return broker_->Start();
    }
    void WriteProject(const std::vector<RecordList>& records) {
        RecordList lines;
        for (const RecordList& r : records) lines.insert(lines.end(), r.begin(), r.end());
        ASSERT_FALSE(WriteLinesFile(project_, lines).has_value());
    }
    std::vector<std::string> Env() const {
        return {"XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                "TAV4100_BOARD_LOG=" + (dir_ / "board.log").string(),
                "TAV4100_BOARD_STATE=" + (dir_ / "board.state").string()};
    }
    std::vector<std::string> MqttArgs(const char* passwordFile = "password") const {
        return {"--mqtt",
                broker_->Url(),
                "--mqtt-user",
                testing_support::kBrokerUser,
                "--mqtt-password-file",
                (dir_ / passwordFile).string(),
                "--mqtt-discovery",
                "ha"};
    }
    void StartRunner(std::vector<std::string> more) {
        // Every byte on a line of its own: the tests wait for the writes.
        std::vector<std::string> args = {TAV_RUN_PROGRAM, project_.string(), "--simulated",
                                         "--log-every-write"};
        args.insert(args.end(), more.begin(), more.end());
        runner_ = std::make_unique<Process>(args, Env(), dir_ / "runner.out", dir_ / "runner.err");
    }
    // tav4100-run with `args`, to its end: the exit status, its output in `out`.
    int RunToEnd(std::vector<std::string> args, std::string& out, uid_t uid = 0) {
        static int count = 0;
        ++count;
        args.insert(args.begin(), TAV_RUN_PROGRAM);
        const fs::path o = dir_ / ("run" + std::to_string(count) + ".out");
        Process p(args, Env(), o, o, uid);
        const int status = p.Wait();
        out = p.Out();
        return status;
    }
    std::string BoardLog() const { return ReadFile(dir_ / "board.log"); }
    // The discovery node of the instance on this machine.
    std::string Node() const {
        std::string machine;
        std::ifstream("/etc/machine-id") >> machine;
        return remote::DeviceId(machine, name_);
    }
    // The runner's log says it is connected and its first state is out.
    void ConnectedRunner(std::vector<std::string> more) {
        StartRunner(std::move(more));
        ASSERT_TRUE(runner_->WaitForLine("MQTT: connected to")) << runner_->Out() << runner_->Err();
    }

    fs::path dir_;
    std::string name_;
    std::string base_;
    fs::path project_;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<Process> runner_;
};

TEST_F(RemoteTest, AScheduledSwitchLeavesTheStateRetained) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject(
        {Record(7, now + 100'000'000, now + 200'000'000), Record(2, now + 1'500, now + 3'600'000)});
    Watcher live;
    ASSERT_TRUE(live.Connect(broker_->Port(), {base_ + "/#"}));
    ConnectedRunner(MqttArgs());
    ASSERT_TRUE(live.WaitFor(base_ + "/relay/2", "ON")) << runner_->Out();
    EXPECT_NE(BoardLog().find("0378 02"), std::string::npos);
    // Everything the switch changes has gone out (the next switch is the
    // last of it) before a late subscriber comes: what it gets is what the
    // broker kept, not a message on its way.
    ASSERT_TRUE(live.WaitFor([&](const Watcher::Got& g) {
        return g.topic == base_ + "/next" &&
               g.payload.find(R"("relay":2,"state":"OFF")") != std::string::npos;
    })) << runner_->Out();
    ASSERT_TRUE(live.WaitFor(base_ + "/relay/2/record", "1"));
    ASSERT_TRUE(live.WaitFor(base_ + "/byte", "0x02"));

    Watcher late;
    ASSERT_TRUE(late.Connect(broker_->Port(), {base_ + "/#", "ha/#"}));
    for (const auto& [topic, payload] :
         std::vector<std::pair<std::string, std::string>>{{base_ + "/availability", "online"},
                                                          {base_ + "/relay/2", "ON"},
                                                          {base_ + "/relay/7", "OFF"},
                                                          {base_ + "/byte", "0x02"},
                                                          {base_ + "/relay/2/record", "1"},
                                                          {base_ + "/relay/7/record", "none"},
                                                          {base_ + "/mode", "timer"},
                                                          {base_ + "/active", "ON"},
                                                          {base_ + "/port/problem", "OFF"}}) {
        const auto got = late.WaitFor(topic, payload);
        ASSERT_TRUE(got) << topic << " " << payload;
        EXPECT_TRUE(got->retained) << topic;
    }
    // The next switch: relay 2 off in an hour, with the local offset.
    const auto next = late.WaitFor(
        [&](const Watcher::Got& g) { return g.topic == base_ + "/next" && g.retained; });
    ASSERT_TRUE(next);
    EXPECT_NE(next->payload.find(R"("relay":2,"state":"OFF")"), std::string::npos) << next->payload;
    EXPECT_NE(next->payload.find(R"({"time":")"), std::string::npos) << next->payload;
    // Timer mode: the relays are shown, not offered as switches.
    const auto config = late.WaitFor([&](const Watcher::Got& g) {
        return g.topic == "ha/binary_sensor/" + Node() + "/relay3/config" && g.retained;
    });
    ASSERT_TRUE(config);
    EXPECT_NE(config->payload.find("\"state_topic\":\"" + base_ + "/relay/3\""), std::string::npos);
    EXPECT_EQ(config->payload.find("command_topic"), std::string::npos) << config->payload;
    EXPECT_FALSE(late.WaitFor(
        [&](const Watcher::Got& g) { return g.topic.starts_with("ha/switch/") && g.retained; },
        300ms));
}

TEST_F(RemoteTest, ACommandSwitchesRelayThreeAndTheStateFollowsTheByte) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(1, now + 100'000'000, now + 200'000'000)});
    ConnectedRunner(MqttArgs());
    runner_.reset();
    // Again in Both mode, which takes manual output.
    StartRunner([&] {
        auto a = MqttArgs();
        a.insert(a.end(), {"--mode", "both"});
        return a;
    }());
    ASSERT_TRUE(runner_->WaitForLine("MQTT: connected to", 2)) << runner_->Out();
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/relay/3", base_ + "/error"}));
    w.Send(base_ + "/relay/3/set", "ON");
    ASSERT_TRUE(w.WaitFor(base_ + "/relay/3", "ON")) << runner_->Out();
    // Published only after the byte reached the board.
    EXPECT_NE(BoardLog().find("0378 04"), std::string::npos) << BoardLog();
    EXPECT_TRUE(runner_->WaitForLine("0x04 on 3"));
}

TEST_F(RemoteTest, TimerModeRefusesACommandAndSaysWhy) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(1, now + 100'000'000, now + 200'000'000)});
    ConnectedRunner(MqttArgs());
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/error"}));
    w.Send(base_ + "/relay/3/set", "ON");
    const auto answer = w.WaitFor([](const Watcher::Got&) { return true; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload, "relay 3 ON from " + base_ +
                                   "/relay/3/set: refused: timer mode takes no manual output (run "
                                   "with --mode manual or --mode both)");
    EXPECT_FALSE(answer->retained);
    EXPECT_EQ(BoardLog().find("0378 04"), std::string::npos) << BoardLog();
}

TEST_F(RemoteTest, MalformedCommandsSwitchNothingAndTheRunnerGoesOn) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(1, now + 100'000'000, now + 200'000'000)});
    auto args = MqttArgs();
    args.insert(args.end(), {"--mode", "both"});
    ConnectedRunner(args);
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/error", base_ + "/byte"}));
    const std::string boardBefore = BoardLog();
    struct Bad {
        const char* topic;
        std::string payload;
        const char* reason;
    };
    const Bad bad[] = {{"relay/0/set", "ON", "no relay '0'"},
                       {"relay/9/set", "ON", "no relay '9'"},
                       {"relay/3/set", "on please", "is not ON, OFF or TOGGLE"},
                       {"relay/3/set", std::string(70'000, 'A'), "70000 bytes is too long"},
                       {"relay/3/set", std::string("\xff\xfe", 2), "is not ON, OFF or TOGGLE"},
                       {"all/set", "TOGGLE", "is not ON or OFF"},
                       {"bytes/set", "0xFF", "unknown command topic 'bytes/set'"}};
    for (const Bad& b : bad) w.Send(base_ + "/" + b.topic, b.payload);
    for (const Bad& b : bad) {
        ASSERT_TRUE(w.WaitFor([&](const Watcher::Got& g) {
            return g.topic == base_ + "/error" && g.payload.find(b.reason) != std::string::npos;
        })) << b.reason;
    }
    EXPECT_EQ(BoardLog(), boardBefore);
    // Still there, and a good one after them works.
    w.Send(base_ + "/all/set", "ON");
    ASSERT_TRUE(w.WaitFor(base_ + "/byte", "0xFF"));
    EXPECT_TRUE(runner_->Running());
}

TEST_F(RemoteTest, AWrongPasswordIsLoggedAndRetriedWhileTheScheduleRuns) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(1, now + 1'000, now + 3'600'000)});
    StartRunner(MqttArgs("wrong-password"));
    ASSERT_TRUE(runner_->WaitForLine("refused the connection: Not authorized", 2))
        << runner_->Out();
    ASSERT_TRUE(runner_->WaitForLine("0x01 on 1")) << runner_->Out();
    EXPECT_NE(BoardLog().find("0378 01"), std::string::npos);
    EXPECT_EQ(runner_->Out().find("not-it"), std::string::npos);
    EXPECT_EQ(runner_->Err().find("not-it"), std::string::npos);
}

TEST_F(RemoteTest, ABrokerRestartGetsTheStateAgain) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(5, now - 1'000, now + 3'600'000)});
    ConnectedRunner(MqttArgs());
    broker_->Kill();
    ASSERT_TRUE(runner_->WaitForLine("MQTT: lost the connection")) << runner_->Out();
    ASSERT_TRUE(broker_->Restart());
    ASSERT_TRUE(runner_->WaitForLine("MQTT: connected to", 2)) << runner_->Out();
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/#"}));
    for (const auto& [topic, payload] :
         std::vector<std::pair<std::string, std::string>>{{base_ + "/availability", "online"},
                                                          {base_ + "/relay/5", "ON"},
                                                          {base_ + "/byte", "0x10"}}) {
        const auto got = w.WaitFor(topic, payload);
        ASSERT_TRUE(got) << topic;
    }
}

TEST_F(RemoteTest, KilledOutrightTheLastWillSaysOffline) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(5, now - 1'000, now + 3'600'000)});
    ConnectedRunner(MqttArgs());
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/availability"}));
    ASSERT_TRUE(w.WaitFor(base_ + "/availability", "online"));
    runner_->Signal(SIGKILL);
    EXPECT_TRUE(w.WaitFor(base_ + "/availability", "offline"));
}

TEST_F(RemoteTest, AnOrderlyStopSaysOfflineAfterTheRelaysWentOff) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(5, now - 1'000, now + 3'600'000)});
    ConnectedRunner(MqttArgs());
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/availability", base_ + "/relay/5"}));
    ASSERT_TRUE(w.WaitFor(base_ + "/relay/5", "ON"));
    runner_->Signal(SIGTERM);
    EXPECT_EQ(runner_->Wait(), 0);
    std::size_t off = 0;
    std::size_t offline = 0;
    ASSERT_TRUE(w.WaitFor([&](const Watcher::Got& g) { return g.payload == "OFF"; }, 10s, 0, &off));
    ASSERT_TRUE(
        w.WaitFor([&](const Watcher::Got& g) { return g.payload == "offline"; }, 10s, 0, &offline));
    EXPECT_LT(off, offline);
}

TEST_F(RemoteTest, ATlsBrokerWhoseCertificateTheCaDidNotSignIsRefused) {
    ASSERT_TRUE(StartBroker(true));
    const std::int64_t now = NowMs();
    WriteProject({Record(1, now + 1'000, now + 3'600'000)});
    auto args = MqttArgs();
    args.insert(args.end(), {"--mqtt-ca", (dir_ / "other-ca.crt").string()});
    StartRunner(args);
    ASSERT_TRUE(runner_->WaitForLine("certificate verify failed")) << runner_->Out();
    ASSERT_TRUE(runner_->WaitForLine("0x01 on 1")) << "the schedule waits for the broker";
}

TEST_F(RemoteTest, APasswordOverPlainTcpToAnotherMachineIsWarnedAbout) {
    const std::int64_t now = NowMs();
    WriteProject({Record(1, now + 100'000'000, now + 200'000'000)});
    StartRunner({"--mqtt", "mqtt://192.0.2.1", "--mqtt-user", "u", "--mqtt-password-file",
                 (dir_ / "password").string()});
    ASSERT_TRUE(runner_->WaitForLine("MQTT: the password goes to 192.0.2.1 over plain TCP"))
        << runner_->Out();
    EXPECT_EQ(runner_->Out().find(testing_support::kBrokerPassword), std::string::npos);
}

TEST_F(RemoteTest, TheStatusCommandAnswersAndTakesCommandsByTheModeRules) {
    const std::int64_t now = NowMs();
    WriteProject({Record(8, now - 1'000, now + 3'600'000)});
    StartRunner({"--mode", "both"});
    ASSERT_TRUE(runner_->WaitForLine("0x80 on 8")) << runner_->Out();
    std::string out;
    ASSERT_EQ(RunToEnd({"--status", name_}, out), 0) << out;
    EXPECT_NE(out.find("byte 0x80"), std::string::npos) << out;
    EXPECT_NE(out.find("mode both, active"), std::string::npos) << out;
    EXPECT_NE(out.find("relay 8 ON   record 0"), std::string::npos) << out;
    EXPECT_NE(out.find("relay 3 OFF"), std::string::npos) << out;
    EXPECT_NE(out.find("port LPT 1 (simulated board): OK"), std::string::npos) << out;
    EXPECT_NE(out.find("next "), std::string::npos) << out;
    EXPECT_NE(out.find(" relay 8 OFF"), std::string::npos) << out;

    ASSERT_EQ(RunToEnd({"--command", name_, "relay", "3", "on"}, out), 0) << out;
    EXPECT_EQ(out, "ok: relay 3 ON, byte 0x84\n");
    EXPECT_NE(BoardLog().find("0378 84"), std::string::npos) << BoardLog();
    EXPECT_EQ(RunToEnd({"--command", name_, "relay", "9", "on"}, out), 2) << out;
    EXPECT_EQ(RunToEnd({"--status", name_ + "x"}, out), 1) << out;
    EXPECT_NE(out.find("no instance " + name_ + "x runs"), std::string::npos) << out;

    // Another user is refused, and nothing switches.
    ASSERT_EQ(RunToEnd({"--command", name_, "all", "off"}, out, 65534), 1) << out;
    EXPECT_NE(out.find("refused: user 65534 is neither"), std::string::npos) << out;
    EXPECT_EQ(BoardLog().find("0378 00", BoardLog().find("0378 84")), std::string::npos);
    EXPECT_TRUE(runner_->Running());
}

TEST_F(RemoteTest, TheStatusCommandAnswersWhileThePortIsWaitedFor) {
    const std::int64_t now = NowMs();
    WriteProject({Record(8, now - 1'000, now + 3'600'000)});
    std::ofstream(dir_ / "board.state") << "busy\n";
    StartRunner({"--mode", "both"});
    ASSERT_TRUE(runner_->WaitForLine("waiting for LPT 1")) << runner_->Out();
    std::string out;
    ASSERT_EQ(RunToEnd({"--status", name_}, out), 0) << out;
    EXPECT_NE(out.find("byte (nothing written yet)"), std::string::npos) << out;
    EXPECT_NE(out.find("not active"), std::string::npos) << out;
    EXPECT_NE(out.find("port LPT 1 (simulated board): waiting: "), std::string::npos) << out;
    EXPECT_NE(out.find("in use by another program"), std::string::npos) << out;
    EXPECT_EQ(RunToEnd({"--command", name_, "relay", "3", "on"}, out), 1) << out;
    EXPECT_EQ(out, "refused: the schedule is not active\n");

    // The port is free: the schedule starts and the fault is gone.
    std::ofstream(dir_ / "board.state") << "working\n";
    ASSERT_TRUE(runner_->WaitForLine("0x80 on 8")) << runner_->Out();
    ASSERT_EQ(RunToEnd({"--status", name_}, out), 0) << out;
    EXPECT_NE(out.find("mode both, active"), std::string::npos) << out;
    EXPECT_NE(out.find("port LPT 1 (simulated board): OK"), std::string::npos) << out;
    EXPECT_NE(out.find("relay 8 ON   record 0"), std::string::npos) << out;
}

TEST_F(RemoteTest, TheStatusCommandRefusesAManualCommandInTimerMode) {
    const std::int64_t now = NowMs();
    WriteProject({Record(8, now - 1'000, now + 3'600'000)});
    StartRunner({});
    ASSERT_TRUE(runner_->WaitForLine("0x80 on 8")) << runner_->Out();
    std::string out;
    EXPECT_EQ(RunToEnd({"--command", name_, "all", "off"}, out), 1) << out;
    EXPECT_EQ(out,
              "refused: timer mode takes no manual output (run with --mode manual or --mode "
              "both)\n");
    EXPECT_EQ(BoardLog().find("0378 00", BoardLog().find("0378 80")), std::string::npos);
}

TEST_F(RemoteTest, ClearingEmptiesTheRetainedTopicsAndEnds) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(5, now - 1'000, now + 3'600'000)});
    ConnectedRunner(MqttArgs());
    runner_->Signal(SIGTERM);
    ASSERT_EQ(runner_->Wait(), 0);
    std::string out;
    auto args = MqttArgs();
    args.insert(args.begin(), project_.string());
    args.push_back("--mqtt-clear");
    ASSERT_EQ(RunToEnd(args, out), 0) << out;
    EXPECT_NE(out.find("cleared the retained topics of " + name_), std::string::npos) << out;
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/#", "ha/#"}));
    EXPECT_FALSE(w.WaitFor([](const Watcher::Got& g) { return g.retained; }, 500ms));
}

// Root and a user on one box run one project name against one broker: two
// client ids, one base, which the first keeps.
TEST_F(RemoteTest, TwoRunnersWithOneProjectNameShareABrokerWithoutATakeover) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(5, now - 1'000, now + 3'600'000)});
    ConnectedRunner(MqttArgs());
    const fs::path user = dir_ / "user";
    fs::create_directories(user / "runtime");
    fs::copy_file(dir_ / "password", user / "password");
    for (const fs::path& p : {user, user / "runtime", user / "password"}) {
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    fs::permissions(user / "password", fs::perms(0600));
    fs::permissions(project_, fs::perms(0644));
    std::vector<std::string> args = {TAV_RUN_PROGRAM, project_.string(), "--simulated",
                                     "--log-every-write"};
    for (const std::string& a : MqttArgs()) args.push_back(a);
    args[args.size() - 3] = (user / "password").string();
    Process second(args,
                   {"XDG_RUNTIME_DIR=" + (user / "runtime").string(),
                    "TAV4100_BOARD_LOG=" + (user / "board.log").string(),
                    "TAV4100_BOARD_STATE=" + (user / "board.state").string()},
                   user / "out", user / "err", 65534);
    ASSERT_TRUE(second.WaitForLine("is announced by another instance"))
        << second.Out() << second.Err();
    // Both go on for a while: the first keeps its one connection, the second
    // switches its board but publishes nothing and takes no command.
    ASSERT_TRUE(second.WaitForLine("0x10 on 5")) << second.Out();
    std::this_thread::sleep_for(10s);
    EXPECT_TRUE(runner_->Running());
    EXPECT_TRUE(second.Running());
    EXPECT_EQ(runner_->Count("MQTT: connected to"), 1) << runner_->Out();
    EXPECT_EQ(runner_->Count("lost the connection"), 0) << runner_->Out();
    EXPECT_EQ(runner_->Count("taken over"), 0) << runner_->Out();
    EXPECT_EQ(second.Count("MQTT: connected to"), 0) << second.Out();
    EXPECT_EQ(second.Count("is announced by another instance"), 1) << second.Out();
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/owner"}));
    const auto owner =
        w.WaitFor([&](const Watcher::Got& g) { return g.topic == base_ + "/owner"; });
    ASSERT_TRUE(owner);
    EXPECT_TRUE(owner->payload.ends_with("-u0")) << owner->payload;
}

TEST_F(RemoteTest, ClearingBesideARunningInstanceIsRefusedAndClearsNothing) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(5, now - 1'000, now + 3'600'000)});
    ConnectedRunner(MqttArgs());
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/availability"}));
    ASSERT_TRUE(w.WaitFor(base_ + "/availability", "online"));
    std::string out;
    auto clear = MqttArgs();
    clear.insert(clear.begin(), project_.string());
    clear.push_back("--mqtt-clear");
    EXPECT_EQ(RunToEnd(clear, out), 6) << out;
    EXPECT_NE(out.find("the instance runs"), std::string::npos) << out;
    EXPECT_EQ(out.find("cleared the retained topics"), std::string::npos) << out;
    // The instance kept its connection, and its topics are there.
    EXPECT_EQ(runner_->Count("lost the connection"), 0) << runner_->Out();
    Watcher late;
    ASSERT_TRUE(late.Connect(broker_->Port(), {base_ + "/#"}));
    EXPECT_TRUE(late.WaitFor(base_ + "/relay/5", "ON"));
    // Stopped, it is cleared, and nothing comes back.
    runner_->Signal(SIGTERM);
    ASSERT_EQ(runner_->Wait(), 0);
    ASSERT_EQ(RunToEnd(clear, out), 0) << out;
    EXPECT_NE(out.find("cleared the retained topics of " + name_), std::string::npos) << out;
    Watcher after;
    ASSERT_TRUE(after.Connect(broker_->Port(), {base_ + "/#", "ha/#"}));
    EXPECT_FALSE(after.WaitFor([](const Watcher::Got& g) { return g.retained; }, 500ms));
}

TEST_F(RemoteTest, AnOldBaseIsClearedWhileTheInstanceRunsOnItsNewOne) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(5, now - 1'000, now + 3'600'000)});
    auto old = MqttArgs();
    old.insert(old.end(), {"--mqtt-base", "site/old"});
    ConnectedRunner(old);
    runner_->Signal(SIGTERM);
    ASSERT_EQ(runner_->Wait(), 0);
    runner_.reset();
    StartRunner(MqttArgs());
    ASSERT_TRUE(runner_->WaitForLine("MQTT: connected to", 2)) << runner_->Out();
    std::string out;
    auto clear = old;
    clear.insert(clear.begin(), project_.string());
    clear.push_back("--mqtt-clear");
    ASSERT_EQ(RunToEnd(clear, out), 0) << out;
    EXPECT_NE(out.find("under site/old"), std::string::npos) << out;
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {"site/old/#", base_ + "/relay/5"}));
    EXPECT_TRUE(w.WaitFor(base_ + "/relay/5", "ON"));
    EXPECT_FALSE(w.WaitFor(
        [](const Watcher::Got& g) { return g.topic.starts_with("site/old/") && g.retained; },
        500ms));
}

// The first command after the stall is written as it comes; the rest of the
// backlog, folded, in one write of the newest state.
TEST_F(RemoteTest, ABacklogAfterABrokerStallIsFoldedIntoOneWriteOfTheNewestState) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(1, now + 100'000'000, now + 200'000'000)});
    auto args = MqttArgs();
    args.insert(args.end(), {"--mode", "both"});
    ConnectedRunner(args);
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/byte"}));
    // A lone command is written at once.
    w.Send(base_ + "/relay/1/set", "ON");
    ASSERT_TRUE(w.WaitFor(base_ + "/byte", "0x01"));
    ASSERT_TRUE(runner_->WaitForLine("command relay 1 ON"));
    const int writesBefore = Writes(runner_->Out());
    broker_->Pause();
    constexpr int kCount = 500;
    for (int i = 0; i < kCount; ++i) {
        const int relay = i % 8 + 1;
        // The last word on relays 3 and 8 is ON, on the others OFF.
        const bool on = i >= kCount - 8 ? relay == 3 || relay == 8 : i % 3 == 0;
        w.Send(base_ + "/relay/" + std::to_string(relay) + "/set", on ? "ON" : "OFF");
    }
    std::this_thread::sleep_for(1s);
    broker_->Resume();
    ASSERT_TRUE(w.WaitFor(base_ + "/byte", "0x84")) << runner_->Out();
    ASSERT_TRUE(runner_->WaitForLine(" commands that waited together, folded into one write"))
        << runner_->Out();
    // The broker hands the backlog over in bursts, as fast as the machine
    // lets it: each burst is one write, a handful in all, never one a command.
    EXPECT_LE(Writes(runner_->Out()), writesBefore + 10) << runner_->Out();
    EXPECT_GE(Writes(runner_->Out()), writesBefore + 1) << runner_->Out();
    EXPECT_NE(BoardLog().find("0378 84"), std::string::npos) << BoardLog();
}

TEST_F(RemoteTest, ARetainedCommandSwitchesNothingAndIsGoneFromTheBroker) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(1, now + 100'000'000, now + 200'000'000)});
    auto args = MqttArgs();
    args.insert(args.end(), {"--mode", "both"});
    ConnectedRunner(args);
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/error"}));
    w.Send(base_ + "/relay/3/set", "ON", true);
    ASSERT_TRUE(w.WaitFor([](const Watcher::Got& g) {
        return g.payload.find("a retained command is not taken") != std::string::npos;
    })) << runner_->Out();
    EXPECT_EQ(BoardLog().find("0378 04"), std::string::npos) << BoardLog();
    EXPECT_TRUE(testing_support::NothingRetained(broker_->Port(), base_ + "/relay/3/set"));
    // And after a restart nothing comes again.
    runner_->Signal(SIGTERM);
    ASSERT_EQ(runner_->Wait(), 0);
    runner_.reset();
    StartRunner(args);
    ASSERT_TRUE(runner_->WaitForLine("MQTT: connected to", 2)) << runner_->Out();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(runner_->Count("a retained command"), 1) << runner_->Out();
}

// Every manual command is refused in Timer mode, over MQTT and the status
// socket alike.
TEST_F(RemoteTest, TimerModeRefusesEveryCommandKind) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(8, now - 1'000, now + 3'600'000)});
    ConnectedRunner(MqttArgs());
    ASSERT_TRUE(runner_->WaitForLine("0x80 on 8")) << runner_->Out();
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {base_ + "/error"}));
    const std::string refusal =
        "refused: timer mode takes no manual output (run with --mode manual or --mode both)";
    struct Kind {
        std::vector<std::string> words;
        const char* topic;
        const char* payload;
        const char* text;
    };
    const Kind kinds[] = {
        {{"relay", "3", "on"}, "relay/3/set", "ON", "relay 3 ON"},
        {{"relay", "8", "off"}, "relay/8/set", "OFF", "relay 8 OFF"},
        {{"relay", "2", "toggle"}, "relay/2/set", "TOGGLE", "relay 2 TOGGLE"},
        {{"all", "on"}, "all/set", "ON", "all ON"},
        {{"all", "off"}, "all/set", "OFF", "all OFF"},
        {{"relay", "4", "on-for", "2s"}, "relay/4/set", "ON-FOR 2s", "relay 4 ON for 2s"}};
    for (const Kind& k : kinds) {
        std::vector<std::string> ask = {"--command", name_};
        ask.insert(ask.end(), k.words.begin(), k.words.end());
        std::string out;
        EXPECT_EQ(RunToEnd(ask, out), 1) << k.text << ": " << out;
        EXPECT_EQ(out, refusal + "\n") << k.text;
        w.Send(base_ + "/" + k.topic, k.payload);
        EXPECT_TRUE(
            w.WaitFor(std::string(base_) + "/error",
                      std::string(k.text) + " from " + base_ + "/" + k.topic + ": " + refusal))
            << k.text;
    }
    // The board kept the schedule's byte all along.
    const std::string board = BoardLog();
    EXPECT_EQ(board.find("0378", board.find("0378 80") + 1), std::string::npos) << board;
}

TEST_F(RemoteTest, AFloodOfRefusedConnectionsLeavesTheSwitchLinesLogged) {
    const std::int64_t now = NowMs();
    WriteProject({Record(8, now + 4'000, now + 3'600'000)});
    StartRunner({});
    ASSERT_TRUE(runner_->WaitForLine("started")) << runner_->Out();
    const fs::path socketPath = dir_ / "runtime" / "tav4100-run" / name_ / "status.sock";
    // 20,000 connections from another user.
    const pid_t flood = fork();
    ASSERT_GE(flood, 0);
    if (flood == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath.c_str());
        for (int i = 0; i < 20'000; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                --i;
            } else {
                char buffer[256];
                while (read(fd, buffer, sizeof buffer) > 0) {
                }
            }
            close(fd);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(flood, &status, 0), flood);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(runner_->WaitForLine("0x80 on 8")) << runner_->Out().substr(0, 2000);
    EXPECT_EQ(runner_->Count("refused user 65534"), 1) << runner_->Out().substr(0, 2000);
    runner_->Signal(SIGTERM);
    EXPECT_EQ(runner_->Wait(), 0);
    EXPECT_TRUE(runner_->WaitForLine("stopped")) << runner_->Out().substr(0, 2000);
    // The refusals summed when it stops.
    EXPECT_EQ(runner_->Count("refused user 65534 19999 more times"), 1)
        << runner_->Out().substr(0, 2000);
}

TEST_F(RemoteTest, AStatusFolderTheRunnerMayNotEnterLeavesItRunningWithoutTheSocket) {
    const std::int64_t now = NowMs();
    WriteProject({Record(8, now - 1'000, now + 3'600'000)});
    fs::permissions(project_, fs::perms(0644));
    // Someone else's runtime folder, mode 700 (after su).
    const fs::path foreign = dir_ / "foreign";
    fs::create_directories(foreign);
    fs::permissions(foreign, fs::perms(0700));
    std::vector<std::string> args = {TAV_RUN_PROGRAM, project_.string(), "--simulated",
                                     "--log-every-write"};
    fs::permissions(dir_, fs::perms(0777));
    Process p(args,
              {"XDG_RUNTIME_DIR=" + foreign.string(),
               "TAV4100_BOARD_LOG=" + (dir_ / "board-u.log").string(),
               "TAV4100_BOARD_STATE=" + (dir_ / "board-u.state").string()},
              dir_ / "u.out", dir_ / "u.err", 65534);
    ASSERT_TRUE(p.WaitForLine("0x80 on 8")) << p.Out() << p.Err();
    EXPECT_TRUE(p.Running()) << p.Out() << p.Err();
    const std::string all = p.Out() + p.Err();
    EXPECT_NE(all.find(foreign.string()), std::string::npos) << all;
    EXPECT_NE(all.find("Permission denied"), std::string::npos) << all;
    EXPECT_NE(all.find("--status and --command cannot reach this instance"), std::string::npos)
        << all;
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << all;
}

// The service's socket, in the folder systemd made for the service's user in
// /run/tav4100-run: believed from that user (and root) alone.
TEST_F(RemoteTest, TheServiceSocketIsBelievedFromTheUserOfItsFolderAlone) {
    // A /run of the test's own, made as systemd makes it for a service.
    ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    struct Unmount {
        ~Unmount() { umount2("/run", MNT_DETACH); }
    } unmount;
    const fs::path folder = fs::path("/run/tav4100-run") / name_;
    fs::create_directories(folder);
    fs::permissions("/run/tav4100-run", fs::perms(0755));
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    const std::int64_t now = NowMs();
    WriteProject({Record(8, now - 1'000, now + 3'600'000)});
    fs::permissions(project_, fs::perms(0644));
    const fs::path user = dir_ / "service";
    fs::create_directories(user);
    ASSERT_EQ(chown(user.c_str(), 65534, 65534), 0);
    Process service({TAV_RUN_PROGRAM, project_.string(), "--simulated", "--log-every-write"},
                    {"RUNTIME_DIRECTORY=" + folder.string(),
                     "TAV4100_BOARD_LOG=" + (user / "board.log").string(),
                     "TAV4100_BOARD_STATE=" + (user / "board.state").string()},
                    user / "out", user / "err", 65534);
    ASSERT_TRUE(service.WaitForLine("0x80 on 8")) << service.Out() << service.Err();
    std::string out;
    ASSERT_EQ(RunToEnd({"--status", name_}, out), 0) << out;
    EXPECT_NE(out.find("byte 0x80"), std::string::npos) << out;
    // The folder is another user's: the server in it is not the instance.
    ASSERT_EQ(chown(folder.c_str(), 65533, 65533), 0);
    EXPECT_EQ(RunToEnd({"--command", name_, "all", "off"}, out), 1) << out;
    EXPECT_NE(out.find("runs as user 65534, not as this instance's user (65533)"),
              std::string::npos)
        << out;
    EXPECT_EQ(service.Count("command all OFF"), 0) << service.Out();
}

// Options a user gets wrong are named, and a password file others may write
// is never used.
TEST_F(RemoteTest, WrongMqttOptionsAreNamed) {
    const std::int64_t now = NowMs();
    WriteProject({Record(1, now + 100'000'000, now + 200'000'000)});
    std::ofstream(dir_ / "open-password") << "pw\n";
    fs::permissions(dir_ / "open-password", fs::perms(0666));
    struct Row {
        std::vector<std::string> args;
        const char* said;
    };
    const Row rows[] = {{{"--mqtt", "mqtt://127.0.0.1", "--mqtt-user", "u", "--mqtt-password-file",
                          (dir_ / "open-password").string()},
                         "may be written by other users (mode 0666)"},
                        {{"--mqtt", "mqtt://u:s3cret@127.0.0.1"}, "--mqtt-password-file FILE"},
                        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-discovery", "ha/#"}, "wildcard"},
                        {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-base", "site/+/x"}, "wildcard"}};
    for (const Row& row : rows) {
        std::vector<std::string> args = {project_.string(), "--simulated"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::string out;
        EXPECT_EQ(RunToEnd(args, out), 2) << out;
        EXPECT_NE(out.find(row.said), std::string::npos) << out;
        EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
        EXPECT_EQ(out.find("bad port"), std::string::npos) << out;
    }
}

TEST_F(RemoteTest, APasswordFileEveryUserMayReadIsWarnedAbout) {
    ASSERT_TRUE(StartBroker());
    const std::int64_t now = NowMs();
    WriteProject({Record(1, now + 100'000'000, now + 200'000'000)});
    fs::permissions(dir_ / "password", fs::perms(0644));
    ConnectedRunner(MqttArgs());
    EXPECT_TRUE(runner_->WaitForLine("may be read by every user (mode 0644)")) << runner_->Out();
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// The board's writes after the first one of `byte` ("04"): "0378 04" ... .
std::vector<std::string> WritesFrom(const std::string& board, const std::string& byte) {
    std::vector<std::string> writes;
    std::istringstream lines(board.substr(std::min(board.find("0378 " + byte), board.size())));
    for (std::string line; std::getline(lines, line);) writes.push_back(line);
    return writes;
}

TEST_F(RemoteTest, OnForSwitchesOnNowAndOffAfterItsTime) {
    const std::int64_t now = NowMs();
    WriteProject({Record(8, now + 100'000'000, now + 200'000'000)});
    StartRunner({"--mode", "both", "--relay-name", "3=Pump"});
    ASSERT_TRUE(runner_->WaitForLine("0x00")) << runner_->Out();
    const auto asked = std::chrono::steady_clock::now();
    std::string out;
    ASSERT_EQ(RunToEnd({"--command", name_, "relay", "3", "on-for", "2s"}, out), 0) << out;
    EXPECT_EQ(out, "ok: relay 3 ON for 2s, byte 0x04\n");
    ASSERT_EQ(RunToEnd({"--status", name_}, out), 0) << out;
    EXPECT_NE(out.find("\nrelay 3 (Pump) ON   off at "), std::string::npos) << out;
    // Its end is the next switch, before the record's.
    EXPECT_NE(out.find(" relay 3 (Pump) OFF\n"), std::string::npos) << out;
    ASSERT_TRUE(runner_->WaitForLine("relay 3 (Pump) OFF (on-for 2s ended)")) << runner_->Out();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_EQ(WritesFrom(BoardLog(), "04"), (std::vector<std::string>{"0378 04", "0378 00"}))
        << BoardLog();
    ASSERT_EQ(RunToEnd({"--status", name_}, out), 0) << out;
    EXPECT_NE(out.find("\nrelay 3 (Pump) OFF\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("off at"), std::string::npos) << out;
    EXPECT_NE(out.find(" relay 8 ON\n"), std::string::npos) << out;
}

TEST_F(RemoteTest, OnForIsKeptAcrossAReloadOfTheProject) {
    const std::int64_t now = NowMs();
    WriteProject({Record(8, now + 100'000'000, now + 200'000'000)});
    StartRunner({"--mode", "both"});
    ASSERT_TRUE(runner_->WaitForLine("0x00")) << runner_->Out();
    std::string out;
    ASSERT_EQ(RunToEnd({"--command", name_, "relay", "3", "on-for", "4s"}, out), 0) << out;
    WriteProject({Record(8, now + 100'000'000, now + 300'000'000)});
    runner_->Signal(SIGHUP);
    ASSERT_TRUE(runner_->WaitForLine("SIGHUP: reloaded")) << runner_->Out();
    ASSERT_EQ(runner_->Count("(on-for 4s ended)"), 0) << "the reload came too late to tell";
    ASSERT_EQ(RunToEnd({"--status", name_}, out), 0) << out;
    EXPECT_NE(out.find("\nrelay 3 ON   off at "), std::string::npos) << out;
    ASSERT_TRUE(runner_->WaitForLine("relay 3 OFF (on-for 4s ended)")) << runner_->Out();
    // The reload wrote the relay's ON again, and only its end switched it off.
    const std::vector<std::string> writes = WritesFrom(BoardLog(), "04");
    ASSERT_GE(writes.size(), 2u) << BoardLog();
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i], "0378 04") << i;
    EXPECT_EQ(writes.back(), "0378 00") << BoardLog();
}

// What switched and why: a record, a command, and the record's end, each as
// it reached the port, named with the relay's name.
TEST_F(RemoteTest, TheStatusTellsWhatSwitchedAndWhy) {
    const std::int64_t now = NowMs();
    WriteProject({Record(2, now + 1'000, now + 2'500)});
    StartRunner({"--mode", "both", "--relay-name", "2=Pump"});
    ASSERT_TRUE(runner_->WaitForLine("0x00")) << runner_->Out();
    std::string out;
    ASSERT_EQ(RunToEnd({"--status", name_}, out), 0) << out;
    EXPECT_NE(out.find("\nswitched nothing yet\n"), std::string::npos) << out;
    ASSERT_EQ(RunToEnd({"--command", name_, "relay", "5", "on"}, out), 0) << out;
    ASSERT_TRUE(runner_->WaitForLine("record 0 OFF")) << runner_->Out();
    ASSERT_EQ(RunToEnd({"--status", name_}, out), 0) << out;
    const std::size_t command = out.find(" relay 5 ON, remote command\n");
    const std::size_t on = out.find(" relay 2 (Pump) ON, record 0\n");
    const std::size_t off = out.find(" relay 2 (Pump) OFF, record 0\n");
    ASSERT_NE(command, std::string::npos) << out;
    ASSERT_NE(on, std::string::npos) << out;
    ASSERT_NE(off, std::string::npos) << out;
    // Oldest first, as they came, each line a switch.
    EXPECT_LT(command, on) << out;
    EXPECT_LT(on, off) << out;
    EXPECT_EQ(out.find("switched nothing yet"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.rfind('\n', off) + 1, 9), "switched ") << out;
}

TEST_F(RemoteTest, OnForIsCancelledByALaterCommandForTheRelay) {
    const std::int64_t now = NowMs();
    WriteProject({Record(8, now + 100'000'000, now + 200'000'000)});
    StartRunner({"--mode", "manual"});
    ASSERT_TRUE(runner_->WaitForLine("0x00")) << runner_->Out();
    struct Cancel {
        std::vector<std::string> words;
        const char* relay3;  // its line in the status after relay 5's time ended
    };
    const Cancel cancels[] = {{{"relay", "3", "on"}, "\nrelay 3 ON \n"},
                              {{"relay", "3", "off"}, "\nrelay 3 OFF\n"},
                              {{"relay", "3", "toggle"}, "\nrelay 3 OFF\n"},
                              {{"relay", "3", "on-for", "1h"}, "\nrelay 3 ON   off at "},
                              {{"all", "off"}, "\nrelay 3 OFF\n"}};
    int round = 0;
    for (const Cancel& c : cancels) {
        SCOPED_TRACE(c.words.back());
        std::string out;
        ASSERT_EQ(RunToEnd({"--command", name_, "relay", "3", "on-for", "1s"}, out), 0) << out;
        std::vector<std::string> ask = {"--command", name_};
        ask.insert(ask.end(), c.words.begin(), c.words.end());
        ASSERT_EQ(RunToEnd(ask, out), 0) << out;
        // Relay 5's time starts after relay 3's and ends after it: once it
        // has ended, relay 3's would have too.
        ASSERT_EQ(RunToEnd({"--command", name_, "relay", "5", "on-for", "1s"}, out), 0) << out;
        ASSERT_TRUE(runner_->WaitForLine("relay 5 OFF (on-for 1s ended)", ++round))
            << runner_->Out();
        ASSERT_EQ(RunToEnd({"--status", name_}, out), 0) << out;
        EXPECT_NE(out.find(c.relay3), std::string::npos) << out;
    }
    EXPECT_EQ(runner_->Count("relay 3 OFF (on-for"), 0) << runner_->Out();
}

QJsonObject JsonObject(const std::string& payload) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << payload;
    return doc.object();
}

std::string Field(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString().toStdString();
}

TEST_F(RemoteTest, RelayNamesReachTheLogTheStatusTheCheckAndHomeAssistantIntact) {
    ASSERT_TRUE(StartBroker());
    const std::string thirtyTwo =
        "\xC3\x84\xC3\x96\xC3\x9C"
        "abcdefghijklmnopqrstuvwxyz012";
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "\xC3\xA9";
    // Given, and as every output must show it.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Pu\"mp\",\"name\":\"x", "Pu\"mp\",\"name\":\"x"},
        {"back\\slash\\", "back\\slash\\"},
        {"a/b#c+d", "a/b#c+d"},
        {"line\nbreak\r\n", "line break"},
        {"\xF0\x9F\x8C\xB1 Beet", "\xF0\x9F\x8C\xB1 Beet"},
        {thirtyTwo, thirtyTwo},
        {forty, forty.substr(0, 64)},
        {"", ""}};
    // Relays 5 and 6 in the options file, the others on the command line.
    std::ofstream(dir_ / (name_ + ".conf")) << "--relay-name 5=" << names[4].first << "\n"
                                            << "--relay-name 6=" << names[5].first << "\n";
    std::vector<std::string> args = MqttArgs();
    for (const int relay : {1, 2, 3, 4, 7}) {
        args.insert(args.end(),
                    {"--relay-name", std::to_string(relay) + "=" +
                                         names[static_cast<std::size_t>(relay - 1)].first});
    }
    const std::int64_t now = NowMs();
    WriteProject({Record(2, now - 1'000, now + 3'600'000)});

    std::vector<std::string> check = {"--check", project_.string()};
    check.insert(check.end(), args.begin(), args.end());
    std::string out;
    ASSERT_EQ(RunToEnd(check, out), 0) << out;
    EXPECT_NE(out.find("record 0: relay 2 (back\\slash\\), "), std::string::npos) << out;

    args.insert(args.end(), {"--mode", "both"});
    Watcher w;
    ASSERT_TRUE(w.Connect(broker_->Port(), {"ha/#", base_ + "/#"}));
    ConnectedRunner(args);
    ASSERT_TRUE(runner_->WaitForLine("record 0 relay 2 (back\\slash\\) ON")) << runner_->Out();
    for (int relay = 1; relay <= 8; ++relay) {
        SCOPED_TRACE(relay);
        const std::string& name = names[static_cast<std::size_t>(relay - 1)].second;
        const std::string topic =
            "ha/switch/" + Node() + "/relay" + std::to_string(relay) + "/config";
        const auto config = w.WaitFor([&](const Watcher::Got& g) { return g.topic == topic; });
        ASSERT_TRUE(config) << topic;
        const QJsonObject o = JsonObject(config->payload);
        EXPECT_EQ(Field(o, "name"),
                  "Relay " + std::to_string(relay) + (name.empty() ? "" : " (" + name + ")"));
        EXPECT_EQ(Field(o, "state_topic"), base_ + "/relay/" + std::to_string(relay));
        EXPECT_EQ(Field(o, "command_topic"), base_ + "/relay/" + std::to_string(relay) + "/set");
    }
    // No name, nor any part of one, in a topic.
    for (const Watcher::Got& g : w.All()) {
        EXPECT_EQ(g.topic.find_first_of("#+\"\\ "), std::string::npos) << g.topic;
        for (const char* part : {"Beet", "slash", "mp", "break", "\xC3"}) {
            EXPECT_EQ(g.topic.find(part), std::string::npos) << g.topic;
        }
    }

    ASSERT_EQ(RunToEnd({"--status", name_}, out), 0) << out;
    for (int relay = 1; relay <= 8; ++relay) {
        const std::string& name = names[static_cast<std::size_t>(relay - 1)].second;
        const std::string line = "\nrelay " + std::to_string(relay) +
                                 (name.empty() ? "" : " (" + name + ")") +
                                 (relay == 2 ? " ON   record 0\n" : " OFF\n");
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }

    // On for a while over MQTT: its end is the next switch, and then it goes off.
    w.Send(base_ + "/relay/3/set", "ON-FOR 1s");
    ASSERT_TRUE(w.WaitFor(base_ + "/relay/3", "ON")) << runner_->Out();
    EXPECT_TRUE(w.WaitFor([&](const Watcher::Got& g) {
        return g.topic == base_ + "/next" &&
               g.payload.find(R"("relay":3,"state":"OFF")") != std::string::npos;
    })) << runner_->Out();
    ASSERT_TRUE(runner_->WaitForLine("relay 3 (a/b#c+d) OFF (on-for 1s ended)")) << runner_->Out();
    EXPECT_TRUE(w.WaitFor(base_ + "/relay/3", "OFF")) << runner_->Out();
}

}  // namespace
}  // namespace tav
