#pragma once
// A real MQTT broker for a test: Debian's mosquitto on a free loopback port
// with a configuration, a password file (mosquitto_passwd) and, for TLS,
// certificates (openssl) of the test's own; and a small subscriber client on
// libmosquitto that keeps what it got.
//
// On Windows (the tests run under Wine) the broker and the tools are the
// Linux machine's own: Wine starts a Unix program named by its Unix path as
// a process of the machine, without a handle to wait on, so each command runs
// as a shell script that leaves its exit status in a file (RunUnix). Wine's
// programs share the machine's loopback network. A broker left behind by a
// test that died is ended by the test's wrapper (UnixSide.sh), whose folder
// TAV_TEST_UNIX_SIDE holds the brokers' process ids.

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace tav::testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr char kBrokerUser[] = "tav";
inline constexpr char kBrokerPassword[] = "s3cret-word";

#ifdef _WIN32
using Socket = SOCKET;
inline void CloseSocket(Socket s) {
    closesocket(s);
}
inline Socket TcpSocket() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
}
using pid_t = long;

// The Unix path of a Windows path (Wine's own conversion); empty when there
// is none (not under Wine).
inline std::string UnixPath(const fs::path& path) {
    using Convert = char*(__cdecl*)(const wchar_t*);
    static const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) return {};
    char* unix = convert(path.c_str());
    if (unix == nullptr) return {};
    std::string out = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// Runs `script` with the Linux side's /bin/sh in `dir`; its exit status, or
// -1 when it could not be started or did not end within `patience`.
inline int RunUnix(const fs::path& dir, const std::string& script,
                   std::chrono::milliseconds patience = 60s) {
    static std::atomic<int> counter{0};
    const std::string name =
        "unix-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    const std::string unixDir = UnixPath(dir);
    if (unixDir.empty()) return -1;
    {
        std::ofstream out(dir / (name + ".sh"), std::ios::binary);
        out << "cd '" << unixDir << "' || exit 1\n(\n"
            << script << "\n) </dev/null\necho $? >'" << name << ".tmp' && mv '" << name
            << ".tmp' '" << name << ".status'\n";
        if (!out) return -1;
    }
    std::wstring line = L"/bin/sh \"" + fs::path(unixDir + "/" + name + ".sh").wstring() + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process) == 0) {
        return -1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const fs::path status = dir / (name + ".status");
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!fs::exists(status)) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(2ms);
    }
    int code = -1;
    std::ifstream(status) >> code;
    std::error_code ignored;
    fs::remove(status, ignored);
    fs::remove(dir / (name + ".sh"), ignored);
    return code;
}

// A command of the Linux side's shell, run in `dir`, and the path of a file
// as that shell names it.
inline int Shell(const fs::path& dir, const std::string& command) {
    return RunUnix(dir, command);
}
inline std::string ShellPath(const fs::path& path) {
    return UnixPath(path);
}
#else
using Socket = int;
inline void CloseSocket(Socket s) {
    close(s);
}
inline Socket TcpSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
inline int Shell(const fs::path& dir, const std::string& command) {
    return std::system(("cd '" + dir.string() + "' && " + command).c_str());
}
inline std::string ShellPath(const fs::path& path) {
    return path.string();
}
#endif

// A port nobody listens on now: the kernel's pick for port 0.
inline int FreeLoopbackPort() {
    const Socket fd = TcpSocket();
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    CloseSocket(fd);
    return port;
}

inline bool Accepts(int port) {
    const Socket fd = TcpSocket();
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    CloseSocket(fd);
    return ok;
}

// A CA and a certificate for 127.0.0.1 / localhost signed by it, in `dir`:
// ca.crt, server.crt, server.key; and other-ca.crt, a CA that signed nothing.
// The CAs' names end in the folder's number (UniqueTempFolder): a CA some
// earlier run left in a store never stands in for this one.
inline bool MakeCertificates(const fs::path& dir) {
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string folder = dir.filename().string();
    const std::string name = folder.substr(folder.rfind('_') + 1);
    return Shell(dir,
                 "openssl req -x509" + key +
                     " -keyout ca.key -out ca.crt -days 2 -subj /CN=tav-test-ca-" + name +
                     " 2>/dev/null && "
                     "openssl req -x509" +
                     key +
                     " -keyout other-ca.key -out other-ca.crt -days 2 -subj /CN=tav-other-ca-" +
                     name +
                     " "
                     "2>/dev/null && openssl req" +
                     key +
                     " -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null && "
                     "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext && "
                     "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
                     "-out server.crt -days 2 -extfile san.ext 2>/dev/null") == 0;
}

class Broker {
public:
    // `tls`: the listener speaks TLS with dir/server.crt (MakeCertificates).
    explicit Broker(fs::path dir, bool tls = false) : dir_(std::move(dir)), tls_(tls) {}
    ~Broker() { Kill(); }

