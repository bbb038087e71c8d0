// A site's fleet on one broker: N runner processes at once on the simulated
// board, each as a user of its own (the one-copy guard holds per user), all in
// one network namespace with mosquitto on its loopback and a fresh /tmp. 8 N
// relays are announced by discovery, counted by a subscriber the broker never
// drops a message for; every instance gets rounds of commands on relay 3 (one
// to each instance at once), then a sustained load (each instance a command a
// second). Reports the announced switches, whether every instance took its
// commands in the order sent (its log), command to byte across the fleet (the
// instance's log line of the command, to the millisecond), command to state
// message, and the CPU and memory of the broker and of one instance. A child
// that ends, a count that falls short or a wait that runs out ends the bench
// with the reason and a status other than 0.
//
// Run (as root): build/bench/remote/bench_fleet [INSTANCES, default 100]
//   [ROUNDS, default 20] [SUSTAINED SECONDS, default 60]
// The runner is the one built beside the bench (or $TAV4100_RUN_PROGRAM).

#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "remote/Broker.h"
#include "schedule/Clock.h"
#include "schedule/NumberText.h"
#include "schedule/RecordList.h"
#include "schedule/TextFile.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tav::testing_support::Broker;
using tav::testing_support::Watcher;

constexpr uid_t kFirstUid = 30000;

// The runner, opened before /tmp is covered (the build tree may lie there):
// $TAV4100_RUN_PROGRAM, the one built beside this bench, or the one it was
// built with. The descriptor is run with fexecve.
int OpenRunner(std::string& which) {
    std::vector<std::string> candidates;
    if (const char* given = std::getenv("TAV4100_RUN_PROGRAM")) candidates.emplace_back(given);
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) candidates.push_back((self.parent_path() / "../../run/tav4100-run").string());
    candidates.emplace_back(TAV_RUN_PROGRAM);
    for (const std::string& c : candidates) {
        const int fd = open(c.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            which = fs::weakly_canonical(c, error).string();
            return fd;
        }
        which += (which.empty() ? "" : ", ") + c;
    }
    return -1;
}

// The children that have ended, with how; empty while all run.
std::string EndedChildren(const std::vector<pid_t>& pids, const std::vector<std::string>& names,
                          const fs::path& dir) {
    std::string ended;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        if (pids[i] <= 0 || waitpid(pids[i], &status, WNOHANG) != pids[i]) continue;
        std::ifstream out(dir / names[i] / "out");
        std::string last, line;
        while (std::getline(out, line)) last = line;
        ended += "  " + names[i] + ": " +
                 (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                    : "signal " + std::to_string(WTERMSIG(status))) +
                 (last.empty() ? "" : ", last line: " + last) + "\n";
    }
    return ended;
}

// Ends the bench with `why`: every child is stopped (the broker with the
// Broker's end).
int Fail(const std::string& why, std::vector<pid_t>& pids) {
    std::fprintf(stderr, "bench_fleet: %s\n", why.c_str());
    for (const pid_t pid : pids) {
        if (pid > 0) kill(pid, SIGKILL);
    }
    for (const pid_t pid : pids) {
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    pids.clear();
    return 1;
}

bool Isolate() {
    if (geteuid() != 0 || unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return false;
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr = {};
    std::strcpy(ifr.ifr_name, "lo");
    const bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    close(s);
    return up;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(std::ceil(p / 100.0 * v.size())) - 1;
    return v[std::min(at, v.size() - 1)];
}

struct Usage {
    double cpuSeconds = 0;
    long rssKb = 0;
};

Usage UsageOf(pid_t pid) {
    Usage u;
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) u.cpuSeconds += std::stod(field) / sysconf(_SC_CLK_TCK);
    }
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) u.rssKb = std::stol(line.substr(6));
    }
    return u;
}

// Milliseconds since the epoch of a runner's log line "YYYY-MM-DD HH:MM:SS.mmm".
double LineWallMs(const std::string& line) {
    std::tm tm = {};
    if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
        return NAN;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) * 1000.0 + std::stoi(line.substr(20, 3));
}

