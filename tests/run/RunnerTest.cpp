// tav4100-run: its arguments, and the program itself started as processes on
// the simulated board: the switches against tav4100-plan, the signals, the
// project files it refuses at start and on reload, the log on pipes that are
// full or closed, closed standard descriptors, the journal's priorities, a
// port that is missing, busy or failing, sd_notify, the guard, the options
// file and --check.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run/Runner.h"
#include "schedule/Clock.h"
#include "schedule/NumberText.h"
#include "schedule/RecordList.h"
#include "schedule/TextFile.h"
#include "tests/TempFolder.h"
#include "tests/support/Namespaces.h"
#include "tests/support/Records.h"
#include "tools/plan/Plan.h"

extern char** environ;

namespace tav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An upper bound for anything the runner is waited for; the tests never wait
// it out unless something is broken.
constexpr auto kPatience = 20s;

// ------------------------------------------------------------ arguments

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

using test::CanUseNamespaces;

// How a copy is started.
struct Launch {
    std::string runtimeDir;
    // 0: a namespace of its own; otherwise the copy joins that process's.
    pid_t joinPid = 0;
    // "NAME=value" added to the environment.
    std::vector<std::string> env;
    // Standard descriptors closed in the copy.
    std::vector<int> closed;
    // What standard output is.
    enum class Out { Read, Full, Closed } out = Out::Read;
    // Run in the copy's namespace before the program, after its lock folder
    // is made.
    std::string prepare;
};

// One tav4100-run process with its two output streams.
class RunnerProcess {
public:
    explicit RunnerProcess(const std::vector<std::string>& args, const Launch& launch = {}) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        if (launch.out == Launch::Out::Full) {
            // The smallest pipe, already full: the first line cannot go out.
            fcntl(out[1], F_SETPIPE_SZ, 4096);
            fcntl(out[1], F_SETFL, O_NONBLOCK);
            const std::string fill = "fill\n";
            while (write(out[1], fill.data(), fill.size()) > 0) {
            }
            fcntl(out[1], F_SETFL, 0);
        }
        if (launch.out == Launch::Out::Closed) {
            close(out[0]);
            out[0] = -1;
        }
        reading_ = launch.out == Launch::Out::Read;
        const auto isClosed = [&](int fd) {
            return std::find(launch.closed.begin(), launch.closed.end(), fd) != launch.closed.end();
        };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!isClosed(1)) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (!isClosed(2)) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        for (const int fd : launch.closed) posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<std::string> all;
        if (CanUseNamespaces() && launch.joinPid == 0) {
            all = test::InOwnNamespaces(true, launch.prepare);
        } else if (CanUseNamespaces()) {
            const std::string pid = std::to_string(launch.joinPid);
            all = {"nsenter", "--net=/proc/" + pid + "/ns/net", "--mount=/proc/" + pid + "/ns/mnt",
                   "--"};
        }
        all.push_back(TAV_RUN_PROGRAM);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = test::EnvironmentOfItsOwn();
        if (!launch.runtimeDir.empty()) {
            environment.push_back("XDG_RUNTIME_DIR=" + launch.runtimeDir);
        }
        // A variable the launch names replaces the one inherited: the first
        // of two is the one a program reads.
        for (const std::string& entry : launch.env) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
        }
        environment.insert(environment.end(), launch.env.begin(), launch.env.end());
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
    ~RunnerProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (outFd_ >= 0) close(outFd_);
        if (errFd_ >= 0) close(errFd_);
    }

    pid_t Pid() const { return pid_; }
    bool Started() const { return pid_ > 0; }
    void Signal(int number) { kill(pid_, number); }
    // Standard output is read from now on (a full pipe is drained).
    void StartReading() { reading_ = true; }
    // The reader of standard output goes away.
    void CloseOutput() {
        if (outFd_ >= 0) close(outFd_);
        outFd_ = -1;
    }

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
    // Lines containing `text`.
    std::size_t Count(const std::string& text) const {
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(),
                          [&](const auto& l) { return l.find(text) != std::string::npos; }));
    }

