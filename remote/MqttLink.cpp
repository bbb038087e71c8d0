#include "remote/MqttLink.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

namespace tav::remote {

namespace {

// The events the caller has not taken yet; more are dropped and said so.
constexpr std::size_t kMaxEvents = 10'000;
constexpr int kLoopTimeoutMs = 1000;

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
};
void InitLibrary() {
    static const LibraryInit once;
}

std::string Where(const LinkOptions& o) {
    return (o.tls ? "mqtts://" : "mqtt://") + o.host + ":" + std::to_string(o.port);
}

std::string Reason(int rc, int savedErrno) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(savedErrno);
    if (rc == MOSQ_ERR_EAI) return "the broker's name cannot be looked up";
    return mosquitto_strerror(rc);
}

std::string Seconds(std::chrono::milliseconds ms) {
    const long long tenths = ms.count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
           " s";
}

// Sets up a client with the options: credentials, the last will and TLS.
mosquitto* MakeClient(const LinkOptions& o, void* user, std::string& why) {
    InitLibrary();
    const std::string id = o.clientId.empty() ? NodeId(o.base) : o.clientId;
    mosquitto* mosq = mosquitto_new(id.c_str(), true, user);
    if (mosq == nullptr) {
        why = std::string("cannot make an MQTT client: ") + std::strerror(errno);
        return nullptr;
    }
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // A state message goes out at once, not held back to fill a packet.
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    int rc = MOSQ_ERR_SUCCESS;
    if (!o.user.empty() || o.password) {
        rc = mosquitto_username_pw_set(mosq, o.user.empty() ? nullptr : o.user.c_str(),
                                       o.password ? o.password->c_str() : nullptr);
    }
    const std::string will = o.base + "/availability";
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_will_set(mosq, will.c_str(), 7, "offline", 1, true);
    if (rc == MOSQ_ERR_SUCCESS && o.tls) {
        if (o.caFile.empty()) {
            rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            if (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_tls_set(mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
            }
        } else {
            rc = mosquitto_tls_set(mosq, o.caFile.c_str(), nullptr,
                                   o.certFile.empty() ? nullptr : o.certFile.c_str(),
                                   o.keyFile.empty() ? nullptr : o.keyFile.c_str(), nullptr);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            why = "TLS files cannot be used (CA " +
                  (o.caFile.empty() ? "of the system" : o.caFile) +
                  (o.certFile.empty() ? "" : ", certificate " + o.certFile) +
                  (o.keyFile.empty() ? "" : ", key " + o.keyFile) + "): " + Reason(rc, errno);
            mosquitto_destroy(mosq);
            return nullptr;
        }
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        why = "cannot set up the MQTT client: " + Reason(rc, errno);
        mosquitto_destroy(mosq);
        return nullptr;
    }
    mosquitto_threaded_set(mosq, true);
    return mosq;
}

}  // namespace

bool ParseBrokerUrl(std::string_view url, LinkOptions& options, std::string& why) {
    std::string_view rest;
    if (url.starts_with("mqtt://")) {
        options.tls = false;
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        options.tls = true;
        rest = url.substr(8);
    } else {
        why = "bad broker URL '" + std::string(url) + "' (expected mqtt://HOST[:PORT] or " +
              "mqtts://HOST[:PORT])";
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with("[")) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            why = "bad broker URL '" + std::string(url) + "' (no ] after the IPv6 address)";
            return false;
        }
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                why = "bad broker URL '" + std::string(url) + "'";
                return false;
            }
            port = after.substr(1);
        }
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty() || host.find_first_of("/@?# ") != std::string_view::npos) {
        why = "bad broker URL '" + std::string(url) + "' (no host, or a path or user in it)";
        return false;
    }
    options.host = std::string(host);
    options.port = options.tls ? 8883 : 1883;
    if (!port.empty() || rest.ends_with(":")) {
        int number = 0;
        for (const char c : port) {
            if (c < '0' || c > '9' || number > 65535) {
                number = -1;
                break;
            }
            number = number * 10 + (c - '0');
        }
        if (port.empty() || number < 1 || number > 65535) {
            why = "bad port in broker URL '" + std::string(url) + "' (1 to 65535)";
            return false;
        }
        options.port = number;
    }
    return true;
}

