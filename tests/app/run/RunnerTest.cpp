// tav4100-run: its arguments and log lines, and the program itself started as
// processes on the simulated board: the switches against tav4100-plan, the
// signals, a record that cannot be read, a port that cannot be used, and the
// guard against a second copy.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/run/Runner.h"
#include "schedule/Clock.h"
#include "schedule/NumberText.h"
#include "schedule/RecordList.h"
#include "schedule/TextFile.h"
#include "tools/plan/Plan.h"

extern char** environ;

namespace tav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An upper bound for anything the runner is waited for; the tests never wait
// it out unless something is broken.
constexpr auto kPatience = 20s;

// ------------------------------------------------------------ arguments and lines

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    int lpt;
    bool simulated;
    const char* error;  // a part of the error text
};

class Arguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(Arguments, ParseOrTellWhy) {
    const ArgsCase& c = GetParam();
    std::string error;
    const auto options = run::ParseArguments(c.args, error);
    ASSERT_EQ(options.has_value(), c.ok) << error;
    if (!c.ok) {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    EXPECT_EQ(options->lpt, c.lpt);
    EXPECT_EQ(options->simulated, c.simulated);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Arguments,
    ::testing::Values(
        ArgsCase{"file_only", {"a.kmf"}, true, 1, false, ""},
        ArgsCase{"lpt_and_board", {"--lpt", "3", "a.kmf", "--simulated"}, true, 3, true, ""},
        ArgsCase{"no_file", {"--simulated"}, false, 0, false, "no project file"},
        ArgsCase{"lpt_four", {"a.kmf", "--lpt", "4"}, false, 0, false, "--lpt"},
        ArgsCase{"lpt_missing", {"a.kmf", "--lpt"}, false, 0, false, "missing value"},
        ArgsCase{"two_files", {"a.kmf", "b.kmf"}, false, 0, false, "more than one"},
        ArgsCase{"unknown", {"a.kmf", "--fast"}, false, 0, false, "unknown option"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwitchText, NamesTheRelaysThatChanged) {
    EXPECT_EQ(run::SwitchText(0x00, 0x81), "0x81 on 1 8");
    EXPECT_EQ(run::SwitchText(0x81, 0x01), "0x01 off 8");
    EXPECT_EQ(run::SwitchText(0x06, 0x03), "0x03 on 1 off 3");
    EXPECT_EQ(run::SwitchText(0x10, 0x10), "0x10");
}

// ------------------------------------------------------------ the program

// How a copy is kept apart from copies of the program that run elsewhere on
// the machine for the same user (the guard holds per user): a runtime folder
// of the test's own, and, where the test may (as root, with unshare), a
// network namespace and a lock folder of its own.
struct Apart {
    std::string runtimeDir;
    // 0: a namespace of its own; otherwise the copy joins that process's.
    pid_t joinPid = 0;
};

bool CanUseNamespaces() {
    static const bool can =
        geteuid() == 0 && std::system("unshare --net --mount true 2>/dev/null") == 0;
    return can;
}

// One tav4100-run process with its two output streams.
class RunnerProcess {
public:
    explicit RunnerProcess(const std::vector<std::string>& args, const Apart& apart = {}) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        for (const int fd : {out[0], out[1], err[0], err[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        std::vector<std::string> all;
        if (CanUseNamespaces() && apart.joinPid == 0) {
            // unshare and sh both exec: the process is the runner's.
            all = {"unshare",
                   "--net",
                   "--mount",
                   "--",
                   "sh",
                   "-c",
                   "d=/tmp/tav4100-$(id -u) && mkdir -p -m 700 \"$d\" && "
                   "mount -t tmpfs -o mode=0700 tmpfs \"$d\" && exec \"$0\" \"$@\""};
        } else if (CanUseNamespaces()) {
            const std::string pid = std::to_string(apart.joinPid);
            all = {"nsenter", "--net=/proc/" + pid + "/ns/net", "--mount=/proc/" + pid + "/ns/mnt",
                   "--"};
        }
        all.push_back(TAV_RUN_PROGRAM);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) continue;
            environment.emplace_back(*e);
        }
        if (!apart.runtimeDir.empty()) environment.push_back("XDG_RUNTIME_DIR=" + apart.runtimeDir);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    pid_t Pid() const { return pid_; }
    ~RunnerProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (outFd_ >= 0) close(outFd_);
        if (errFd_ >= 0) close(errFd_);
    }

    bool Started() const { return pid_ > 0; }
    void Signal(int number) { kill(pid_, number); }

    // Reads until a line of standard output contains `text`; true when one did.
    bool WaitForLine(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            for (; checked_ < lines_.size(); ++checked_) {
                if (lines_[checked_].find(text) != std::string::npos) {
                    ++checked_;
                    return true;
                }
            }
            if (!ReadSome(deadline)) return false;
        }
        return false;
    }
    // Reads both streams to their end and returns the exit status; -1 when the
    // process did not end in time or was killed.
    int Wait() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (ReadSome(deadline)) {
        }
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    const std::vector<std::string>& Lines() const { return lines_; }
    // The line the last successful WaitForLine found.
    const std::string& Matched() const { return lines_[checked_ - 1]; }
    const std::string& Errors() const { return errors_; }

private:
    // Waits for output; false once both streams have ended or the deadline passed.
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        if (outFd_ < 0 && errFd_ < 0) return false;
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        if (fds[0].revents != 0) {
            const ssize_t n = read(outFd_, buffer, sizeof buffer);
            if (n <= 0) {
                close(outFd_);
                outFd_ = -1;
            } else {
                partial_.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
                    lines_.push_back(partial_.substr(0, end));
                    partial_.erase(0, end + 1);
                }
            }
        }
        if (fds[1].revents != 0) {
            const ssize_t n = read(errFd_, buffer, sizeof buffer);
            if (n <= 0) {
                close(errFd_);
                errFd_ = -1;
            } else {
                errors_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t checked_ = 0;
    std::string errors_;
};

constexpr std::int64_t kMsPerDay = 86'400'000;

std::int64_t NowMs() {
    SystemClock clock;
    return std::llround(clock.Now() * static_cast<double>(kMsPerDay));
}

std::string Moment(std::int64_t ms) {
    return FormatNumber(static_cast<double>(ms) / static_cast<double>(kMsPerDay), '.');
}

// A record in date mode on `relay` from `onMs` to `offMs`, pulsing by the
// toggle texts ("0" for none).
RecordList Record(int relay, std::int64_t onMs, std::int64_t offMs, const char* toggleOn = "0",
                  const char* toggleOff = "0") {
    return {std::to_string(relay),
            Moment(onMs),
            Moment(offMs),
            toggleOn,
            toggleOff,
            "0000000",
            "0",
            "0",
            "0"};
}

RecordList Join(std::initializer_list<RecordList> records) {
    RecordList all;
    for (const RecordList& record : records) all.insert(all.end(), record.begin(), record.end());
    return all;
}

// "YYYY-MM-DD HH:MM:SS.mmm" to milliseconds since 30 December 1899.
std::int64_t LineMs(const std::string& line) {
    const auto seconds = plan::ParseLocalDateTime(line.substr(0, 19));
    return seconds.value_or(-1) + std::stoi(line.substr(20, 3));
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tav4100-run-test-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        project_ = dir_ / "project.kmf";
        runtime_ = dir_ / "runtime";
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void WriteProject(const RecordList& lines) {
        ASSERT_FALSE(WriteLinesFile(project_, lines).has_value());
    }
    // Relay `relay` on from an hour ago for an hour from now.
    RecordList OnNow(int relay) {
        const std::int64_t now = NowMs();
        return Record(relay, now - 3'600'000, now + 3'600'000);
    }
    std::vector<std::string> Args(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {project_.string(), "--simulated"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Copies of this test's own; `join` shares the guard with another one.
    RunnerProcess Start(const std::vector<std::string>& args, pid_t join = 0) {
        return RunnerProcess(args, Apart{runtime_.string(), join});
    }

    fs::path dir_;
    fs::path project_;
    fs::path runtime_;
};

TEST_F(RunnerTest, SwitchesAsThePlanSays) {
    // From two whole seconds ahead, on the plan's 100 ms grid. The toggle
    // counts passes, so a tick that a busy machine drops moves its flips
    // later: every switch lies 400 ms or more from the next.
    const std::int64_t start = (NowMs() / 1000 + 2) * 1000;
    WriteProject(Join(
        {Record(1, start, start + 3'300), Record(2, start + 500, start + 2'500, "0.8", "0.8")}));
    plan::Options planned;
    planned.file = project_;
    planned.fromMs = start - 1'000;
    planned.toMs = start + 4'000;
    planned.mode = 2;
    std::ostringstream planOut, planErr;
    ASSERT_EQ(plan::Run(planned, planOut, planErr), plan::kExitOk) << planErr.str();
    std::vector<std::string> expected;
    std::istringstream planLines(planOut.str());
    for (std::string line; std::getline(planLines, line);) expected.push_back(line);
    ASSERT_GE(expected.size(), 4u);

    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(runner.Started());
    ASSERT_TRUE(runner.WaitForLine("started"));
    std::vector<std::string> switches;
    while (switches.size() < expected.size() && runner.WaitForLine(" 0x")) {
        switches.push_back(runner.Matched());
    }
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    ASSERT_EQ(switches.size(), expected.size());
    std::uint8_t before = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string byte = expected[i].substr(24, 4);
        const auto value = static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16));
        EXPECT_EQ(switches[i].substr(24), run::SwitchText(before, value)) << switches[i];
        before = value;
        // A tick comes every 100 ms, not on the plan's grid: at most one tick
        // early, and late by no more than a busy machine makes it.
        const std::int64_t late = LineMs(switches[i]) - LineMs(expected[i]);
        EXPECT_GT(late, -100) << switches[i] << " / " << expected[i];
        EXPECT_LT(late, 1'000) << switches[i] << " / " << expected[i];
    }
}

class StopSignal : public RunnerTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignal, SwitchesEveryRelayOffAndExitsZero) {
    WriteProject(Join({OnNow(3), OnNow(6)}));
    RunnerProcess runner = Start(Args({"--lpt", "2"}));
    ASSERT_TRUE(runner.WaitForLine("LPT 2 at 0x278"));
    ASSERT_TRUE(runner.WaitForLine(" 0x24 on 3 6"));
    runner.Signal(GetParam());
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    const auto& lines = runner.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find(" 0x00 off 3 6"), std::string::npos);
    EXPECT_NE(
        lines.back().find("stopped (" + std::string(GetParam() == SIGTERM ? "SIGTERM" : "SIGINT") +
                          "): relays off, port released"),
        std::string::npos)
        << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "term" : "int"; });