double WallMsNow() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 5000) : 100;
    const int rounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 2, 1000) : 20;
    const int sustained = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, 3600) : 60;
    std::string runner;
    const int runnerFd = OpenRunner(runner);
    if (runnerFd < 0) {
        std::cerr << "bench_fleet: no tav4100-run found (tried " << runner
                  << "); set TAV4100_RUN_PROGRAM\n";
        return 1;
    }
    std::printf("runner %s\n", runner.c_str());
    if (!Isolate()) {
        std::cerr << "bench_fleet: needs root (namespaces of its own)\n";
        return 1;
    }
    const fs::path dir = "/tmp/fleet";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
    std::ofstream(dir / "password") << tav::testing_support::kBrokerPassword << "\n";
    fs::permissions(dir / "password", fs::perms(0644));

    Broker broker(dir);
    // The bench's own subscriber must lose nothing: no limit on what the
    // broker queues or keeps in flight for it. The runners are not touched
    // by this.
    broker.Configure("max_queued_messages 0\nmax_inflight_messages 0\nmax_connections -1\n");
    if (!broker.Start()) {
        std::cerr << "bench_fleet: the broker does not start\n";
        return 1;
    }
    tav::SystemClock clock;
    const auto now = std::llround(clock.Now() * tav::kMillisecondsPerDay);
    const auto moment = [](long long ms) {
        return tav::FormatNumber(static_cast<double>(ms) / tav::kMillisecondsPerDay, '.');
    };
    std::vector<pid_t> pids;
    std::vector<std::string> names;
    const auto started = Steady::now();
    for (int i = 0; i < count; ++i) {
        const std::string name = "node" + std::to_string(i);
        const fs::path home = dir / name;
        fs::create_directories(home / "run");
        const uid_t uid = kFirstUid + static_cast<uid_t>(i);
        const tav::RecordList records = {"1",
                                         moment(now + 86'400'000LL),
                                         moment(now + 90'000'000LL),
                                         "0",
                                         "0",
                                         "0000000",
                                         "0",
                                         "0",
                                         "0"};
        tav::WriteLinesFile(home / (name + ".kmf"), records);
        bool owned = chown(home.c_str(), uid, uid) == 0;
        for (const auto& p : fs::recursive_directory_iterator(home)) {
            owned = chown(p.path().c_str(), uid, uid) == 0 && owned;
        }
        if (!owned) {
            std::cerr << "bench_fleet: cannot give " << home << " to uid " << uid << '\n';
            return 1;
        }
        names.push_back(name);
        const pid_t pid = fork();
        if (pid == 0) {
            const int out =
                open((home / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(99);
            setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
            const std::string kmf = (home / (name + ".kmf")).string();
            const std::string url = broker.Url();
            const std::string password = (dir / "password").string();
            const char* args[] = {"tav4100-run",
                                  kmf.c_str(),
                                  "--simulated",
                                  "--mode",
                                  "both",
                                  "--mqtt",
                                  url.c_str(),
                                  "--mqtt-user",
                                  tav::testing_support::kBrokerUser,
                                  "--mqtt-password-file",
                                  password.c_str(),
                                  "--mqtt-discovery",
                                  "ha",
                                  nullptr};
            fexecve(runnerFd, const_cast<char* const*>(args), environ);
            std::fprintf(stderr, "cannot start the runner: %s\n", std::strerror(errno));
            _exit(98);
        }
        pids.push_back(pid);
    }

    Watcher w;
    if (!w.Connect(broker.Port(), {"tav4100/+/availability", "tav4100/+/relay/3", "ha/switch/#"})) {
        return Fail("the bench's subscriber cannot connect", pids);
    }
    // Every instance online and its switches announced; a child that ends
    // ends the bench.
    std::set<std::string> online, announced;
    std::size_t counted = 0;
    const auto deadline = Steady::now() + 30s + count * 100ms;
    while (true) {
        const std::vector<Watcher::Got> got = w.All();
        for (; counted < got.size(); ++counted) {
            const Watcher::Got& g = got[counted];
            if (g.topic.ends_with("/availability") && g.payload == "online") online.insert(g.topic);
            if (g.topic.starts_with("ha/switch/") && !g.payload.empty()) announced.insert(g.topic);
        }
        if (static_cast<int>(online.size()) == count &&
            static_cast<int>(announced.size()) == 8 * count) {
            break;
        }
        if (const std::string ended = EndedChildren(pids, names, dir); !ended.empty()) {
            return Fail("instances ended before all were online:\n" + ended, pids);
        }
        if (Steady::now() > deadline) {
            return Fail(std::to_string(online.size()) + " of " + std::to_string(count) +
                            " instances online and " + std::to_string(announced.size()) + " of " +
                            std::to_string(8 * count) + " switches announced in time",
                        pids);
        }
        std::this_thread::sleep_for(50ms);
    }
    std::printf("%d instances online and %zu switches announced %.1f s after the first started\n",
                count, announced.size(),
                std::chrono::duration<double>(Steady::now() - started).count());
    std::this_thread::sleep_for(1s);

    // Rounds: one command to every instance at once, then wait for every state.
    const Usage brokerBefore = UsageOf(broker.Pid());
    const Usage nodeBefore = UsageOf(pids[0]);
    const auto measureStart = Steady::now();
    std::vector<std::vector<double>> sentAt(static_cast<std::size_t>(count));
    std::vector<double> toState;
    int shortRounds = 0;
    for (int r = 0; r < rounds; ++r) {
        const std::string word = r % 2 == 0 ? "ON" : "OFF";
        const std::size_t from = w.Count();
        std::vector<Steady::time_point> sent(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            // The log's moments are whole milliseconds, cut off.
            sentAt[static_cast<std::size_t>(i)].push_back(std::floor(WallMsNow()));
            sent[static_cast<std::size_t>(i)] = Steady::now();
            w.Send("tav4100/" + names[static_cast<std::size_t>(i)] + "/relay/3/set", word);
        }
        std::set<int> seen;
        w.WaitFor(
            [&](const Watcher::Got& g) {
                if (!g.topic.ends_with("/relay/3") || g.payload != word) return false;
                const int i = std::stoi(g.topic.substr(12, g.topic.find('/', 12) - 12));
                if (seen.insert(i).second) {
                    toState.push_back(std::chrono::duration<double, std::milli>(
                                          g.when - sent[static_cast<std::size_t>(i)])
                                          .count());
                }
                return static_cast<int>(seen.size()) == count;
            },
            30s, from);
        if (static_cast<int>(seen.size()) != count) {
            std::printf("round %d: %zu of %d states came\n", r, seen.size(), count);
            ++shortRounds;
        }
        // A round every 100 ms, as a dashboard's users might.
        std::this_thread::sleep_for(100ms);
    }
    const double seconds = std::chrono::duration<double>(Steady::now() - measureStart).count();
    const Usage brokerAfter = UsageOf(broker.Pid());
    const Usage nodeAfter = UsageOf(pids[0]);
    if (const std::string ended = EndedChildren(pids, names, dir); !ended.empty()) {
        return Fail("instances ended during the rounds:\n" + ended, pids);
    }

    // Sustained: every instance a command a second on relay 4, the sends
    // spread evenly over each second.
    std::vector<std::vector<double>> sustainedAt(static_cast<std::size_t>(count));
    const Usage brokerBeforeSustained = UsageOf(broker.Pid());
    const Usage nodeBeforeSustained = UsageOf(pids[0]);
    const auto sustainedStart = Steady::now();
    for (int second = 0; second < sustained; ++second) {
        const std::string word = second % 2 == 0 ? "ON" : "OFF";
        const auto secondStart = sustainedStart + std::chrono::seconds(second);
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(secondStart +
                                          std::chrono::microseconds(1'000'000LL * i / count));
            sustainedAt[static_cast<std::size_t>(i)].push_back(std::floor(WallMsNow()));
            w.Send("tav4100/" + names[static_cast<std::size_t>(i)] + "/relay/4/set", word);
        }
    }
    std::this_thread::sleep_until(sustainedStart + std::chrono::seconds(sustained) + 2s);
    const double sustainedSeconds =
        std::chrono::duration<double>(Steady::now() - sustainedStart).count();
    const Usage brokerAfterSustained = UsageOf(broker.Pid());
    const Usage nodeAfterSustained = UsageOf(pids[0]);
    if (const std::string ended = EndedChildren(pids, names, dir); !ended.empty()) {
        return Fail("instances ended during the sustained load:\n" + ended, pids);
    }

    for (const pid_t pid : pids) kill(pid, SIGTERM);
    int stoppedCleanly = 0;
    for (const pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++stoppedCleanly;
    }
    pids.clear();
    // Each instance's log: its commands in the order sent, and their moments.
    const auto fromLogs = [&](const char* relay, int expected,
                              const std::vector<std::vector<double>>& sentMoments,
                              std::vector<double>& toByte) {
        int inOrder = 0;
        const std::string mark = std::string(" command relay ") + relay + " ";
        for (int i = 0; i < count; ++i) {
            std::istringstream log(ReadFile(dir / names[static_cast<std::size_t>(i)] / "out"));
            std::vector<std::string> taken;
            std::vector<double> when;
            for (std::string line; std::getline(log, line);) {
                const std::size_t at = line.find(mark);
                if (at == std::string::npos) continue;
                taken.push_back(line.substr(at + mark.size()));
                when.push_back(LineWallMs(line));
            }
            bool ok = static_cast<int>(taken.size()) == expected;
            for (int r = 0; ok && r < expected; ++r) {
                ok = taken[static_cast<std::size_t>(r)] == (r % 2 == 0 ? "ON" : "OFF");
            }
            if (ok) ++inOrder;
            const auto& sentOf = sentMoments[static_cast<std::size_t>(i)];
            for (std::size_t r = 0; r < when.size() && r < sentOf.size(); ++r) {
                toByte.push_back(when[r] - sentOf[r]);
            }
        }
        return inOrder;
    };
    std::vector<double> toByte;
    const int inOrder = fromLogs("3", rounds, sentAt, toByte);
    std::vector<double> toByteSustained;
    const int inOrderSustained = fromLogs("4", sustained, sustainedAt, toByteSustained);
    std::printf("rounds: %d of %d instances took all %d commands in the order sent\n", inOrder,
                count, rounds);
    std::printf(
        "rounds: command to byte (the instance's log, 1 ms steps), %zu commands: p50 %.0f ms, "
        "p99 %.0f ms, max %.0f ms\n",
        toByte.size(), Percentile(toByte, 50), Percentile(toByte, 99),
        toByte.empty() ? NAN : *std::max_element(toByte.begin(), toByte.end()));
    std::printf("rounds: command to state message: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                Percentile(toState, 50), Percentile(toState, 99),
                toState.empty() ? NAN : *std::max_element(toState.begin(), toState.end()));
    std::printf(
        "rounds: over %.1f s, broker CPU %.1f %%, RSS %ld kB; one instance CPU %.1f %%, RSS %ld "
        "kB\n",
        seconds, 100.0 * (brokerAfter.cpuSeconds - brokerBefore.cpuSeconds) / seconds,
        brokerAfter.rssKb, 100.0 * (nodeAfter.cpuSeconds - nodeBefore.cpuSeconds) / seconds,
        nodeAfter.rssKb);
    if (sustained > 0) {
        std::printf(
            "sustained (%d commands a second in all, %d s): %d of %d instances took all %d in "
            "the order sent; command to byte p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
            count, sustained, inOrderSustained, count, sustained, Percentile(toByteSustained, 50),
            Percentile(toByteSustained, 99),
            toByteSustained.empty()
                ? NAN
                : *std::max_element(toByteSustained.begin(), toByteSustained.end()));
        std::printf("sustained: broker CPU %.1f %%, RSS %ld kB; one instance CPU %.1f %%\n",
                    100.0 * (brokerAfterSustained.cpuSeconds - brokerBeforeSustained.cpuSeconds) /
                        sustainedSeconds,
                    brokerAfterSustained.rssKb,
                    100.0 * (nodeAfterSustained.cpuSeconds - nodeBeforeSustained.cpuSeconds) /
                        sustainedSeconds);
    }
    std::printf("%d of %d instances stopped with 0\n", stoppedCleanly, count);
    if (inOrder != count || (sustained > 0 && inOrderSustained != count) || shortRounds != 0 ||
        stoppedCleanly != count) {
        std::fprintf(stderr,
                     "bench_fleet: not every instance took every command in order, or "
                     "stopped cleanly (see above)\n");
        return 1;
    }
    return 0;
}
