// The runner's remote interface under load, on the simulated board next to a
// real broker (mosquitto on loopback), the runner's own loop (tav::run::Run)
// in a thread of this program, in network and mount namespaces of its own:
//
// - command to byte: an MQTT command on relay 3 to the write's log line, p50
//   and p99; and that byte's state message (relay/3) as a subscriber gets it;
// - the pass interval's p99 and maximum, a record flipping relay 1 at every
//   pass: without MQTT, MQTT idle, the broker stopped (SIGSTOP), the broker
//   gone, and 1,000 commands a second.
//
// Run (as root): build/bench/remote/bench_remote [SECONDS_PER_CASE, default 30]

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>

#include "remote/Broker.h"
#include "run/Runner.h"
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

// Has to run before any other thread or the broker starts: unshare moves only the calling thread
// into the new namespaces, and threads and processes begun later inherit them. False means the
// setup is incomplete, and main then gives up.
bool Isolate() {
    if (geteuid() != 0 || unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
    // Where the root mount is shared, the tmpfs below would spread back to the host's mount table;
    // making the whole tree private first keeps it in this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string guard = "/tmp/tav4100-" + std::to_string(geteuid());
    // The result is ignored because a directory left from an earlier run serves as well, and the
    // mount fails if there is none. The effective user is 0 here, so the path is /tmp/tav4100-0.
    mkdir(guard.c_str(), 0700);
    if (mount("tmpfs", guard.c_str(), "tmpfs", 0, "mode=0700") != 0) return false;
    // A new network namespace holds only a loopback interface that is down, so nothing could reach
    // the broker on it yet. The socket is just a handle for the ioctl calls.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr = {};
    std::strcpy(ifr.ifr_name, "lo");
    // The present flags are read first, so that IFF_UP is added to them instead of replacing them;
    // if the reading fails, nothing is set.
    const bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    close(s);
    return up;
}

// The runner's log, each line with the moment its end was written.
class StampedLines : public std::streambuf {
public:
    // The text lacks its newline. Lines that arrive in one chunk share the same moment.
    struct Line {
        Steady::time_point when;
        std::string text;
    };
    // Hands out each finished line once, so a call whose result is dropped marks the start of a
    // new measurement. A line still being received stays in partial_ and comes whole with a later
    // call.
    std::vector<Line> Take() {
        const std::lock_guard lock(mutex_);
        std::vector<Line> all;
        all.swap(lines_);
        return all;
    }
    // Searches from the oldest line not yet taken, so a line logged before the call counts too.
    // Nothing is removed: a later Take still returns the match.
    bool WaitFor(const std::string& part, std::chrono::seconds patience) {
        const auto deadline = Steady::now() + patience;
        while (Steady::now() < deadline) {
            {
                const std::lock_guard lock(mutex_);
                for (const Line& l : lines_) {
                    if (l.text.find(part) != std::string::npos) return true;
                }
            }
            // Slept outside the lock's scope, or the writer could not add the awaited line
            // meanwhile.
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

protected:
    int overflow(int c) override {
        if (c == EOF) return 0;
        const char ch = static_cast<char>(c);
        return xsputn(&ch, 1) == 1 ? c : EOF;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // Read before the lock is taken, so that waiting for Take or WaitFor does not shift the
        // stamp.
        const auto now = Steady::now();
        const std::lock_guard lock(mutex_);
        for (std::streamsize i = 0; i < n; ++i) {
            if (s[i] == '\n') {
                lines_.push_back({now, partial_});
                partial_.clear();
            } else {
                partial_ += s[i];
            }
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::string partial_;
    std::vector<Line> lines_;
};

double Ms(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Nearest rank on a sorted copy, leaving the caller's order alone: with 400 values, p99 is
// ceil(396) - 1, index 395, and p50 is index 199. An empty list gives NaN.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(std::ceil(p / 100.0 * v.size())) - 1;
    return v[std::min(at, v.size() - 1)];
}

std::string Moment(std::int64_t ms) {
    return tav::FormatNumber(static_cast<double>(ms) / tav::kMillisecondsPerDay, '.');
}

// The runner's loop in a thread, its log (standard output) read from a pipe
// into `lines` while it runs.
struct RunnerThread {
    StampedLines lines;
    // Declared after lines, which it writes into, so it is built later and destroyed earlier.
    std::ostream out{&lines};
    std::ostringstream err;
    std::thread thread;
    std::thread reader;
    // Written by the runner's thread, so it may be read only after the join in Stop.
    int status = -1;
    int savedOut = -1;
    int pipeFds[2] = {-1, -1};

    void Start(const tav::run::Options& options) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
        // Text still buffered in stdout has to leave before descriptor 1 is turned to the pipe, or
        // it would show up in the runner's log.
        std::fflush(stdout);
        savedOut = dup(STDOUT_FILENO);
        dup2(pipeFds[1], STDOUT_FILENO);
        reader = std::thread([this] {
            char buffer[4096];
            // The loop ends when read returns 0, which needs all writing ends closed, or on an
            // error. The reader drains the pipe all the time, since a full pipe would block the
            // runner in its writes and spoil the intervals.
            for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
                out.write(buffer, got);
                out.flush();
            }
        });
        thread = std::thread([this, options] { status = tav::run::Run(options); });
    }
    // The runner is joined before descriptor 1 is restored, so its last lines still go to the
    // pipe. Both writing ends, descriptor 1 and pipeFds[1], must be closed before reader.join,
    // which would otherwise wait forever.
    void Stop() {
        kill(getpid(), SIGTERM);
        thread.join();
        // The writing ends closed: the reader sees the end.
        dup2(savedOut, STDOUT_FILENO);
        close(savedOut);
        close(pipeFds[1]);
        reader.join();
        close(pipeFds[0]);
    }
};

// The intervals between passes: the lines that flip relay 1 alone.
std::vector<double> PassIntervals(const std::vector<StampedLines::Line>& lines) {
    std::vector<double> intervals;
    std::optional<Steady::time_point> last;
    for (const auto& l : lines) {
        // Lines with other endings do not move last, so the next interval reaches across them. N
        // matching lines give N - 1 intervals, and the time before the first one is not counted.
        if (!l.text.ends_with(" on 1") && !l.text.ends_with(" off 1")) continue;
        if (last) intervals.push_back(Ms(l.when - *last));
        last = l.when;
    }
    return intervals;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    // The figures go to standard output as it is now: the runner's log takes
    // descriptor 1 while it runs.
    std::FILE* const results = fdopen(dup(STDOUT_FILENO), "w");
    if (results == nullptr) return 1;
    setvbuf(results, nullptr, _IOLBF, 0);
    if (!Isolate()) {
        std::cerr << "bench_remote: needs root (namespaces of its own)\n";
        return 1;
    }
    // The runner's stop signal reaches its signal descriptor, never the
    // default action in another thread.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const fs::path dir = fs::temp_directory_path() / ("tavb-" + std::to_string(getpid()));
    fs::create_directories(dir / "runtime");
    setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    unsetenv("RUNTIME_DIRECTORY");
    std::ofstream(dir / "password") << tav::testing_support::kBrokerPassword << "\n";

    // Relay 1 flips at every pass for the whole run.
    tav::SystemClock clock;
    const auto now = std::llround(clock.Now() * tav::kMillisecondsPerDay);
    const fs::path project = dir / "bench.kmf";
    const tav::RecordList records = {
        "1", Moment(now - 1000), Moment(now + 86'400'000), "0.1", "0.1", "0000000", "0", "0", "0"};
    if (tav::WriteLinesFile(project, records)) return 1;

    tav::run::Options base;
    base.file = project;
    base.simulated = true;
    base.logEveryWrite = true;
    base.mode = tav::Mode::Both;

    std::fprintf(results, "pass interval, %d s per case (a record flips relay 1 at every pass)\n",
                 seconds);
    std::fprintf(results, "%-28s %8s %8s %8s %8s\n", "case", "passes", "p50 ms", "p99 ms",
                 "max ms");
    auto report = [results](const char* name, const std::vector<double>& v) {
        std::fprintf(results, "%-28s %8zu %8.3f %8.3f %8.3f\n", name, v.size(), Percentile(v, 50),
                     Percentile(v, 99), v.empty() ? NAN : *std::max_element(v.begin(), v.end()));
        std::fflush(results);
    };

    // Without MQTT.
    {
        RunnerThread r;
        r.Start(base);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        r.Stop();
        report("without MQTT", PassIntervals(r.lines.Take()));
    }

    Broker broker(dir);
    if (!broker.Start()) {
        std::cerr << "bench_remote: the broker does not start\n";
        return 1;
    }
    tav::run::Options mqtt = base;
    mqtt.remote.url = broker.Url();
    mqtt.remote.user = tav::testing_support::kBrokerUser;
    mqtt.remote.passwordFile = (dir / "password").string();
    const std::string topicBase = "tav4100/bench";

    // MQTT idle, then the command latency on the same run.
    {
        RunnerThread r;
        r.Start(mqtt);
        if (!r.lines.WaitFor("MQTT: connected", 10s)) {
            std::cerr << "bench_remote: no connection\n" << r.err.str();
            return 1;
        }
        r.lines.Take();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        report("MQTT idle", PassIntervals(r.lines.Take()));

        Watcher w;
        w.Connect(broker.Port(), {topicBase + "/relay/3"});
        std::vector<double> toByte, toState;
        constexpr int kCommands = 400;
        for (int i = 0; i < kCommands; ++i) {
            const bool on = i % 2 == 0;
            const std::string word = on ? "ON" : "OFF";
            const std::size_t before = w.Count();
            const auto sent = Steady::now();
            w.Send(topicBase + "/relay/3/set", word);
            const auto state = w.WaitFor(
                [&](const Watcher::Got& g) {
                    return g.topic == topicBase + "/relay/3" && g.payload == word;
                },
                5s, before);
            std::this_thread::sleep_for(3ms);
            std::optional<Steady::time_point> written;
            for (const auto& l : r.lines.Take()) {
                if (l.text.find(on ? " on 3" : " off 3") != std::string::npos) written = l.when;
            }
            if (!written || !state) {
                std::cerr << "bench_remote: command " << i << " not seen\n";
                continue;
            }
            toByte.push_back(Ms(*written - sent));
            toState.push_back(Ms(state->when - *written));
            std::this_thread::sleep_for(10ms);
        }
        std::fprintf(results,
                     "\ncommand to byte, %d commands on loopback: p50 %.3f ms, p99 %.3f ms, max "
                     "%.3f ms\n",
                     kCommands, Percentile(toByte, 50), Percentile(toByte, 99),
                     *std::max_element(toByte.begin(), toByte.end()));
        std::fprintf(results,
                     "byte to its state message at a subscriber: p50 %.3f ms, p99 %.3f ms\n\n",
                     Percentile(toState, 50), Percentile(toState, 99));
        std::fprintf(results, "%-28s %8s %8s %8s %8s\n", "case", "passes", "p50 ms", "p99 ms",
                     "max ms");
        r.lines.Take();

        // 1,000 commands a second, from another client.
        {
            Watcher sender;
            sender.Connect(broker.Port(), {});
            std::atomic<bool> stop{false};
            std::atomic<int> sentCount{0};
            std::thread flood([&] {
                auto next = Steady::now();
                for (int i = 0; !stop; ++i) {
                    sender.Send(topicBase + "/relay/" + std::to_string(2 + i % 7) + "/set",
                                i % 2 ? "OFF" : "ON");
                    ++sentCount;
                    next += 1ms;
                    std::this_thread::sleep_until(next);
                }
            });
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            stop = true;
            flood.join();
            const auto lines = r.lines.Take();
            report("1,000 commands a second", PassIntervals(lines));
            // Taken alone ("command relay 3 ON") or folded with those that
            // came close behind ("12 commands that waited together, folded
            // into one write").
            std::size_t taken = 0;
            std::size_t writes = 0;
            for (const auto& l : lines) {
                if (l.text.find("command relay") != std::string::npos) {
                    ++taken;
                    ++writes;
                } else if (const std::size_t at = l.text.find(" commands that waited together");
                           at != std::string::npos) {
                    const std::size_t from = l.text.rfind(' ', at - 1) + 1;
                    taken += std::stoul(l.text.substr(from, at - from));
                    ++writes;
                }
            }
            std::fprintf(results, "%-28s sent %d, taken %zu in %zu writes by the end of the case\n",
                         "", sentCount.load(), taken, writes);
        }
        // The broker stopped: connections hang.
        broker.Pause();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        report("broker stopped (SIGSTOP)", PassIntervals(r.lines.Take()));
        broker.Resume();
        // The broker gone.
        broker.Kill();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        report("broker gone", PassIntervals(r.lines.Take()));
        r.Stop();
    }
    fs::remove_all(dir);
    return 0;
}