    // Picks a free port, writes the configuration and starts the broker;
    // tries another port when the picked one was taken meanwhile.
    bool Start() {
        const fs::path passwords = dir_ / "passwd";
        if (!fs::exists(passwords) &&
            Shell(dir_, std::string("mosquitto_passwd -c -b passwd ") + kBrokerUser + " '" +
                            kBrokerPassword + "' >/dev/null 2>&1") != 0) {
            return false;
        }
        for (int attempt = 0; attempt < 10; ++attempt) {
            port_ = FreeLoopbackPort();
            if (Launch()) return true;
        }
        return false;
    }
    // More lines of mosquitto's configuration, for the next start.
    void Configure(std::string lines) { extra_ = std::move(lines); }
    // The same port again (after Kill).
    bool Restart() { return Launch(); }
#ifdef _WIN32
    void Kill() {
        if (pid_ <= 0) return;
        // Gone, or a zombie no one has reaped yet: the port is free either way.
        const std::string pid = std::to_string(pid_);
        RunUnix(dir_, "kill -KILL " + pid + "; while s=$(cut -d' ' -f3 /proc/" + pid +
                          "/stat 2>/dev/null) && [ \"$s\" != Z ]; do sleep 0.01; done; rm -f \"" +
                          "${TAV_TEST_UNIX_SIDE:-/nonexistent}/broker-" + pid + ".pid\"");
        pid_ = -1;
    }
    void Pause() {
        RunUnix(dir_, "kill -STOP " + std::to_string(pid_));
    }
    void Resume() {
        RunUnix(dir_, "kill -CONT " + std::to_string(pid_));
    }
#else
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void Pause() {
        kill(pid_, SIGSTOP);
    }
    void Resume() {
        kill(pid_, SIGCONT);
    }
#endif
    int Port() const {
        return port_;
    }
    pid_t Pid() const {
        return pid_;
    }
    std::string Url() const {
        return std::string(tls_ ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_);
    }

private:
    bool Launch() {
        const fs::path config = dir_ / "mosquitto.conf";
        {
            std::ofstream out(config, std::ios::binary);
            out << "user root\npersistence false\nlog_dest file " << ShellPath(dir_ / "broker.log")
                << "\nlog_type all\nset_tcp_nodelay true\nlistener " << port_
                << " 127.0.0.1\nallow_anonymous false\n"
                << "password_file " << ShellPath(dir_ / "passwd") << "\n"
                << extra_;
            if (tls_) {
                out << "cafile " << ShellPath(dir_ / "ca.crt") << "\ncertfile "
                    << ShellPath(dir_ / "server.crt") << "\nkeyfile "
                    << ShellPath(dir_ / "server.key") << "\n";
            }
        }
#ifdef _WIN32
        // Started in the background of a shell that ends at once: its
        // process id is all there is to it.
        std::error_code ignored;
        fs::remove(dir_ / "broker.pid", ignored);
        if (RunUnix(
                dir_,
                "mosquitto -c mosquitto.conf >/dev/null 2>&1 & b=$!; echo $b >broker.pid; "
                "[ -z \"$TAV_TEST_UNIX_SIDE\" ] || echo $b >\"$TAV_TEST_UNIX_SIDE/broker-$b.pid\"; "
                // A wrapper killed outright (a test's timeout) takes its
                // broker with it.
                "w=${TAV_TEST_UNIX_SIDE_PID:-}; [ -z \"$w\" ] || (while kill -0 $w && kill -0 $b; "
                "do sleep 1; done 2>/dev/null; kill -0 $w 2>/dev/null || kill -KILL $b "
                "2>/dev/null) >/dev/null 2>&1 &") != 0) {
            return false;
        }
        std::ifstream(dir_ / "broker.pid") >> pid_;
        if (pid_ <= 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        auto nextLook = std::chrono::steady_clock::now() + 200ms;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Accepts(port_)) return true;
            if (std::chrono::steady_clock::now() > nextLook) {
                // Ended: the port was taken.
                if (RunUnix(dir_, "s=$(cut -d' ' -f3 /proc/" + std::to_string(pid_) +
                                      "/stat 2>/dev/null) && [ \"$s\" != Z ]") != 0) {
                    Kill();
                    return false;
                }
                nextLook = std::chrono::steady_clock::now() + 200ms;
            }
            std::this_thread::sleep_for(10ms);
        }
        Kill();
        return false;
#else
        std::string program = "mosquitto";
        std::string flag = "-c";
        std::string file = config.string();
        char* argv[] = {program.data(), flag.data(), file.data(), nullptr};
        if (posix_spawnp(&pid_, "mosquitto", nullptr, nullptr, argv, environ) != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Accepts(port_)) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;  // the port was taken
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        Kill();
        return false;
#endif
    }

    fs::path dir_;
    bool tls_;
    std::string extra_;
    int port_ = -1;
    pid_t pid_ = -1;
};