private:
    // Waits for output; false once both streams have ended or the deadline passed.
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        const int out = reading_ ? outFd_ : -1;
        if (out < 0 && errFd_ < 0) {
            // Only an unread pipe is left: the process's end is all there is.
            if (outFd_ < 0) return false;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                exitStatus_ = status;
                return false;
            }
            std::this_thread::sleep_for(10ms);
            return std::chrono::steady_clock::now() < deadline;
        }
        pollfd fds[2] = {{out, POLLIN, 0}, {errFd_, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 50))) < 0) return false;
        char buffer[4096];
        if (out >= 0 && fds[0].revents != 0) {
            const ssize_t n = read(outFd_, buffer, sizeof buffer);
            if (n <= 0) {
                close(outFd_);
                outFd_ = -1;
            } else {
                partial_.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
                    std::string line = partial_.substr(0, end);
                    partial_.erase(0, end + 1);
                    if (line != "fill") lines_.push_back(std::move(line));
                }
            }
        }
        if (errFd_ >= 0 && fds[1].revents != 0) {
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
    int exitStatus_ = 0;
    bool reading_ = true;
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

using test::Join;
using test::MomentMs;

// A record in date mode on `relay` from `onMs` to `offMs`, pulsing by the
// toggle texts ("0" for none).
RecordList Record(int relay, std::int64_t onMs, std::int64_t offMs, const char* toggleOn = "0",
                  const char* toggleOff = "0", char separator = '.') {
    return test::Record(std::to_string(relay), MomentMs(onMs, separator),
                        MomentMs(offMs, separator), toggleOn, toggleOff);
}

// "YYYY-MM-DD HH:MM:SS.mmm" to milliseconds since 30 December 1899.
std::int64_t LineMs(const std::string& line) {
    const auto seconds = plan::ParseLocalDateTime(line.substr(0, 19));
    return seconds.value_or(-1) + std::stoi(line.substr(20, 3));
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& file, const std::string& text) {
    // Replaced, not rewritten in place, as an editor's save does.
    const fs::path temporary = file.string() + ".new";
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, file);
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing_support::UniqueTempFolder("tav4100-run-test-");
        fs::create_directories(dir_);
        project_ = dir_ / "project.kmf";
        runtime_ = dir_ / "runtime";
        board_ = dir_ / "board.log";
        state_ = dir_ / "board.state";
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void WriteProject(const RecordList& lines) {
        ASSERT_FALSE(WriteLinesFile(project_, lines).has_value());
    }
    // Relay `relay` on from an hour ago for an hour from now.
    RecordList OnNow(int relay, const char* toggleOn = "0", const char* toggleOff = "0",
                     char separator = '.') {
        const std::int64_t now = NowMs();
        return Record(relay, now - 3'600'000, now + 3'600'000, toggleOn, toggleOff, separator);
    }
    std::vector<std::string> Args(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {project_.string(), "--simulated"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Copies of this test's own, writing the board's log; `join` shares the
    // guard with another one.
    RunnerProcess Start(const std::vector<std::string>& args, Launch launch = {}) {
        launch.runtimeDir = runtime_.string();
        launch.env.push_back("TAV4100_BOARD_LOG=" + board_.string());
        launch.env.push_back("TAV4100_BOARD_STATE=" + state_.string());
        return RunnerProcess(args, launch);
    }
    void SetBoard(const std::string& state) { WriteText(state_, state + "\n"); }

    // The bytes that reached the board, in order.
    std::vector<std::string> BoardWrites() const {
        std::vector<std::string> writes;
        std::istringstream in(ReadAll(board_));
        for (std::string line; std::getline(in, line);) writes.push_back(line.substr(5));
        return writes;
    }
    // Waits until the board has had at least `count` writes.
    bool WaitForBoardWrites(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (BoardWrites().size() >= count) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    fs::path dir_;
    fs::path project_;
    fs::path runtime_;
    fs::path board_;
    fs::path state_;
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

    RunnerProcess runner = Start(Args({"--log-every-write"}));
    ASSERT_TRUE(runner.Started());
    ASSERT_TRUE(runner.WaitForLine("started"));
    // The first pass writes the whole byte, with nothing on yet.
    ASSERT_TRUE(runner.WaitForLine(" 0x"));
    EXPECT_EQ(runner.Matched().substr(24), "0x00");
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
    ASSERT_TRUE(runner.WaitForLine("record 1 relay 6 ON"));
    runner.Signal(GetParam());
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_EQ(BoardWrites(), (std::vector<std::string>{"24", "00"}));
    ASSERT_FALSE(runner.Lines().empty());
    EXPECT_NE(runner.Lines().back().find("stopped (" +
                                         std::string(GetParam() == SIGTERM ? "SIGTERM" : "SIGINT") +
                                         "): relays off, port released"),
              std::string::npos)
        << runner.Lines().back();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "term" : "int"; });

// ------------------------------------------------------------ reloads

// What a reload finds in the file's place, and what the log says of it.
struct ReloadFault {
    const char* name;
    // Puts the damaged file in the project's place; `good` is the whole one.
    std::function<void(const fs::path& project, RecordList good)> damage;
    const char* reason;
};

// Two records, the second on relay 5.
RecordList TwoRecords() {
    const std::int64_t now = NowMs();
    return Join(
        {Record(3, now - 3'600'000, now + 3'600'000), Record(5, now - 3'600'000, now + 3'600'000)});
}

class ReloadFaults : public RunnerTest, public ::testing::WithParamInterface<ReloadFault> {};

TEST_P(ReloadFaults, KeepTheRunningScheduleAndSayWhy) {
    WriteProject(OnNow(3));
    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(runner.WaitForLine("record 0 relay 3 ON"));
    const std::string good = JoinLines(TwoRecords());
    GetParam().damage(project_, TwoRecords());
    runner.Signal(SIGHUP);
    ASSERT_TRUE(runner.WaitForLine("SIGHUP: ")) << runner.Errors();
    EXPECT_NE(runner.Matched().find(GetParam().reason), std::string::npos) << runner.Matched();
    EXPECT_NE(runner.Matched().find("; the running schedule goes on"), std::string::npos);
    // The relay stayed on, and a good file is taken afterwards.
    EXPECT_EQ(BoardWrites(), std::vector<std::string>{"04"});
    fs::remove(project_);
    WriteText(project_, good);
    runner.Signal(SIGHUP);
    ASSERT_TRUE(runner.WaitForLine("SIGHUP: reloaded " + project_.string() + ": 2 records"));
    ASSERT_TRUE(WaitForBoardWrites(2));
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_EQ(BoardWrites(), (std::vector<std::string>{"04", "14", "00"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReloadFaults,
    ::testing::Values(
        ReloadFault{"half_written",
                    [](const fs::path& p, RecordList good) {
                        // As a copy leaves it: cut inside the second record.
                        const std::string text = JoinLines(good);
                        WriteText(p, text.substr(0, text.size() * 2 / 3));
                    },
                    "Record 1, lines 10 to "},
        ReloadFault{"truncated", [](const fs::path& p, RecordList) { WriteText(p, ""); },
                    "it holds no records"},
        ReloadFault{"nul_in_record",
                    [](const fs::path& p, RecordList good) {
                        good[kRecordLines + kOnLine][3] = '\0';
                        WriteText(p, JoinLines(good));
                    },
                    "line 11 (record 1) holds a NUL byte"},
        ReloadFault{"mixed_separators",
                    [](const fs::path& p, RecordList good) {
                        std::string& on = good[kRecordLines + kOnLine];
                        on[on.find('.')] = ',';
                        WriteText(p, JoinLines(good));
                    },
                    "Record 1, line 11 (ON line): the decimal separator is ','"},
        ReloadFault{"bad_relay",
                    [](const fs::path& p, RecordList good) {
                        good[kRecordLines + kRelayLine] = "9";
                        WriteText(p, JoinLines(good));
                    },
                    "Record 1, line 10 (relay line): '9' is no relay number from 1 to 8"},
        ReloadFault{"fifo",
                    [](const fs::path& p, RecordList) {
                        fs::remove(p);
                        mkfifo(p.c_str(), 0600);
                    },
                    "is a FIFO, not a regular file"},
        ReloadFault{
            "too_large",
            [](const fs::path& p, RecordList) { WriteText(p, std::string(11 * 1024 * 1024, '1')); },
            "is larger than 10 MB"},
        ReloadFault{"missing", [](const fs::path& p, RecordList) { fs::remove(p); },
                    "cannot be opened: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunnerTest, BurstOfHangUpsIsOneReloadOfTheFileAsItSettled) {
    WriteProject(OnNow(3));
    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(runner.WaitForLine("record 0 relay 3 ON"));
    // An editor's save with signals between its steps: cut, whole.
    const std::string good = JoinLines(TwoRecords());
    for (int i = 0; i < 50; ++i) {
        if (i == 10) WriteText(project_, good.substr(0, good.size() / 2));
        if (i == 40) WriteText(project_, good);
        runner.Signal(SIGHUP);
    }
    ASSERT_TRUE(runner.WaitForLine("SIGHUP: reloaded " + project_.string() + ": 2 records"));
    // One more signal after it settled: still one reload, and this one
    // changed nothing.
    runner.Signal(SIGHUP);
    ASSERT_TRUE(runner.WaitForLine("is unchanged (2 records): nothing restarted"));
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_EQ(runner.Count("SIGHUP: "), 2u);
    EXPECT_EQ(BoardWrites(), (std::vector<std::string>{"04", "14", "00"}));
}

TEST_F(RunnerTest, ReloadThatChangedNothingLeavesTogglingRecordsInTheirPhase) {
    WriteProject(OnNow(2, "0.3", "0.3"));
    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(runner.WaitForLine("record 0 relay 2 ON"));
    ASSERT_TRUE(WaitForBoardWrites(3));
    runner.Signal(SIGHUP);
    ASSERT_TRUE(runner.WaitForLine("is unchanged (1 record): nothing restarted"));
    const std::size_t writes = BoardWrites().size();
    ASSERT_TRUE(WaitForBoardWrites(writes + 2));
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    // A restart would have begun the record afresh.
    EXPECT_EQ(runner.Count("record 0 relay 2 ON"), 1u);
    // The pulses alternate on and off throughout, with no extra write between.
    const std::vector<std::string> all = BoardWrites();
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        EXPECT_EQ(all[i], i % 2 == 0 ? "02" : "00") << i;
    }
}

TEST_F(RunnerTest, ReloadWaitsForAFileWrittenInTwoSteps) {
    WriteProject(OnNow(3));
    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(runner.WaitForLine("record 0 relay 3 ON"));
    // Written in place, as a slow copy does: half, a pause, the rest.
    const std::string good = JoinLines(TwoRecords());
    {
        std::ofstream out(project_, std::ios::binary | std::ios::trunc);
        out << good.substr(0, good.size() / 2) << std::flush;
        runner.Signal(SIGHUP);
        std::this_thread::sleep_for(400ms);
        out << good.substr(good.size() / 2) << std::flush;
    }
    ASSERT_TRUE(runner.WaitForLine("SIGHUP: "));
    EXPECT_NE(runner.Matched().find("SIGHUP: reloaded " + project_.string() + ": 2 records"),
              std::string::npos)
        << runner.Matched();
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_EQ(runner.Count("not taken"), 0u);
}

TEST_F(RunnerTest, ReloadInBothModeKeepsTheRelaysSwitchedByCommand) {
    // The status socket in the namespace's own /tmp: the test's folder makes
    // too long a path for a socket.
    if (!CanUseNamespaces()) GTEST_SKIP() << "needs a /tmp of its own for the status socket";
    WriteProject(OnNow(1));
    Launch launch;
    launch.env = {"TAV4100_BOARD_LOG=" + board_.string(), "TAV4100_BOARD_STATE=" + state_.string()};
    RunnerProcess runner(Args({"--mode", "both"}), launch);
    ASSERT_TRUE(runner.WaitForLine("record 0 relay 1 ON"));
    Launch join;
    join.joinPid = runner.Pid();
    RunnerProcess command({"--command", "project", "relay", "8", "on"}, join);
    ASSERT_EQ(command.Wait(), 0) << command.Errors();
    ASSERT_TRUE(WaitForBoardWrites(2));
    ASSERT_EQ(BoardWrites().back(), "81");
    // Relay 1's record gone, relay 2's new: relay 8 stays as the command left it.
    WriteText(project_, JoinLines(OnNow(2)));
    runner.Signal(SIGHUP);
    ASSERT_TRUE(runner.WaitForLine("SIGHUP: reloaded"));
    ASSERT_TRUE(WaitForBoardWrites(3));
    EXPECT_EQ(BoardWrites().back(), "82");
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_EQ(BoardWrites(), (std::vector<std::string>{"01", "81", "82", "00"}));
}

// ------------------------------------------------------------ one verdict

// The same options from the same places (NAME.conf, the command line, where
// the unit passes the default file's options) and the same project: one
// verdict at start, at reload and by hand with --check.
struct VerdictCase {
    const char* name;
    std::function<std::string(std::int64_t nowMs)> project;
    const char* conf;               // NAME.conf; DIR stands for the test's folder
    std::vector<std::string> args;  // on the command line
    int status;                     // -1: runs; otherwise the start's and --check's status
    const char* reason;             // a part of the refusal
    friend void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }
};

class OneVerdict : public RunnerTest, public ::testing::WithParamInterface<VerdictCase> {
protected:
    void WriteCase() {
        const VerdictCase& c = GetParam();
        WriteText(project_, c.project(NowMs()));
        std::string conf = c.conf;
        for (std::size_t at; (at = conf.find("DIR")) != std::string::npos;) {
            conf.replace(at, 3, dir_.string());
        }
        WriteText(dir_ / "project.conf", conf);
    }
};

TEST_P(OneVerdict, AtStartAtReloadAndByHand) {
    const VerdictCase& c = GetParam();
    const bool runs = c.status < 0;
    WriteText(dir_ / "ca.pem", "not a certificate\n");
    WriteText(dir_ / "password", "secret\n");
    WriteCase();
    {
        std::vector<std::string> args = {"--check", project_.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunnerProcess check(args);
        EXPECT_EQ(check.Wait(), runs ? 0 : c.status) << check.Errors();
        if (!runs) {
            EXPECT_NE(check.Errors().find(c.reason), std::string::npos) << check.Errors();
        }
    }
    {
        RunnerProcess start = Start(Args(c.args));
        if (runs) {
            EXPECT_TRUE(start.WaitForLine("started")) << start.Errors();
            start.Signal(SIGTERM);
            EXPECT_EQ(start.Wait(), run::kExitOk) << start.Errors();
        } else {
            EXPECT_EQ(start.Wait(), c.status) << start.Errors();
            EXPECT_NE(start.Errors().find(c.reason), std::string::npos) << start.Errors();
        }
    }
    // A running instance of another project, with the same command line, and
    // no options file; then the case's files and SIGHUP.
    fs::remove(dir_ / "project.conf");
    const auto forced = std::find(c.args.begin(), c.args.end(), "--separator");
    const char separator = forced != c.args.end() ? (*std::next(forced))[0] : '.';
    WriteText(project_, JoinLines(OnNow(7, "0", "0", separator)));
    RunnerProcess running = Start(Args(c.args));
    ASSERT_TRUE(running.WaitForLine("record 0 relay 7 ON")) << running.Errors();
    WriteCase();
    running.Signal(SIGHUP);
    ASSERT_TRUE(running.WaitForLine(runs ? "SIGHUP: reloaded" : "SIGHUP: not taken"))
        << running.Errors();
    if (!runs) {
        EXPECT_NE(running.Matched().find(c.reason), std::string::npos) << running.Matched();
    }
    running.Signal(SIGTERM);
    EXPECT_EQ(running.Wait(), run::kExitOk) << running.Errors();
    EXPECT_EQ(running.Count("SIGHUP: reloaded"), runs ? 1u : 0u);
    EXPECT_EQ(running.Count("SIGHUP: not taken"), runs ? 0u : 1u);
}

std::string OneRecordText(std::int64_t now, char separator);

std::string CommaRecord(std::int64_t now) {
    return OneRecordText(now, ',');
}

INSTANTIATE_TEST_SUITE_P(
    Options, OneVerdict,
    ::testing::Values(
        VerdictCase{"separator_in_conf", CommaRecord, "--separator ,\n", {}, -1, ""},
        VerdictCase{"separator_on_command_line", CommaRecord, "", {"--separator", ","}, -1, ""},
        VerdictCase{"separator_forced_away",
                    CommaRecord,
                    "--separator .\n",
                    {},
                    3,
                    "is not a valid floating point value"},
        VerdictCase{"empty_in_timer_mode",
                    [](std::int64_t) { return std::string(); },
                    "",
                    {},
                    2,
                    "it holds no records"},
        VerdictCase{"empty_in_manual_mode",
                    [](std::int64_t) { return std::string(); },
                    "--mode manual\n",
                    {},
                    -1,
                    ""},
        VerdictCase{"bad_conf_line",
                    CommaRecord,
                    "--lpt 9\n",
                    {},
                    2,
                    "project.conf line 1: bad value for --lpt: '9'"},
        VerdictCase{
            "mqtt", CommaRecord, "--mqtt mqtt://127.0.0.1:1\n--mqtt-discovery off\n", {}, -1, ""},
        VerdictCase{"missing_password_file",
                    CommaRecord,
                    "--mqtt mqtt://127.0.0.1:1\n--mqtt-user me\n"
                    "--mqtt-password-file DIR/missing.pw\n",
                    {},
                    2,
                    "cannot read the MQTT password file "},
        VerdictCase{"password_without_user",
                    CommaRecord,
                    "--mqtt mqtt://127.0.0.1:1\n--mqtt-password-file DIR/password\n",
                    {},
                    2,
                    "--mqtt-password-file needs --mqtt-user"},
        VerdictCase{"missing_ca_file",
                    CommaRecord,
                    "--mqtt mqtts://127.0.0.1:1\n--mqtt-ca DIR/missing-ca.pem\n",
                    {},
                    2,
                    "TLS files cannot be used (CA "},
        VerdictCase{"cert_without_key",
                    CommaRecord,
                    "--mqtt mqtts://127.0.0.1:1\n--mqtt-ca DIR/ca.pem\n--mqtt-cert DIR/ca.pem\n",
                    {},
                    2,
                    "--mqtt-cert and --mqtt-key go together"},
        VerdictCase{"relay_names",
                    CommaRecord,
                    "--relay-name 3=Porch light\n--relay-name 7=\xF0\x9F\x8C\xB1 Beet\n",
                    {},
                    -1,
                    ""},
        VerdictCase{"relay_name_of_relay_nine",
                    CommaRecord,
                    "--relay-name 9=x\n",
                    {},
                    2,
                    "project.conf line 1: bad value for --relay-name: '9=x' does not begin with a "
                    "relay 1 to 8"},
        VerdictCase{"relay_name_without_equals",
                    CommaRecord,
                    "--relay-name 3=Pump\n--relay-name Pump\n",
                    {},
                    2,
                    "project.conf line 2: bad value for --relay-name: 'Pump' has no '='"},
        VerdictCase{"relay_name_not_utf8",
                    CommaRecord,
                    "--relay-name 3=Pu\xFFmp\n",
                    {},
                    2,
                    "project.conf line 1: bad value for --relay-name: "},
        VerdictCase{"relay_name_without_value",
                    CommaRecord,
                    "--relay-name\n",
                    {},
                    2,
                    "project.conf line 1: missing value after --relay-name"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ project files at start

struct StartCase {
    const char* name;
    // The project's text, from the moment of the start.
    std::function<std::string(std::int64_t nowMs)> text;
    int status;            // -1: runs
    const char* expected;  // in the log when it runs, on standard error when not
};

class StartFiles : public RunnerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartFiles, RunAsTheWindowWouldOrAreRefusedWithTheReason) {
    const StartCase& c = GetParam();
    if (std::string(c.name) == "fifo") {
        ASSERT_EQ(mkfifo(project_.c_str(), 0600), 0);
    } else {
        WriteText(project_, c.text(NowMs()));
    }
    RunnerProcess runner = Start(Args());
    if (c.status >= 0) {
        EXPECT_EQ(runner.Wait(), c.status);
        EXPECT_NE(runner.Errors().find(c.expected), std::string::npos) << runner.Errors();
        EXPECT_TRUE(BoardWrites().empty()) << "nothing reaches the port";
        return;
    }
    ASSERT_TRUE(runner.WaitForLine(c.expected)) << runner.Errors();
    ASSERT_TRUE(WaitForBoardWrites(1));
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_EQ(BoardWrites(), (std::vector<std::string>{"01", "00"}));
}

std::string OneRecordText(std::int64_t now, char separator) {
    return JoinLines(Record(1, now - 3'600'000, now + 3'600'000, "0", "0", separator));
}

INSTANTIATE_TEST_SUITE_P(
    Files, StartFiles,
    ::testing::Values(
        StartCase{"blank_tail", [](std::int64_t now) { return OneRecordText(now, '.') + "\r\n"; },
                  -1, "started"},
        StartCase{"comma_decimal", [](std::int64_t now) { return OneRecordText(now, ','); }, -1,
                  "decimal separator ',' (the file's)"},
        StartCase{
            "mixed_separators",
            [](std::int64_t now) { return OneRecordText(now, '.') + OneRecordText(now, ','); }, 2,
            "Record 1, line 11 (ON line): the decimal separator is ','"},
        StartCase{"stray_line", [](std::int64_t now) { return OneRecordText(now, '.') + "0\r\n"; },
                  3, "Fatal error in time data. "},
        StartCase{"fifo", [](std::int64_t) { return std::string(); }, 2,
                  "is a FIFO, not a regular file"},
        StartCase{"cut_short",
                  [](std::int64_t now) { return OneRecordText(now, '.') + "1\r\n2\r\n"; }, 3,
                  "Record 1, lines 10 to 11: the record is cut short (2 of its 9 lines)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunnerTest, StartWarnsOfTheRecordsThatNeverSwitch) {
    // Twelve records whose OFF lies before their ON, then one that runs.
    const std::int64_t now = NowMs();
    RecordList lines;
    for (int i = 0; i < 12; ++i) {
        const RecordList never = Record(2, now + 7'200'000, now + 3'600'000);
        lines.insert(lines.end(), never.begin(), never.end());
    }
    const RecordList on = OnNow(1);
    lines.insert(lines.end(), on.begin(), on.end());
    WriteProject(lines);
    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(runner.WaitForLine("record 12 relay 1 ON"));
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_EQ(runner.Count(" never runs: OFF before ON"), 10u);
    EXPECT_EQ(runner.Count("record 9 never runs: OFF before ON"), 1u);
    EXPECT_EQ(runner.Count("2 more records never switch (--check lists them all)"), 1u);
}

TEST_F(RunnerTest, BadRelayAtStartNamesRecordAndLine) {
    RecordList bad = OnNow(2);
    bad[kRelayLine] = "9";
    WriteProject(Join({OnNow(1), bad}));
    RunnerProcess runner = Start(Args());
    EXPECT_EQ(runner.Wait(), run::kExitFatalRecord) << runner.Errors();
    EXPECT_NE(runner.Errors().find("Record 1, line 10 (relay line): '9' is no relay number"),
              std::string::npos)
        << runner.Errors();
    EXPECT_TRUE(BoardWrites().empty());
}

// A link to a file that is no project (a secret, say): named by its line and
// what is wrong, never quoted, at start, by --check and at reload.
TEST_F(RunnerTest, FileThatIsNoProjectIsNamedByLineNeverQuoted) {
    const fs::path secret = dir_ / "secret";
    std::string text = "TOPSECRET-4f1c\n";
    for (int i = 0; i < 11; ++i)
        text += "user" + std::to_string(i) + ":x:1000:1000::/home:/bin/sh\n";
    WriteText(secret, text);
    fs::create_symlink(secret, project_);
    const std::string where = "Record 0, line 1 (relay line): the line is no relay number";
    RunnerProcess start = Start(Args());
    EXPECT_EQ(start.Wait(), run::kExitFatalRecord);
    RunnerProcess check({"--check", project_.string()});
    EXPECT_EQ(check.Wait(), run::kExitFatalRecord);
    for (RunnerProcess* process : {&start, &check}) {
        EXPECT_NE(process->Errors().find(where), std::string::npos) << process->Errors();
        EXPECT_EQ(process->Errors().find("TOPSECRET"), std::string::npos) << process->Errors();
        for (const std::string& line : process->Lines()) {
            EXPECT_EQ(line.find("TOPSECRET"), std::string::npos) << line;
        }
    }
    fs::remove(project_);
    WriteProject(OnNow(1));
    RunnerProcess running = Start(Args());
    ASSERT_TRUE(running.WaitForLine("record 0 relay 1 ON"));
    fs::remove(project_);
    fs::create_symlink(secret, project_);
    running.Signal(SIGHUP);
    ASSERT_TRUE(running.WaitForLine("SIGHUP: not taken: "));
    EXPECT_NE(running.Matched().find(where), std::string::npos) << running.Matched();
    running.Signal(SIGTERM);
    EXPECT_EQ(running.Wait(), run::kExitOk);
    for (const std::string& line : running.Lines()) {
        EXPECT_EQ(line.find("TOPSECRET"), std::string::npos) << line;
    }
}

// A refusal shows with the errors alone: on the journal's stream of standard
// error it carries priority 3, whichever program refused.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // PROJECT: the project
    const char* conf;
    int status;
    const char* reason;
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class RefusalPriority : public RunnerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalPriority, IsAnError) {
    if (!CanUseNamespaces()) GTEST_SKIP() << "the stream is named by the copy's shell";
    const RefusalCase& c = GetParam();
    RecordList bad = OnNow(2);
    bad[kOffLine] = "later";
    WriteProject(Join({OnNow(1), bad}));
    WriteText(dir_ / "project.conf", c.conf);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        if (arg == "PROJECT") arg = project_.string();
    }
    Launch launch;
    launch.prepare = "export JOURNAL_STREAM=$(stat -L -c '%d:%i' /proc/$$/fd/2)";
    RunnerProcess runner = Start(args, launch);
    EXPECT_EQ(runner.Wait(), c.status);
    EXPECT_EQ(runner.Errors().rfind(std::string("<3>tav4100-run: "), 0), 0u) << runner.Errors();
    const std::string first = runner.Errors().substr(0, runner.Errors().find('\n'));
    EXPECT_NE(first.find(c.reason), std::string::npos) << first;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RefusalPriority,
    ::testing::Values(
        RefusalCase{
            "check", {"--check", "PROJECT"}, "", 3, "Record 1, line 12 (OFF line): 'later' is not"},
        RefusalCase{"start",
                    {"PROJECT", "--simulated"},
                    "",
                    3,
                    "Record 1, line 12 (OFF line): 'later' is not"},
        RefusalCase{"check_options",
                    {"--check", "PROJECT"},
                    "--lpt 7\n",
                    2,
                    "project.conf line 1: bad value for --lpt"},
        RefusalCase{"start_options",
                    {"PROJECT", "--simulated"},
                    "--lpt 7\n",
                    2,
                    "project.conf line 1: bad value for --lpt"}),
    [](const auto& info) { return std::string(info.param.name); });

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
                      StartFailure{"relay_name_of_relay_nine",
                                   {"PROJECT", "--relay-name", "9=x"},
                                   2,
                                   "bad value for --relay-name: '9=x' does not begin with a relay"},
                      StartFailure{"relay_name_without_equals",
                                   {"PROJECT", "--relay-name", "Pump"},
                                   2,
                                   "bad value for --relay-name: 'Pump' has no '='"},
                      StartFailure{"check_relay_name_of_relay_nine",
                                   {"--check", "PROJECT", "--relay-name", "9=x"},
                                   2,
                                   "bad value for --relay-name: '9=x' does not begin with a relay"},
                      StartFailure{"relay_name_not_utf8",
                                   {"PROJECT", "--relay-name", "3=Pu\xFFmp"},
                                   2,
                                   "has a name that is not UTF-8 text"},
                      StartFailure{"no_project", {}, 2, "no project file given"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ output and descriptors

struct OutputCase {
    const char* name;
    Launch::Out out;
    bool readerCloses;  // the reader reads the first line and goes (| head -1)
};

class OutputFaults : public RunnerTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputFaults, NeverHoldUpTheRelays) {
    // A write every pass, each logged.
    WriteProject(OnNow(1, "0.1", "0.1"));
    Launch launch;
    launch.out = GetParam().out;
    RunnerProcess runner = Start(Args({"--log-every-write"}), launch);
    if (GetParam().readerCloses) {
        ASSERT_TRUE(runner.WaitForLine("started"));
        runner.CloseOutput();
    }
    // The relays go on switching while nothing is read.
    ASSERT_TRUE(WaitForBoardWrites(30)) << BoardWrites().size();
    if (GetParam().out == Launch::Out::Full) {
        // Room again: the lines that waited come out in order (LogOutput's
        // own test fills its buffer).
        runner.StartReading();
        EXPECT_TRUE(runner.WaitForLine("started"));
        EXPECT_TRUE(runner.WaitForLine("record 0 relay 1 ON"));
        EXPECT_TRUE(runner.WaitForLine(" 0x00 off 1"));
    }
    const auto before = std::chrono::steady_clock::now();
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(BoardWrites().back(), "00");
}

INSTANTIATE_TEST_SUITE_P(Pipes, OutputFaults,
                         ::testing::Values(OutputCase{"full_pipe", Launch::Out::Full, false},
                                           OutputCase{"closed_pipe", Launch::Out::Closed, false},
                                           OutputCase{"reader_goes", Launch::Out::Read, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class ClosedDescriptors : public RunnerTest,
                          public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(ClosedDescriptors, AreDevNullBeforeAnythingIsOpened) {
    WriteProject(OnNow(1));
    Launch launch;
    launch.closed = GetParam();
    RunnerProcess runner = Start(Args(), launch);
    ASSERT_TRUE(WaitForBoardWrites(1));
    for (const int fd : GetParam()) {
        const fs::path link = "/proc/" + std::to_string(runner.Pid()) + "/fd/" + std::to_string(fd);
        EXPECT_EQ(fs::read_symlink(link), "/dev/null") << fd;
    }
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_EQ(BoardWrites(), (std::vector<std::string>{"01", "00"}));
}

INSTANTIATE_TEST_SUITE_P(Standard, ClosedDescriptors,
                         ::testing::Values(std::vector<int>{0}, std::vector<int>{1},
                                           std::vector<int>{2}, std::vector<int>{0, 1, 2}),
                         [](const auto& info) {
                             std::string name = "fd";
                             for (const int fd : info.param) name += std::to_string(fd);
                             return name;
                         });

// ------------------------------------------------------------ log lines

TEST_F(RunnerTest, TogglingRecordIsSummedUpNotLoggedPulseByPulse) {
    const std::int64_t now = NowMs();
    WriteProject(Record(4, now - 1'000, now + 2'500, "0.1", "0.1"));
    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(runner.WaitForLine("record 0 relay 4 ON"));
    ASSERT_TRUE(runner.WaitForLine("record 0: "));
    const std::string summary = runner.Matched();
    ASSERT_TRUE(runner.WaitForLine("record 0 OFF"));
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    // One pulse (an ON phase after the first) every two passes.
    const std::vector<std::string> writes = BoardWrites();
    const auto pulses =
        static_cast<std::size_t>(std::count(writes.begin(), writes.end(), "08")) - 1;
    EXPECT_NE(summary.find("record 0: " + std::to_string(pulses) + " pulses"), std::string::npos)
        << summary << " / " << pulses;
    EXPECT_GE(pulses, 5u);
    EXPECT_EQ(runner.Count(" 0x08"), 0u) << "no byte lines without --log-every-write";
    EXPECT_LE(runner.Lines().size(), 6u);
}

struct JournalCase {
    const char* name;
    bool matching;  // JOURNAL_STREAM names the stream standard output is
};

class JournalPriorities : public RunnerTest, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(JournalPriorities, PrefixEveryLineOnlyOnTheJournalsStream) {
    WriteProject(OnNow(2));
    // The test's pipe stands for the journal's stream: the runner knows it by
    // its device and inode.
    if (!CanUseNamespaces()) GTEST_SKIP() << "the stream is named by the copy's shell";
    Launch launch;
    // The stream is known once the pipe exists: the copy's shell names it.
    launch.prepare = GetParam().matching
                         ? "export JOURNAL_STREAM=$(stat -L -c '%d:%i' /proc/$$/fd/1)"
                         : "export JOURNAL_STREAM=1:1";
    RunnerProcess runner = Start(Args(), launch);
    ASSERT_TRUE(runner.WaitForLine("record 0 relay 2 ON"));
    WriteText(project_, "x\r\n");
    runner.Signal(SIGHUP);
    ASSERT_TRUE(runner.WaitForLine("not taken"));
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"started ", "<5>"},
        {"record 0 relay 2 ON", "<6>"},
        {"not taken", "<3>"},
        {"stopped (SIGTERM)", "<5>"}};
    for (const auto& [text, prefix] : expected) {
        const auto line =
            std::find_if(runner.Lines().begin(), runner.Lines().end(),
                         [&](const auto& l) { return l.find(text) != std::string::npos; });
        ASSERT_NE(line, runner.Lines().end()) << text;
        EXPECT_EQ(line->rfind(prefix, 0) == 0, GetParam().matching) << *line;
        EXPECT_EQ(line->rfind("<", 0) == 0, GetParam().matching) << *line;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, JournalPriorities,
                         ::testing::Values(JournalCase{"journal", true},
                                           JournalCase{"other_stream", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the port

struct PortCase {
    const char* name;
    const char* state;
    const char* reason;
};

class PortWaits : public RunnerTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortWaits, ForAPortThatIsMissingOrBusyAndStartsWhenItIsUsable) {
    WriteProject(OnNow(1));
    SetBoard(GetParam().state);
    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(runner.WaitForLine("waiting for LPT 1: Port Error: LPT 1: ")) << runner.Errors();
    EXPECT_NE(runner.Matched().find(GetParam().reason), std::string::npos) << runner.Matched();
    EXPECT_TRUE(BoardWrites().empty());
    SetBoard("ok");
    ASSERT_TRUE(runner.WaitForLine("LPT 1 is usable now"));
    ASSERT_TRUE(runner.WaitForLine("started"));
    ASSERT_TRUE(WaitForBoardWrites(1));
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_EQ(BoardWrites(), (std::vector<std::string>{"01", "00"}));
    EXPECT_EQ(runner.Count("waiting for LPT 1"), 1u) << "told once";
}

INSTANTIATE_TEST_SUITE_P(Board, PortWaits,
                         ::testing::Values(PortCase{"late", "missing",
                                                    "The simulated port driver is not available."},
                                           PortCase{"busy", "busy", "in use by another program"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunnerTest, FailingWritesKeepTheScheduleAndAreWrittenAgainWhenThePortIsBack) {
    WriteProject(OnNow(1, "0.2", "0.2"));
    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(WaitForBoardWrites(2));
    SetBoard("failing");
    ASSERT_TRUE(runner.WaitForLine("LPT 1: writes do not get through"));
    const std::size_t before = BoardWrites().size();
    SetBoard("ok");
    ASSERT_TRUE(runner.WaitForLine("LPT 1: writes get through again"));
    ASSERT_TRUE(WaitForBoardWrites(before + 2));
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_EQ(runner.Count("record 0 relay 1 ON"), 1u) << "the schedule was not restarted";
    EXPECT_EQ(BoardWrites().back(), "00");
}

TEST_F(RunnerTest, PortWhoseDescriptorDiedIsOpenedAgain) {
    WriteProject(OnNow(1, "0.2", "0.2"));
    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(WaitForBoardWrites(2));
    // Writes fail until the port is opened again; the word stays.
    SetBoard("dead");
    ASSERT_TRUE(runner.WaitForLine("LPT 1: writes do not get through"));
    const std::size_t before = BoardWrites().size();
    ASSERT_TRUE(runner.WaitForLine("LPT 1: writes get through again"));
    ASSERT_TRUE(WaitForBoardWrites(before + 2));
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_EQ(BoardWrites().back(), "00");
}

TEST_F(RunnerTest, WaitedForPortIsTriedAtItsPaceNotEveryPass) {
    WriteProject(OnNow(1));
    SetBoard("missing");
    const fs::path opens = dir_ / "opens.log";
    Launch launch;
    launch.env = {"TAV4100_BOARD_OPENS=" + opens.string()};
    RunnerProcess runner = Start(Args(), launch);
    ASSERT_TRUE(runner.WaitForLine("waiting for LPT 1"));
    const auto tries = [&] {
        const std::string text = ReadAll(opens);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    const std::size_t first = tries();
    ASSERT_GE(first, 1u);
    const auto since = std::chrono::steady_clock::now();
    // Two tries more, one every 2 s: never sooner than about 4 s, whatever
    // the machine's load.
    const auto deadline = since + kPatience;
    while (tries() < first + 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const auto took = std::chrono::steady_clock::now() - since;
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    ASSERT_GE(tries(), first + 2);
    EXPECT_GE(took, 3'500ms);
}

// The first pass writes the byte the schedule and mode give, whatever it is:
// the port holds what an earlier copy left there (a crash, a kill -9).
class FirstPass : public RunnerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FirstPass, WritesTheWholeByteEvenWithNothingOn) {
    // Relay 2 comes on an hour from now; nothing is on.
    const std::int64_t now = NowMs();
    WriteProject(Record(2, now + 3'600'000, now + 7'200'000));
    RunnerProcess runner = Start(Args({"--mode", GetParam()}));
    ASSERT_TRUE(runner.WaitForLine("started"));
    ASSERT_TRUE(WaitForBoardWrites(1));
    EXPECT_EQ(BoardWrites(), std::vector<std::string>{"00"});
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_EQ(BoardWrites(), (std::vector<std::string>{"00", "00"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, FirstPass, ::testing::Values("timer", "manual", "both"));

TEST_F(RunnerTest, StopThatCannotSwitchTheRelaysOffSaysWhichAndFails) {
    WriteProject(Join({OnNow(3), OnNow(6)}));
    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(runner.WaitForLine("record 1 relay 6 ON"));
    ASSERT_TRUE(WaitForBoardWrites(1));
    SetBoard("failing");
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitRelaysOn) << runner.Errors();
    EXPECT_EQ(BoardWrites(), std::vector<std::string>{"24"}) << "the 0 never reached the board";
    EXPECT_NE(runner.Errors().find("tav4100-run: LPT 1: the relays could not be switched off: "
                                   "relays 3 6 may still be on ("),
              std::string::npos)
        << runner.Errors();
    ASSERT_FALSE(runner.Lines().empty());
    EXPECT_NE(
        runner.Lines().back().find("stopped (SIGTERM): relays 3 6 may still be on, port released"),
        std::string::npos)
        << runner.Lines().back();
    EXPECT_EQ(runner.Count("relays off"), 0u);
}

TEST_F(RunnerTest, WaitingForThePortIsAStateTheStatusTells) {
    // The status socket in the namespace's own /tmp: the test's folder makes
    // too long a path for a socket.
    if (!CanUseNamespaces()) GTEST_SKIP() << "needs a /tmp of its own for the status socket";
    WriteProject(OnNow(3));
    SetBoard("missing");
    Launch launch;
    launch.env = {"TAV4100_BOARD_LOG=" + board_.string(), "TAV4100_BOARD_STATE=" + state_.string()};
    RunnerProcess runner(Args(), launch);
    ASSERT_TRUE(runner.WaitForLine("waiting for LPT 1"));
    Launch join;
    join.joinPid = runner.Pid();
    RunnerProcess status({"--status", "project"}, join);
    ASSERT_EQ(status.Wait(), 0) << status.Errors();
    std::string out;
    for (const std::string& line : status.Lines()) out += line + "\n";
    EXPECT_NE(out.find("waiting: Port Error: LPT 1: "), std::string::npos) << out;
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
}

TEST_F(RunnerTest, StopWhileThePortIsWaitedForDoesNotSayTheRelaysWentOff) {
    WriteProject(OnNow(3));
    SetBoard("missing");
    RunnerProcess runner = Start(Args());
    ASSERT_TRUE(runner.WaitForLine("waiting for LPT 1"));
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_TRUE(BoardWrites().empty());
    ASSERT_FALSE(runner.Lines().empty());
    EXPECT_NE(runner.Lines().back().find(
                  "stopped (SIGTERM): LPT 1 was never opened: nothing was switched"),
              std::string::npos)
        << runner.Lines().back();
    EXPECT_EQ(runner.Count("relays off"), 0u);
}

// The service manager's end of NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const fs::path& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ~NotifySocket() {
        close(fd_);
        if (filler_ >= 0) close(filler_);
    }
    // Waits for a datagram holding `text`; every one read is kept.
    bool WaitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (std::size_t i = 0;; ++i) {
            for (; seen_ < messages_.size(); ++seen_) {
                if (messages_[seen_].find(text) != std::string::npos) {
                    ++seen_;
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd fd = {fd_, POLLIN, 0};
            if (poll(&fd, 1, 100) == 1) {
                char buffer[4096];
                const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
                if (n > 0) messages_.emplace_back(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    const std::vector<std::string>& Messages() const { return messages_; }
    // Fills the socket's queue from a sender of the test's own: a sender that
    // waits for room now waits for good.
    void Fill() {
        const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        const std::string filler = "STATUS=filler";
        while (sendto(sender, filler.data(), filler.size(), 0,
                      reinterpret_cast<const sockaddr*>(&address), sizeof address) > 0) {
        }
        filler_ = sender;
    }

private:
    fs::path path_;
    int fd_ = -1;
    int filler_ = -1;
    std::vector<std::string> messages_;
    std::size_t seen_ = 0;
};

TEST_F(RunnerTest, IsReadyOnceTheProjectIsCheckedAndTellsWhatItWaitsFor) {
    WriteProject(OnNow(1));
    SetBoard("missing");
    NotifySocket systemd(dir_ / "notify.sock");
    Launch launch;
    launch.env = {"NOTIFY_SOCKET=" + (dir_ / "notify.sock").string(), "WATCHDOG_USEC=400000"};
    RunnerProcess runner = Start(Args(), launch);
    // Up while the port is waited for: nothing waits on the start.
    ASSERT_TRUE(systemd.WaitFor("READY=1\nSTATUS=waiting for LPT 1: Port Error: LPT 1: "));
    ASSERT_TRUE(systemd.WaitFor("WATCHDOG=1"));
    SetBoard("ok");
    ASSERT_TRUE(systemd.WaitFor("STATUS=running " + project_.string() + ": 1 record"));
    ASSERT_TRUE(systemd.WaitFor("WATCHDOG=1"));
    ASSERT_TRUE(systemd.WaitFor("WATCHDOG=1"));
    runner.Signal(SIGTERM);
    EXPECT_TRUE(systemd.WaitFor("STOPPING=1"));
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    std::size_t ready = 0;
    for (const std::string& message : systemd.Messages()) {
        EXPECT_EQ(message.find("EXTEND_TIMEOUT_USEC"), std::string::npos) << message;
        if (message.find("READY=1") != std::string::npos) ++ready;
    }
    EXPECT_EQ(ready, 1u);
}

TEST_F(RunnerTest, KeepAliveComesAtAQuarterOfTheWatchdogsTime) {
    WriteProject(OnNow(1));
    NotifySocket systemd(dir_ / "notify.sock");
    Launch launch;
    // 2 s: a keep-alive every 500 ms, on the first tick after it is due.
    launch.env = {"NOTIFY_SOCKET=" + (dir_ / "notify.sock").string(), "WATCHDOG_USEC=2000000"};
    RunnerProcess runner = Start(Args(), launch);
    std::vector<std::chrono::steady_clock::time_point> arrived;
    while (arrived.size() < 6 && systemd.WaitFor("WATCHDOG=1")) {
        arrived.push_back(std::chrono::steady_clock::now());
    }
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    ASSERT_EQ(arrived.size(), 6u);
    for (std::size_t i = 1; i < arrived.size(); ++i) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(arrived[i] - arrived[i - 1]);
        EXPECT_GE(gap.count(), 400) << i;
        EXPECT_LE(gap.count(), 1'500) << i;
    }
}

TEST_F(RunnerTest, ServiceManagerThatReadsNothingNeverHoldsUpThePasses) {
    WriteProject(OnNow(1, "0.1", "0.1"));
    NotifySocket systemd(dir_ / "notify.sock");
    // Its queue full before the runner starts: every notification would wait.
    systemd.Fill();
    Launch launch;
    launch.env = {"NOTIFY_SOCKET=" + (dir_ / "notify.sock").string(), "WATCHDOG_USEC=400000"};
    RunnerProcess runner = Start(Args(), launch);
    ASSERT_TRUE(runner.WaitForLine("started"));
    const auto started = std::chrono::steady_clock::now();
    // A write every pass.
    ASSERT_TRUE(WaitForBoardWrites(20));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    const auto before = std::chrono::steady_clock::now();
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(BoardWrites().back(), "00");
    EXPECT_EQ(runner.Count("the service manager takes no notifications"), 1u);
    EXPECT_EQ(runner.Count(" notifications to the service manager dropped"), 1u);
}

TEST_F(RunnerTest, TickTimerThatCannotStartEndsWithTheSystemsStatusAndReason) {
    WriteProject(OnNow(4));
    Launch launch;
    // The sanitizer's runtime lets a preloaded library come first.
    const char* const asan = std::getenv("ASAN_OPTIONS");
    launch.env = {std::string("LD_PRELOAD=") + TAV_FAILING_TIMER,
                  "ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : std::string()) +
                      "verify_asan_link_order=0"};
    RunnerProcess runner = Start(Args(), launch);
    EXPECT_EQ(runner.Wait(), run::kExitSystem) << runner.Errors();
    EXPECT_NE(runner.Errors().find("cannot start the tick timer: Invalid argument"),
              std::string::npos)
        << runner.Errors();
    // Nothing was switched: the timer fails before the port is taken.
    EXPECT_TRUE(BoardWrites().empty());
}

// ------------------------------------------------------------ the guard

TEST_F(RunnerTest, SecondCopyIsRefusedAndTheFirstRunsOn) {
    WriteProject(OnNow(4));
    RunnerProcess first = Start(Args());
    ASSERT_TRUE(first.WaitForLine("record 0 relay 4 ON"));
    Launch join;
    join.joinPid = first.Pid();
    RunnerProcess second = Start(Args(), join);
    EXPECT_EQ(second.Wait(), run::kExitAlreadyRunning);
    EXPECT_NE(second.Errors().find(" 4100  is already running."), std::string::npos);
    EXPECT_TRUE(second.Lines().empty());
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), run::kExitOk);
}

TEST_F(RunnerTest, GuardsOwnProblemIsLogged) {
    if (!CanUseNamespaces()) GTEST_SKIP() << "needs a lock folder of its own";
    WriteProject(OnNow(4));
    Launch launch;
    launch.prepare = "chown 65534 \"$d\"";
    RunnerProcess runner = Start(Args(), launch);
    ASSERT_TRUE(runner.WaitForLine("single-instance guard: the lock folder /tmp/tav4100-"));
    EXPECT_NE(runner.Matched().find("is not the user's own"), std::string::npos);
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk);
    EXPECT_NE(runner.Errors().find("single-instance guard: "), std::string::npos);
}

// ------------------------------------------------------------ options file

struct ConfCase {
    const char* name;
    const char* conf;
    std::vector<std::string> more;  // on the command line
    int status;                     // -1: runs
    const char* expected;           // in the log when it runs, on standard error when not
};

class OptionsFile : public RunnerTest, public ::testing::WithParamInterface<ConfCase> {};

TEST_P(OptionsFile, IsTakenUnderTheCommandLineOrRefusedWithTheLine) {
    const ConfCase& c = GetParam();
    WriteText(project_, OneRecordText(NowMs(), ','));
    WriteText(dir_ / "project.conf", c.conf);
    RunnerProcess runner = Start(Args(c.more));
    if (c.status >= 0) {
        EXPECT_EQ(runner.Wait(), c.status);
        EXPECT_NE(runner.Errors().find(c.expected), std::string::npos) << runner.Errors();
        return;
    }
    ASSERT_TRUE(runner.WaitForLine("started")) << runner.Errors();
    EXPECT_NE(runner.Matched().find(c.expected), std::string::npos) << runner.Matched();
    runner.Signal(SIGTERM);
    EXPECT_EQ(runner.Wait(), run::kExitOk) << runner.Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OptionsFile,
    ::testing::Values(
        ConfCase{"lpt",
                 "# the second board\n\n--lpt 2\n--separator ,\n",
                 {},
                 -1,
                 "LPT 2 at 0x278 (simulated board), decimal separator ',' (--separator)"},
        ConfCase{"command_line_wins", "--lpt 2\r\n", {"--lpt", "3"}, -1, "LPT 3 at 0x3BC"},
        ConfCase{"stray_help",
                 "--lpt 2\n--help\n",
                 {},
                 2,
                 "project.conf line 2: --help is not taken from an options file"},
        ConfCase{"leftover_simulated",
                 "  --simulated  \n",
                 {},
                 2,
                 "project.conf line 1: --simulated is not taken from an options file"},
        ConfCase{"project_name",
                 "other.kmf\n",
                 {},
                 2,
                 "line 1: a project file is not named in an options file"},
        ConfCase{"bad_value", "--lpt 9\n", {}, 2, "line 1: bad value for --lpt: '9'"},
        ConfCase{"mode", "--mode both\n", {}, -1, "1 record, Timer/Manual mode, LPT 1"},
        ConfCase{"command_line_mode_wins",
                 "--mode both\n",
                 {"--mode", "manual"},
                 -1,
                 "1 record, Manual mode, LPT 1"},
        ConfCase{"mqtt_url_read", "--mqtt tcp://broker.lan\n", {}, 2, "line 1: bad broker URL"},
        ConfCase{"mqtt_password_itself",
                 "--mqtt-password secret\n",
                 {},
                 2,
                 "line 1: --mqtt-password is not taken"},
        ConfCase{"stray_status",
                 "--status shed\n",
                 {},
                 2,
                 "line 1: --status is not taken from an options file"},
        ConfCase{"stray_command",
                 "--command shed all off\n",
                 {},
                 2,
                 "line 1: --command is not taken from an options file"},
        ConfCase{"stray_check",
                 "--check\n",
                 {},
                 2,
                 "project.conf line 1: --check is not taken from an options file"},
        ConfCase{"stray_version",
                 "--lpt 2\n--version\n",
                 {},
                 2,
                 "project.conf line 2: --version is not taken from an options file"},
        ConfCase{"stray_mqtt_clear",
                 "--mqtt mqtt://broker.lan\n--mqtt-clear\n",
                 {},
                 2,
                 "line 2: --mqtt-clear is not taken from an options file"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ --check, --version, --help

struct CheckCase {
    const char* name;
    std::function<std::string(std::int64_t nowMs)> text;
    int status;
    const char* expected;  // on standard output for 0, on standard error otherwise
};

class CheckProject : public RunnerTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckProject, ReadsAsAStartWouldAndTouchesNoPort) {
    const CheckCase& c = GetParam();
    WriteText(project_, c.text(NowMs()));
    // A copy runs meanwhile: the check takes no guard and no port.
    WriteText(dir_ / "running.kmf", OneRecordText(NowMs(), '.'));
    RunnerProcess running = Start({(dir_ / "running.kmf").string(), "--simulated"});
    ASSERT_TRUE(running.WaitForLine("record 0 relay 1 ON"));
    Launch join;
    join.joinPid = running.Pid();
    RunnerProcess check({"--check", project_.string()}, join);
    const int status = check.Wait();
    EXPECT_EQ(status, c.status) << check.Errors();
    std::string out;
    for (const std::string& line : check.Lines()) out += line + "\n";
    EXPECT_NE((c.status == 0 ? out : check.Errors()).find(c.expected), std::string::npos)
        << out << check.Errors();
    running.Signal(SIGTERM);
    EXPECT_EQ(running.Wait(), run::kExitOk);
    EXPECT_EQ(BoardWrites(), (std::vector<std::string>{"01", "00"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CheckProject,
    ::testing::Values(
        CheckCase{"runs",
                  [](std::int64_t now) {
                      return JoinLines(Record(6, now + 3'600'000, now + 7'200'000, "1.5", "0.5"));
                  },
                  0, "record 0 relay 6 ON\n"},
        CheckCase{"comma", [](std::int64_t now) { return OneRecordText(now, ','); }, 0,
                  "decimal separator ',' (the file's)"},
        CheckCase{"bad_countdown",
                  [](std::int64_t now) {
                      RecordList record = Record(6, now, now + 1000, "1.5", "0.5");
                      record[kCountdownLine] = "x";
                      return JoinLines(record);
                  },
                  3, "Record 0, line 9 (countdown line): 'x' is not a valid floating point value"},
        CheckCase{"blank_tail", [](std::int64_t now) { return OneRecordText(now, '.') + "\n"; }, 0,
                  "1 record"},
        // A record that never switches is a warning with the schedule
        // window's reason, and the last line says so.
        CheckCase{"never_switches",
                  [](std::int64_t now) {
                      return OneRecordText(now, '.') +
                             JoinLines(Record(4, now + 7'200'000, now + 3'600'000));
                  },
                  0, "warning: record 1 never runs: OFF before ON\n"},
        CheckCase{
            "never_switches_last_line",
            [](std::int64_t now) { return JoinLines(Record(4, now + 7'200'000, now + 3'600'000)); },
            0, "runs, but 1 record never switches"},
        CheckCase{"empty", [](std::int64_t) { return std::string(); }, 2,
                  "cannot run: it holds no records"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunnerHelp, PrintsTheUsageAndTheVersion) {
    RunnerProcess help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    ASSERT_FALSE(help.Lines().empty());
    EXPECT_EQ(help.Lines()[0].rfind("usage: tav4100-run FILE.kmf", 0), 0u);
    RunnerProcess version({"--version"});
    EXPECT_EQ(version.Wait(), 0);
    ASSERT_EQ(version.Lines().size(), 1u);
    EXPECT_EQ(version.Lines()[0], "tav4100-run " TAV_VERSION);
}

// Every option and exit status --help names, in the man page too.
TEST(RunnerManPage, GivesEveryOptionAndExitStatusOfTheHelp) {
    const std::string usage = run::Usage();
    const std::string page = ReadAll(TAV_RUN_MAN_PAGE);
    ASSERT_FALSE(page.empty());
    std::size_t options = 0;
    for (std::size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at)) {
        std::size_t end = at + 2;
        while (end < usage.size() &&
               (std::isalnum(static_cast<unsigned char>(usage[end])) || usage[end] == '-')) {
            ++end;
        }
        std::string option = usage.substr(at, end - at);
        at = end;
        std::string roff;
        for (const char ch : option) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_NE(page.find(roff), std::string::npos) << option;
        ++options;
    }
    EXPECT_GE(options, 6u);
    const std::string statuses = usage.substr(usage.find("Exit status:"));
    const std::string section = page.substr(page.find(".SH EXIT STATUS"));
    for (const char* status : {"0", "2", "3", "4", "5", "6"}) {
        EXPECT_NE(statuses.find(std::string(status) + " "), std::string::npos) << status;
        EXPECT_NE(section.find(std::string(".B ") + status + "\n"), std::string::npos) << status;
    }
    EXPECT_NE(page.find("numbered from 0"), std::string::npos);
}

// The plan tool reads the separator from the file as the runner does.
TEST_F(RunnerTest, PlanToolTakesTheFilesSeparator) {
    const std::int64_t now = NowMs();
    WriteText(project_, OneRecordText(now, ','));
    const std::string from = plan::FormatPlanTime(now - 60'000).substr(0, 19);
    const std::string to = plan::FormatPlanTime(now + 60'000).substr(0, 19);
    const std::string command = std::string(TAV_PLAN_PROGRAM) + " " + project_.string() +
                                " --from '" + from + "' --to '" + to + "' > " +
                                (dir_ / "plan.txt").string() + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadAll(dir_ / "plan.txt");
    EXPECT_NE(ReadAll(dir_ / "plan.txt").find(" 0x01"), std::string::npos)
        << ReadAll(dir_ / "plan.txt");
}

}  // namespace
}  // namespace tav