TEST_F(RunnerTest, HangUpReloadsAndKeepsTheRunningCopyOfAnUnreadableFile) {
    WriteProject(OnNow(3));
    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(runner.WaitForLine(" 0x04 on 3"));
    WriteProject(Join({OnNow(5), OnNow(3)}));
    runner.Signal(SIGHUP);
    ASSERT_TRUE(runner.WaitForLine("SIGHUP: reloaded " + project_.string() + ": 2 records"));
    // Relay 3 stays on without a write of its own going off in between.
    ASSERT_TRUE(runner.WaitForLine(" 0x14 on 5"));

    fs::remove(project_);
    runner.Signal(SIGHUP);
    ASSERT_TRUE(runner.WaitForLine("SIGHUP: cannot read project file " + project_.string() +
                                   "; the running schedule goes on"));
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    // Nothing was written between the failed reload and the stop.
    const auto& lines = runner.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 3].find("cannot read project file"), std::string::npos);
    EXPECT_NE(lines[lines.size() - 2].find(" 0x00 off 3 5"), std::string::npos);
}

TEST_F(RunnerTest, UnreadableRecordSwitchesOffAndExitsWithItsOwnStatus) {
    RecordList bad = OnNow(2);
    bad[kRelayLine] = "9";
    WriteProject(Join({OnNow(1), bad}));
    RunnerProcess runner = Start(Args());
    EXPECT_EQ(runner.Wait(), run::kExitFatalRecord) << runner.Errors();
    EXPECT_NE(runner.Errors().find("Fatal error in time data. Record 1."), std::string::npos)
        << runner.Errors();
    const auto& lines = runner.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 3].find(" 0x00"), std::string::npos) << lines[lines.size() - 3];
    EXPECT_NE(lines[lines.size() - 2].find("Fatal error in time data. Record 1."),
              std::string::npos);
    EXPECT_NE(lines.back().find("stopped (fatal error)"), std::string::npos);
}