// A libmosquitto client of the test's that subscribes and keeps every message.
class Watcher {
public:
    struct Got {
        std::string topic;
        std::string payload;
        bool retained = false;
        std::chrono::steady_clock::time_point when;
    };

    Watcher() {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        // What it sends goes to the broker at once, however much it is.
        mosquitto_max_inflight_messages_set(mosq_, 0);
        mosquitto_message_callback_set(
            mosq_, [](mosquitto*, void* user, const mosquitto_message* m) {
                auto& w = *static_cast<Watcher*>(user);
                const std::lock_guard lock(w.mutex_);
                w.got_.push_back({m->topic,
                                  std::string(static_cast<const char*>(m->payload),
                                              static_cast<std::size_t>(m->payloadlen)),
                                  m->retain, std::chrono::steady_clock::now()});
                w.changed_.notify_all();
            });
        mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* user, int rc) {
            auto& w = *static_cast<Watcher*>(user);
            const std::lock_guard lock(w.mutex_);
            w.connack_ = rc;
            w.changed_.notify_all();
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* user, int, int, const int*) {
            auto& w = *static_cast<Watcher*>(user);
            const std::lock_guard lock(w.mutex_);
            ++w.subscribed_;
            w.changed_.notify_all();
        });
    }
    ~Watcher() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }

    // Connects as the broker's user and subscribes to `topics`; true when the
    // broker confirmed the subscriptions.
    bool Connect(int port, const std::vector<std::string>& topics) {
        mosquitto_username_pw_set(mosq_, kBrokerUser, kBrokerPassword);
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
        mosquitto_loop_start(mosq_);
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 10s, [&] { return connack_ >= 0; }) || connack_ != 0) {
            return false;
        }
        // The lock is released around the library calls because the network thread takes mutex_ in
        // its callbacks.
        lock.unlock();
        for (const std::string& t : topics) mosquitto_subscribe(mosq_, nullptr, t.c_str(), 1);
        lock.lock();
        // connack_ and subscribed_ are not reset, so one Watcher is good for one Connect.
        return changed_.wait_for(lock, 10s,
                                 [&] { return subscribed_ >= static_cast<int>(topics.size()); });
    }
    // Returns without waiting for the broker's answer. An empty payload with retain set deletes
    // the topic's retained message.
    void Send(const std::string& topic, const std::string& payload, bool retain = false) {
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain);
    }
    // The first message from the `from`th on that satisfies `match`, waited
    // for at most `patience`; its index in `index`.
    std::optional<Got> WaitFor(const std::function<bool(const Got&)>& match,
                               std::chrono::milliseconds patience = 15s, std::size_t from = 0,
                               std::size_t* index = nullptr) {
        std::unique_lock lock(mutex_);
        std::optional<Got> found;
        // The predicate runs once before any waiting, so messages that came earlier count too. It
        // runs with mutex_ held: match must not call All, Count or WaitFor on the same Watcher.
        // After a timeout the result is empty and index is untouched.
        changed_.wait_for(lock, patience, [&] {
            for (std::size_t i = from; i < got_.size(); ++i) {
                if (match(got_[i])) {
                    found = got_[i];
                    if (index != nullptr) *index = i;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::optional<Got> WaitFor(const std::string& topic, const std::string& payload,
                               std::chrono::milliseconds patience = 15s, std::size_t from = 0) {
        return WaitFor([&](const Got& g) { return g.topic == topic && g.payload == payload; },
                       patience, from);
    }
    std::vector<Got> All() {
        const std::lock_guard lock(mutex_);
        return got_;
    }
    // Taken before an action and given to WaitFor as from, the count leaves older messages out.
    std::size_t Count() {
        const std::lock_guard lock(mutex_);
        return got_.size();
    }

private:
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Got> got_;
    int connack_ = -1;
    int subscribed_ = 0;
};

// Whether the broker comes to hold nothing retained on `topic` within
// `patience`: a fresh subscriber is asked again and again (a removal may wait
// behind messages in flight).
inline bool NothingRetained(int port, const std::string& topic,
                            std::chrono::milliseconds patience = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        Watcher w;
        if (w.Connect(port, {topic}) &&
            !w.WaitFor([](const Watcher::Got& g) { return g.retained; }, 300ms)) {
            return true;
        }
    }
    return false;
}

// Whether the broker comes to hold a retained message on `topic` within
// `patience`: a fresh subscriber is asked again and again (a publication of
// another client may still be on its way to the broker).
inline bool SomethingRetained(int port, const std::string& topic,
                              std::chrono::milliseconds patience = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        Watcher w;
        if (w.Connect(port, {topic}) &&
            w.WaitFor([](const Watcher::Got& g) { return g.retained; }, 300ms)) {
            return true;
        }
    }
    return false;
}

}  // namespace tav::testing_support