std::optional<std::string> ReadPasswordFile(const std::filesystem::path& file, std::string& why) {
    struct stat info = {};
    if (::stat(file.c_str(), &info) != 0) {
        why = "cannot read the MQTT password file " + file.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode) || info.st_size > 4096) {
        why = "the MQTT password file " + file.string() + " is not a regular file of at most 4 KiB";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        why = "cannot read the MQTT password file " + file.string() + " (empty or unreadable)";
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool CheckClient(const LinkOptions& options, std::string& why) {
    mosquitto* const mosq = MakeClient(options, nullptr, why);
    if (mosq == nullptr) return false;
    mosquitto_destroy(mosq);
    return true;
}

bool IsLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "ip6-localhost" || host == "::1") return true;
    in_addr v4 = {};
    const std::string text(host);
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return false;
}

// ------------------------------------------------------------ the link

struct MqttLink::Shared {
    explicit Shared(LinkOptions o) : options(std::move(o)) {}

    LinkOptions options;
    mosquitto* mosq = nullptr;
    int eventFd = -1;
    std::atomic<bool> connected{false};

    std::mutex mutex;  // guards everything below
    std::condition_variable wake;
    std::deque<Event> events;
    std::size_t dropped = 0;
    std::optional<Snapshot> latest;
    bool latestNew = false;
    std::deque<std::string> errors;
    bool republish = false;
    bool stopping = false;
    int running = 0;  // threads not yet done
    std::condition_variable done;
    std::string libraryError;

    // The net thread's own.
    std::chrono::milliseconds delay{0};
    bool refused = false;

    void Push(Event event) {
        {
            const std::lock_guard lock(mutex);
            if (events.size() >= kMaxEvents) {
                ++dropped;
                return;
            }
            if (dropped != 0) {
                events.push_back({Event::Kind::Log,
                                  {},
                                  Event::Level::Warning,
                                  "MQTT: " + std::to_string(dropped) +
                                      " commands were dropped: too many waiting"});
                dropped = 0;
            }
            events.push_back(std::move(event));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
    }
    void Log(Event::Level level, std::string text) {
        Push({Event::Kind::Log, {}, level, "MQTT: " + std::move(text)});
    }
    std::string TakeLibraryError() {
        const std::lock_guard lock(mutex);
        std::string text;
        std::swap(text, libraryError);
        return text;
    }
    // Waits `how_long` or until the link stops; true when it stops.
    bool SleepUnlessStopping(std::chrono::milliseconds how_long) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, how_long, [this] { return stopping; });
    }
    void Publish(const Message& m, int qos = 0) {
        mosquitto_publish(mosq, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
                          m.payload.data(), qos, m.retain);
    }

    static void OnConnect(mosquitto* mosq, void* user, int rc);
    static void OnMessage(mosquitto* mosq, void* user, const mosquitto_message* message);
    static void OnLog(mosquitto* mosq, void* user, int level, const char* text);
    void NetLoop();
    void PublishLoop();
    void Finished() {
        const std::lock_guard lock(mutex);
        --running;
        done.notify_all();
    }
};

void MqttLink::Shared::OnConnect(mosquitto* mosq, void* user, int rc) {
    auto& s = *static_cast<Shared*>(user);
    if (rc != 0) {
        s.refused = true;
        s.Log(Event::Level::Error, "the broker at " + Where(s.options) +
                                       " refused the connection: " + mosquitto_connack_string(rc) +
                                       "; trying again in " + Seconds(s.delay));
        return;
    }
    s.delay = s.options.retryFirst;
    const std::string relays = s.options.base + "/relay/+/set";
    const std::string others = s.options.base + "/+/set";
    mosquitto_subscribe(mosq, nullptr, relays.c_str(), 1);
    mosquitto_subscribe(mosq, nullptr, others.c_str(), 1);
    s.connected = true;
    s.Log(Event::Level::Notice, "connected to " + Where(s.options));
    {
        const std::lock_guard lock(s.mutex);
        s.republish = true;
    }
    s.wake.notify_all();
}

void MqttLink::Shared::OnMessage(mosquitto*, void* user, const mosquitto_message* message) {
    auto& s = *static_cast<Shared*>(user);
    const std::string_view topic = message->topic != nullptr ? message->topic : "";
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   static_cast<std::size_t>(std::max(0, message->payloadlen)));
    Parsed parsed = ParseTopicCommand(s.options.base, topic, payload);
    if (parsed.command && message->retain) {
        parsed = {std::nullopt,
                  "a retained command is not taken (it would come again at every "
                  "connection)"};
    }
    if (parsed.command) {
        s.Push({Event::Kind::Command, *parsed.command, Event::Level::Info, std::string(topic)});
        return;
    }
    // Refused here: nothing reaches the controller.
    std::string shown(topic.substr(0, 200));
    const std::string answer = "refused " + shown + ": " + parsed.refusal;
    {
        const std::lock_guard lock(s.mutex);
        s.errors.push_back(answer);
    }
    s.wake.notify_all();
    s.Log(Event::Level::Warning, answer);
}