TEST_F(RunnerTest, UnusablePortEndsAtOnceWithTheReason) {
    if (fs::exists("/dev/parport0")) GTEST_SKIP() << "this machine has a parallel port";
    WriteProject(OnNow(1));
    RunnerProcess runner = Start({project_.string()});
    EXPECT_EQ(runner.Wait(), run::kExitPortUnusable);
    EXPECT_NE(runner.Errors().find("tav4100-run: Port Error: LPT 1: "), std::string::npos)
        << runner.Errors();
    EXPECT_NE(runner.Errors().find("/dev/parport0"), std::string::npos) << runner.Errors();
    EXPECT_TRUE(runner.Lines().empty());
}

TEST_F(RunnerTest, SecondCopyIsRefusedAndTheFirstRunsOn) {
    WriteProject(OnNow(4));
    RunnerProcess first = Start(Args());
    ASSERT_TRUE(first.WaitForLine(" 0x08 on 4"));
    RunnerProcess second = Start(Args(), first.Pid());
    EXPECT_EQ(second.Wait(), run::kExitAlreadyRunning);
    EXPECT_NE(second.Errors().find(" 4100  is already running."), std::string::npos);
    EXPECT_TRUE(second.Lines().empty());
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), run::kExitOk);
}

struct StartFailure {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* error;
};

class StartFailures : public RunnerTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailures, EndWithStatusAndReason) {
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        if (arg == "PROJECT") arg = (dir_ / "missing.kmf").string();
    }
    RunnerProcess runner = Start(args);
    EXPECT_EQ(runner.Wait(), GetParam().status);
    EXPECT_NE(runner.Errors().find(GetParam().error), std::string::npos) << runner.Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartFailures,
    ::testing::Values(StartFailure{"missing_project",
                                   {"PROJECT", "--simulated"},
                                   2,
                                   "tav4100-run: cannot read project file "},
                      StartFailure{"bad_lpt", {"PROJECT", "--lpt", "0"}, 2, "bad value for --lpt"},
                      StartFailure{"no_project", {}, 2, "no project file given"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunnerHelp, PrintsTheUsage) {
    RunnerProcess runner({"--help"});
    EXPECT_EQ(runner.Wait(), 0);
    ASSERT_FALSE(runner.Lines().empty());
    EXPECT_EQ(runner.Lines()[0].rfind("usage: tav4100-run FILE.kmf", 0), 0u);
}

}  // namespace
}  // namespace tav
