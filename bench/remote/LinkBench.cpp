// The MQTT link alone next to a real broker (mosquitto on a free loopback
// port): command to event, from a client's publication of a command on relay 3
// to the caller's thread taking it from the link after its wake-up (the event
// descriptor on Linux, the event object on Windows), p50, p90, p99 and the
// maximum. The commands go one at a time, 20 ms apart, so each comes alone.
// It builds for Windows too and runs there under Wine, against the Linux
// side's broker (tests/remote/Broker.h).
//
// Run: build/bench/remote/bench_link [COMMANDS, default 1000]
//      under Wine: wine64 build-win/bench/remote/bench_link.exe [COMMANDS]
//      (WINEPATH naming the MinGW runtime's folders)

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "remote/Broker.h"
#include "remote/MqttLink.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tav::remote::MqttLink;

bool Ready(const MqttLink& link, std::chrono::milliseconds wait) {
#ifdef _WIN32
    return WaitForSingleObject(static_cast<HANDLE>(link.EventHandle()),
                               static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
#else
    pollfd fd{link.EventFd(), POLLIN, 0};
    return poll(&fd, 1, static_cast<int>(wait.count())) == 1;
#endif
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t i = static_cast<std::size_t>(std::ceil(p / 100 * v.size())) - 1;
    return v[std::min(i, v.size() - 1)];
}

// Waits for an event of `kind` (a log holding `text`); false after `patience`.
bool WaitFor(MqttLink& link, MqttLink::Event::Kind kind, const std::string& text,
             std::chrono::milliseconds patience) {
    const auto deadline = Steady::now() + patience;
    while (Steady::now() < deadline) {
        Ready(link, 100ms);
        for (const MqttLink::Event& e : link.TakeEvents(1000)) {
            if (e.kind == kind && e.text.find(text) != std::string::npos) return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int commands = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (commands < 1) {
        std::fprintf(stderr, "usage: bench_link [COMMANDS]\n");
        return 2;
    }
    std::random_device random;
    const fs::path dir = fs::temp_directory_path() / ("tav-link-bench-" + std::to_string(random()));
    fs::create_directories(dir);
    int status = 1;
    {
        tav::testing_support::Broker broker(dir);
        if (!broker.Start()) {
            std::fprintf(stderr, "bench_link: the broker (mosquitto) did not start\n");
            fs::remove_all(dir);
            return 1;
        }
        tav::remote::LinkOptions o;
        std::string why;
        tav::remote::ParseBrokerUrl(broker.Url(), o, why);
        o.user = tav::testing_support::kBrokerUser;
        o.password = tav::testing_support::kBrokerPassword;
        o.base = "tav4100/bench";
        o.discoveryPrefix = "";
        o.device = {"bench", "0", "bench-node", true};
        MqttLink link(o);
        tav::testing_support::Watcher client;
        if (!link.Start(why)) {
            std::fprintf(stderr, "bench_link: %s\n", why.c_str());
        } else if (!WaitFor(link, MqttLink::Event::Kind::Log, "connected to", 20s) ||
                   !client.Connect(broker.Port(), {})) {
            std::fprintf(stderr, "bench_link: no connection to %s\n", broker.Url().c_str());
        } else {
            std::vector<double> ms;
            for (int i = 0; i < commands; ++i) {
                const auto sent = Steady::now();
                client.Send(o.base + "/relay/3/set", i % 2 ? "OFF" : "ON");
                if (!WaitFor(link, MqttLink::Event::Kind::Command, "", 10s)) {
                    std::fprintf(stderr, "bench_link: command %d did not come\n", i);
                    break;
                }
                ms.push_back(
                    std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
                std::this_thread::sleep_for(20ms);
            }
            if (ms.size() == static_cast<std::size_t>(commands)) {
                std::printf(
                    "command to event, %d commands on loopback: p50 %.3f ms, p90 %.3f ms, p99 "
                    "%.3f ms, max %.3f ms\n",
                    commands, Percentile(ms, 50), Percentile(ms, 90), Percentile(ms, 99),
                    *std::max_element(ms.begin(), ms.end()));
                status = 0;
            }
        }
        link.Stop(2s);
    }
    fs::remove_all(dir);
    return status;
}