void MqttLink::Shared::OnLog(mosquitto*, void* user, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    auto& s = *static_cast<Shared*>(user);
    const std::lock_guard lock(s.mutex);
    if (!s.libraryError.empty()) s.libraryError += "; ";
    s.libraryError += text;
}

void MqttLink::Shared::NetLoop() {
    delay = options.retryFirst;
    bool socketUp = false;
    while (true) {
        if (!socketUp) {
            {
                const std::lock_guard lock(mutex);
                if (stopping) break;
            }
            refused = false;
            TakeLibraryError();
            const int rc =
                mosquitto_connect(mosq, options.host.c_str(), options.port, options.keepalive);
            const int savedErrno = errno;
            if (rc != MOSQ_ERR_SUCCESS) {
                const std::string library = TakeLibraryError();
                Log(Event::Level::Warning, "cannot connect to " + Where(options) + ": " +
                                               Reason(rc, savedErrno) +
                                               (library.empty() ? "" : " (" + library + ")") +
                                               "; trying again in " + Seconds(delay));
                if (SleepUnlessStopping(delay)) break;
                delay = std::min(delay * 2, options.retryLongest);
                continue;
            }
            socketUp = true;
        }
        const int rc = mosquitto_loop(mosq, kLoopTimeoutMs, 1);
        const int savedErrno = errno;
        if (rc == MOSQ_ERR_SUCCESS) continue;
        socketUp = false;
        const bool wasConnected = connected.exchange(false);
        {
            const std::lock_guard lock(mutex);
            if (stopping) break;
        }
        if (!refused) {
            const std::string library = TakeLibraryError();
            Log(Event::Level::Warning,
                std::string(wasConnected ? "lost the connection to " : "cannot connect to ") +
                    Where(options) + ": " + Reason(rc, savedErrno) +
                    (library.empty() ? "" : " (" + library + ")") + "; trying again in " +
                    Seconds(delay));
        }
        if (SleepUnlessStopping(delay)) break;
        delay = std::min(delay * 2, options.retryLongest);
    }
    Finished();
}

void MqttLink::Shared::PublishLoop() {
    std::optional<Snapshot> published;
    const std::string availability = options.base + "/availability";
    while (true) {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || republish || latestNew || !errors.empty(); });
        const bool all = republish;
        republish = false;
        latestNew = false;
        const std::optional<Snapshot> snapshot = latest;
        std::deque<std::string> answers;
        answers.swap(errors);
        const bool stop = stopping;
        lock.unlock();

        if (connected) {
            if (all) {
                Publish({availability, "online", true}, 1);
                if (!options.discoveryPrefix.empty()) {
                    for (const Message& m :
                         DiscoveryMessages(options.discoveryPrefix, options.base, options.device)) {
                        Publish(m, 1);
                    }
                }
                published.reset();
            }
            if (snapshot) {
                for (const Message& m : ChangedMessages(options.base, published, *snapshot)) {
                    Publish(m);
                }
                published = snapshot;
            }
            for (const std::string& answer : answers) {
                Publish({options.base + "/error", answer, false});
            }
        }
        if (stop) {
            if (connected) {
                Publish({availability, "offline", true}, 1);
                mosquitto_disconnect(mosq);
            }
            break;
        }
    }
    Finished();
}

MqttLink::MqttLink(LinkOptions options) : shared_(std::make_shared<Shared>(std::move(options))) {}

MqttLink::~MqttLink() {
    Stop(std::chrono::milliseconds(2000));
}

bool MqttLink::Start(std::string& why) {
    Shared& s = *shared_;
    s.eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.eventFd < 0) {
        why = std::string("cannot make an event descriptor: ") + std::strerror(errno);
        return false;
    }
    s.mosq = MakeClient(s.options, &s, why);
    if (s.mosq == nullptr) return false;
    mosquitto_connect_callback_set(s.mosq, &Shared::OnConnect);
    mosquitto_message_callback_set(s.mosq, &Shared::OnMessage);
    mosquitto_log_callback_set(s.mosq, &Shared::OnLog);
    s.running = 2;
    // The threads hold the shared state: a link given up on at Stop never
    // leaves them without it.
    std::thread([keep = shared_] { keep->NetLoop(); }).detach();
    std::thread([keep = shared_] { keep->PublishLoop(); }).detach();
    return true;
}

int MqttLink::EventFd() const {
    return shared_->eventFd;
}

std::vector<MqttLink::Event> MqttLink::TakeEvents(std::size_t most) {
    Shared& s = *shared_;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(s.eventFd, &count, sizeof count);
    std::vector<Event> taken;
    const std::lock_guard lock(s.mutex);
    while (!s.events.empty() && taken.size() < most) {
        taken.push_back(std::move(s.events.front()));
        s.events.pop_front();
    }
    if (!s.events.empty()) {
        // Still readable for the ones left.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(s.eventFd, &one, sizeof one);
    }
    return taken;
}

void MqttLink::Publish(const Snapshot& snapshot) {
    Shared& s = *shared_;
    {
        const std::lock_guard lock(s.mutex);
        if (s.latest == snapshot) return;
        s.latest = snapshot;
        s.latestNew = true;
    }
    s.wake.notify_all();
}

void MqttLink::PublishError(std::string text) {
    Shared& s = *shared_;
    {
        const std::lock_guard lock(s.mutex);
        s.errors.push_back(std::move(text));
    }
    s.wake.notify_all();
}

void MqttLink::Stop(std::chrono::milliseconds wait) {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    if (s.mosq == nullptr || s.stopping) return;
    s.stopping = true;
    s.wake.notify_all();
    // A thread still stuck in a handshake with a broker that does not answer
    // is left behind; the process ends anyway.
    if (s.done.wait_for(lock, wait, [&s] { return s.running == 0; })) {
        lock.unlock();
        mosquitto_destroy(s.mosq);
        s.mosq = nullptr;
        ::close(s.eventFd);
        s.eventFd = -1;
    }
}

bool MqttLink::Connected() const {
    return shared_->connected;
}

// ------------------------------------------------------------ clearing

namespace {

struct ClearState {
    std::mutex mutex;
    std::condition_variable changed;
    int connectResult = -1;
    int published = 0;
};

}  // namespace

bool ClearRetained(const LinkOptions& options, std::chrono::milliseconds wait, std::string& why) {
    ClearState state;
    mosquitto* mosq = MakeClient(options, &state, why);
    if (mosq == nullptr) return false;
    // A clearing client leaves no last will behind.
    mosquitto_will_clear(mosq);
    mosquitto_threaded_set(mosq, false);
    mosquitto_connect_callback_set(mosq, [](mosquitto*, void* user, int rc) {
        auto& st = *static_cast<ClearState*>(user);
        const std::lock_guard lock(st.mutex);
        st.connectResult = rc;
        st.changed.notify_all();
    });
    mosquitto_publish_callback_set(mosq, [](mosquitto*, void* user, int) {
        auto& st = *static_cast<ClearState*>(user);
        const std::lock_guard lock(st.mutex);
        ++st.published;
        st.changed.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int rc = mosquitto_connect(mosq, options.host.c_str(), options.port, options.keepalive);
    if (rc != MOSQ_ERR_SUCCESS) {
        why = "cannot connect to " + Where(options) + ": " + Reason(rc, errno);
        mosquitto_destroy(mosq);
        return false;
    }
    mosquitto_loop_start(mosq);
    const std::vector<Message> messages = ClearMessages(options.discoveryPrefix, options.base);
    bool ok = false;
    {
        std::unique_lock lock(state.mutex);
        state.changed.wait_until(lock, deadline, [&] { return state.connectResult >= 0; });
        if (state.connectResult != 0) {
            why = state.connectResult < 0
                      ? "no answer from " + Where(options)
                      : "the broker at " + Where(options) + " refused the connection: " +
                            mosquitto_connack_string(state.connectResult);
        } else {
            lock.unlock();
            for (const Message& m : messages) {
                mosquitto_publish(mosq, nullptr, m.topic.c_str(), 0, nullptr, 1, true);
            }
            lock.lock();
            ok = state.changed.wait_until(lock, deadline, [&] {
                return state.published >= static_cast<int>(messages.size());
            });
            if (!ok) why = "the broker did not confirm every cleared topic in time";
        }
    }
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    return ok;
}

}  // namespace tav::remote
