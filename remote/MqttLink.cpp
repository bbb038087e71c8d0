#include "remote/MqttLink.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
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
// After a command, how long the link waits for more close behind it, and
// how long at most it gathers them, before the runner is told.
constexpr std::chrono::milliseconds kBacklogGrace{5};
constexpr std::chrono::milliseconds kBacklogMost{100};

std::string ClientIdOf(const LinkOptions& o) {
    if (!o.clientId.empty()) return o.clientId;
    return o.device.id.empty() ? EscapeId(o.base) : ClientId(o.device.id, geteuid());
}

// The broker's answer to a connection (MQTT 5 reason codes).
std::string ConnackText(int rc) {
    return mosquitto_reason_string(rc);
}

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
mosquitto* MakeClient(const LinkOptions& o, const std::string& id, void* user, std::string& why) {
    InitLibrary();
    mosquitto* mosq = mosquitto_new(id.c_str(), true, user);
    if (mosq == nullptr) {
        why = std::string("cannot make an MQTT client: ") + std::strerror(errno);
        return nullptr;
    }
    // MQTT 5: a subscription can keep the retain flag of what it gets, so a
    // retained command is known as one whenever it comes.
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A backlog of commands comes whole, not twenty at a time (the default).
    mosquitto_int_option(mosq, MOSQ_OPT_RECEIVE_MAXIMUM, 65535);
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
    if (const std::size_t at = rest.substr(0, rest.find('/')).rfind('@');
        at != std::string_view::npos) {
        // Never echoed: what stands before the @ may be a password.
        why = std::string(
                  "the broker URL holds a user (and perhaps a password) before the @: give ") +
              "the user with --mqtt-user NAME and put the password in a file for " +
              "--mqtt-password-file FILE (a password on the command line can be seen by every " +
              "user)";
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

std::optional<std::string> ReadPasswordFile(const std::filesystem::path& file, std::string& why,
                                            std::string* warning) {
    struct stat info = {};
    if (::stat(file.c_str(), &info) != 0) {
        why = "cannot read the MQTT password file " + file.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode) || info.st_size > 4096) {
        why = "the MQTT password file " + file.string() + " is not a regular file of at most 4 KiB";
        return std::nullopt;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Whoever may write it chooses what this instance sends as its password.
        why = "the MQTT password file " + file.string() + " may be written by other users (mode " +
              mode + "): not used; make it writable by its owner alone (chmod 600)";
        return std::nullopt;
    }
    if ((info.st_mode & S_IROTH) != 0 && warning != nullptr) {
        *warning = "the MQTT password file " + file.string() + " may be read by every user (mode " +
                   mode + "); make it readable by its owner alone (chmod 600)";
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
    // An id of its own: the check connects nowhere, and takes no one's place.
    mosquitto* const mosq = MakeClient(options, ClientIdOf(options) + "-check", nullptr, why);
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
    explicit Shared(LinkOptions o) : options(std::move(o)) {
        clientId = ClientIdOf(options);
        availability = options.base + "/availability";
        owner = OwnerTopic(options.base);
        check = owner + "/check";
    }

    LinkOptions options;
    std::string clientId;
    std::string availability;
    std::string owner;
    std::string check;
    mosquitto* mosq = nullptr;
    int eventFd = -1;
    // Readable when the publishing thread has queued messages: the net
    // thread, gathering a backlog, writes them at once.
    int queuedFd = -1;
    // Connected and announcing the base: state goes out, commands come in.
    std::atomic<bool> connected{false};
    std::atomic<long> publishFailures{0};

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
    bool signalDue = false;  // commands queued since the caller was told

    // The net thread's own.
    enum class Claim { Checking, Owner, Leaving };
    std::chrono::milliseconds delay{0};
    bool refused = false;  // the broker refused the last connection
    bool session = false;  // the last connection got as far as the broker's yes
    std::chrono::steady_clock::time_point connectedAt{};
    int shortLosses = 0;  // connections in a row lost before they held
    Claim claim = Claim::Checking;
    int checkMid = -1;
    std::string seenOwner;
    std::string seenAvailability;
    std::string rival;  // the other instance last said to announce the base
    int commandsInDrain = 0;

    // `now`: tell the caller at once; otherwise when the net thread has read
    // what is there (a backlog is taken whole).
    void Push(Event event, bool now = true) {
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
            if (!now) {
                signalDue = true;
                return;
            }
            signalDue = false;
        }
        Signal();
    }
    void Signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
    }
    void SignalIfDue() {
        {
            const std::lock_guard lock(mutex);
            if (!signalDue) return;
            signalDue = false;
        }
        Signal();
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
    bool Stopping() {
        const std::lock_guard lock(mutex);
        return stopping;
    }
    // Waits `how_long` or until the link stops; true when it stops.
    bool SleepUnlessStopping(std::chrono::milliseconds how_long) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, how_long, [this] { return stopping; });
    }
    void Publish(const Message& m, int qos = 0) {
        const int rc =
            mosquitto_publish(mosq, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
                              m.payload.data(), qos, m.retain);
        if (rc != MOSQ_ERR_SUCCESS && publishFailures++ == 0) {
            Log(Event::Level::Warning, "cannot publish " + m.topic.substr(0, 200) + ": " +
                                           Reason(rc, errno) +
                                           " (more failures on this connection are counted)");
        }
    }
    bool Subscribe(const std::string& topic, int qos, int options, int* mid = nullptr) {
        const int rc = mosquitto_subscribe_v5(mosq, mid, topic.c_str(), qos, options, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) return true;
        Log(Event::Level::Error,
            "cannot subscribe to " + topic.substr(0, 200) + ": " + Reason(rc, errno));
        return false;
    }
    void Decide();
    void Claim();
    void Leave(const std::string& other, bool atOnce);

    static void OnConnect(mosquitto* mosq, void* user, int rc);
    static void OnSubscribe(mosquitto* mosq, void* user, int mid, int count, const int* granted);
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

void MqttLink::Shared::OnConnect(mosquitto*, void* user, int rc) {
    auto& s = *static_cast<Shared*>(user);
    if (rc != 0) {
        s.refused = true;
        s.Log(Event::Level::Error, "the broker at " + Where(s.options) +
                                       " refused the connection: " + ConnackText(rc) +
                                       "; trying again in " + Seconds(s.delay));
        return;
    }
    s.session = true;
    s.connectedAt = std::chrono::steady_clock::now();
    if (const long failed = s.publishFailures.exchange(0); failed > 1) {
        s.Log(Event::Level::Warning,
              std::to_string(failed) + " messages could not be published on the last connection");
    }
    // Who announces the base, read before anything is published: the
    // retained owner and availability come before the answer to the later
    // subscription.
    s.claim = Claim::Checking;
    s.seenOwner.clear();
    s.seenAvailability.clear();
    s.checkMid = -1;
    if (!s.Subscribe(s.owner, 0, 0) || !s.Subscribe(s.availability, 0, 0) ||
        !s.Subscribe(s.check, 0, 0, &s.checkMid)) {
        s.checkMid = -1;
    }
}

void MqttLink::Shared::OnSubscribe(mosquitto*, void* user, int mid, int, const int*) {
    auto& s = *static_cast<Shared*>(user);
    if (mid == s.checkMid && s.claim == Claim::Checking) s.Decide();
}

void MqttLink::Shared::Decide() {
    if (!seenOwner.empty() && seenOwner != clientId && seenAvailability == "online") {
        Leave(seenOwner, false);
        return;
    }
    Claim();
}

void MqttLink::Shared::Claim() {
    claim = Claim::Owner;
    Publish({owner, clientId, true}, 1);
    // A command is taken as it was published: a retained one is known as such.
    const int asPublished = MQTT_SUB_OPT_RETAIN_AS_PUBLISHED;
    Subscribe(options.base + "/relay/+/set", 1, asPublished);
    Subscribe(options.base + "/+/set", 1, asPublished);
    connected = true;
    Log(Event::Level::Notice,
        "connected to " + Where(options) +
            (rival.empty() ? "" : "; the topic base " + options.base + " is this instance's now"));
    rival.clear();
    {
        const std::lock_guard lock(mutex);
        republish = true;
    }
    wake.notify_all();
}

// Another instance announces the base: nothing is published there and no
// command taken; the link goes, cleanly (no last will), and looks again later.
void MqttLink::Shared::Leave(const std::string& other, bool atOnce) {
    const bool wasOwner = claim == Claim::Owner;
    claim = Claim::Leaving;
    connected = false;
    if (wasOwner && !options.discoveryPrefix.empty()) {
        // This instance's entities, announced a moment ago, are not left.
        for (const Message& m :
             ClearMessages(options.discoveryPrefix, options.base, options.device.id)) {
            if (m.topic.starts_with(options.discoveryPrefix + "/")) Publish(m, 1);
        }
    }
    if (other != rival) {
        rival = other;
        Log(Event::Level::Error,
            "the topic base " + options.base + " is announced by another instance (client id " +
                other.substr(0, 200) + (atOnce ? ", which claimed it at the same moment" : "") +
                "): this one publishes nothing there and takes no command; give each instance "
                "a --mqtt-base of its own. Looking again in " +
                Seconds(delay));
    }
    mosquitto_disconnect(mosq);
}

void MqttLink::Shared::OnMessage(mosquitto*, void* user, const mosquitto_message* message) {
    auto& s = *static_cast<Shared*>(user);
    const std::string_view topic = message->topic != nullptr ? message->topic : "";
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   static_cast<std::size_t>(std::max(0, message->payloadlen)));
    if (topic == s.owner) {
        if (s.claim == Claim::Checking) {
            s.seenOwner = payload;
        } else if (s.claim == Claim::Owner && payload != s.clientId && !s.Stopping()) {
            if (!payload.empty() && payload < std::string_view(s.clientId)) {
                // Two claimed it at once: the lesser id keeps it.
                s.Leave(std::string(payload), true);
            } else {
                // Ours again, with everything this instance publishes there.
                s.Publish({s.owner, s.clientId, true}, 1);
                {
                    const std::lock_guard lock(s.mutex);
                    s.republish = true;
                }
                s.wake.notify_all();
            }
        }
        return;
    }
    if (topic == s.availability) {
        if (s.claim == Claim::Checking) {
            s.seenAvailability = payload;
        } else if (s.claim == Claim::Owner && payload != "online" && !s.Stopping()) {
            // Another client's last will or a clear: this instance is online.
            s.Publish({s.availability, "online", true}, 1);
        }
        return;
    }
    if (topic == s.check || s.claim != Claim::Owner) return;
    // An empty payload is a retained message being removed, this link's own
    // among them: nothing to take or answer.
    if (payload.empty()) return;
    Parsed parsed = ParseTopicCommand(s.options.base, topic, payload);
    if (message->retain) {
        // It would come again at every connection: removed, never obeyed.
        s.Publish({std::string(topic), "", true}, 1);
        parsed = {std::nullopt,
                  "a retained command is not taken; it was removed from the broker (send "
                  "commands without retain)"};
    }
    if (parsed.command) {
        ++s.commandsInDrain;
        s.Push({Event::Kind::Command, *parsed.command, Event::Level::Info, std::string(topic)},
               false);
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

namespace {

// Whether the link's socket has something to read within `wait`.
bool Readable(mosquitto* mosq, std::chrono::milliseconds wait) {
    const int fd = mosquitto_socket(mosq);
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace

void MqttLink::Shared::NetLoop() {
    delay = options.retryFirst;
    bool socketUp = false;
    while (true) {
        if (!socketUp) {
            if (Stopping()) break;
            refused = false;
            session = false;
            claim = Claim::Checking;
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
        int rc = mosquitto_loop(mosq, kLoopTimeoutMs, 1);
        // What has come is read whole before the caller is told; a command
        // that came alone is handed over at once. When commands came, those
        // that follow close behind (the rest of a backlog the broker sends
        // after an outage, one after another) are gathered and handed over
        // together, to be folded into one write.
        const auto readWhatIsThere = [&] {
            while (rc == MOSQ_ERR_SUCCESS && Readable(mosq, std::chrono::milliseconds(0))) {
                rc = mosquitto_loop(mosq, 0, 1);
            }
        };
        readWhatIsThere();
        if (commandsInDrain > 0) {
            SignalIfDue();
            const auto gatherStart = std::chrono::steady_clock::now();
            auto lastCommand = gatherStart;
            int seen = commandsInDrain;
            while (rc == MOSQ_ERR_SUCCESS) {
                const auto now = std::chrono::steady_clock::now();
                const auto left = kBacklogGrace - (now - lastCommand);
                if (now - gatherStart >= kBacklogMost || left <= left.zero()) break;
                pollfd p[2] = {
                    {mosquitto_socket(mosq),
                     static_cast<short>(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0)), 0},
                    {queuedFd, POLLIN, 0}};
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                ::poll(p, 2, static_cast<int>(ms));
                if (p[1].revents & POLLIN) {
                    std::uint64_t n = 0;
                    [[maybe_unused]] const ssize_t r = ::read(queuedFd, &n, sizeof n);
                }
                rc = mosquitto_loop(mosq, 0, 1);
                readWhatIsThere();
                if (commandsInDrain != seen) {
                    seen = commandsInDrain;
                    lastCommand = std::chrono::steady_clock::now();
                }
            }
        }
        const int savedErrno = errno;
        commandsInDrain = 0;
        SignalIfDue();
        if (rc == MOSQ_ERR_SUCCESS) continue;
        socketUp = false;
        connected = false;
        if (Stopping()) break;
        const bool leaving = claim == Claim::Leaving;
        if (session && !leaving) {
            // The back-off starts again only after a connection that held.
            if (std::chrono::steady_clock::now() - connectedAt >= options.heldAfter) {
                delay = options.retryFirst;
                shortLosses = 0;
            } else {
                ++shortLosses;
            }
        }
        if (!refused && !leaving) {
            const std::string library = TakeLibraryError();
            Log(Event::Level::Warning,
                std::string(session ? "lost the connection to " : "cannot connect to ") +
                    Where(options) + ": " + Reason(rc, savedErrno) +
                    (library.empty() ? "" : " (" + library + ")") + "; trying again in " +
                    Seconds(delay));
        }
        if (session && !leaving && shortLosses >= options.takeoverAfter &&
            (shortLosses - options.takeoverAfter) % 10 == 0) {
            Log(Event::Level::Error,
                "taken over: the connection to " + Where(options) + " was lost right after " +
                    "connecting " + std::to_string(shortLosses) +
                    " times in a row; another client uses the client id " + clientId +
                    " (each instance needs a client id of its own: --mqtt-client-id)");
        }
        if (SleepUnlessStopping(delay)) break;
        delay = std::min(delay * 2, options.retryLongest);
    }
    Finished();
}

void MqttLink::Shared::PublishLoop() {
    std::optional<Snapshot> published;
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
                         FormerDiscoveryClears(options.discoveryPrefix, options.base)) {
                        Publish(m, 1);
                    }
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
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(queuedFd, &one, sizeof one);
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
    s.queuedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.queuedFd < 0) {
        why = std::string("cannot make an event descriptor: ") + std::strerror(errno);
        ::close(s.eventFd);
        s.eventFd = -1;
        return false;
    }
    s.mosq = MakeClient(s.options, s.clientId, &s, why);
    if (s.mosq == nullptr) {
        ::close(s.eventFd);
        ::close(s.queuedFd);
        s.eventFd = s.queuedFd = -1;
        return false;
    }
    mosquitto_connect_callback_set(s.mosq, &Shared::OnConnect);
    mosquitto_subscribe_callback_set(s.mosq, &Shared::OnSubscribe);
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
        ::close(s.queuedFd);
        s.eventFd = s.queuedFd = -1;
    }
}

bool MqttLink::Connected() const {
    return shared_->connected;
}

// ------------------------------------------------------------ clearing

namespace {

struct ClearState {
    std::string owner;
    std::string availability;
    std::mutex mutex;
    std::condition_variable changed;
    int connectResult = -1;
    int checkMid = -1;
    bool checked = false;
    std::string seenOwner;
    std::string seenAvailability;
    int published = 0;
};

}  // namespace

bool ClearRetained(const LinkOptions& options, std::chrono::milliseconds wait, std::string& why) {
    ClearState state;
    state.owner = OwnerTopic(options.base);
    state.availability = options.base + "/availability";
    // A client id of its own: the running instance is not pushed off.
    mosquitto* mosq = MakeClient(options, ClientIdOf(options) + "-clear", &state, why);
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
    mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* user, int mid, int, const int*) {
        auto& st = *static_cast<ClearState*>(user);
        const std::lock_guard lock(st.mutex);
        if (mid == st.checkMid) st.checked = true;
        st.changed.notify_all();
    });
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* user, const mosquitto_message* m) {
        auto& st = *static_cast<ClearState*>(user);
        const std::string payload(static_cast<const char*>(m->payload),
                                  static_cast<std::size_t>(std::max(0, m->payloadlen)));
        const std::lock_guard lock(st.mutex);
        if (st.checked || m->topic == nullptr) return;
        if (m->topic == st.owner) st.seenOwner = payload;
        if (m->topic == st.availability) st.seenAvailability = payload;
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
    const std::vector<Message> messages =
        ClearMessages(options.discoveryPrefix, options.base, options.device.id);
    bool ok = false;
    {
        std::unique_lock lock(state.mutex);
        state.changed.wait_until(lock, deadline, [&] { return state.connectResult >= 0; });
        if (state.connectResult != 0) {
            why = state.connectResult < 0
                      ? "no answer from " + Where(options)
                      : "the broker at " + Where(options) +
                            " refused the connection: " + ConnackText(state.connectResult);
        } else {
            lock.unlock();
            // Whether an instance announces the base now: cleared beside it,
            // everything would be published again at its next change.
            int checkMid = -1;
            rc = mosquitto_subscribe(mosq, nullptr, state.owner.c_str(), 0);
            if (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_subscribe(mosq, nullptr, state.availability.c_str(), 0);
            }
            lock.lock();
            if (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_subscribe(mosq, &checkMid, (state.owner + "/check").c_str(), 0);
                state.checkMid = checkMid;
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                why = "cannot subscribe at " + Where(options) + ": " + Reason(rc, errno);
            } else if (!state.changed.wait_until(lock, deadline, [&] { return state.checked; })) {
                why = "no answer from " + Where(options) + " to a subscription";
            } else if (state.seenAvailability == "online") {
                why = "the instance runs: " + state.availability + " is online" +
                      (state.seenOwner.empty() ? "" : " (client " + state.seenOwner + ")") +
                      "; nothing was cleared. Stop the instance first, then clear";
            } else {
                lock.unlock();
                int queued = 0;
                for (const Message& m : messages) {
                    rc = mosquitto_publish(mosq, nullptr, m.topic.c_str(), 0, nullptr, 1, true);
                    if (rc != MOSQ_ERR_SUCCESS) {
                        why = "cannot clear " + m.topic + ": " + Reason(rc, errno);
                        break;
                    }
                    ++queued;
                }
                lock.lock();
                if (queued == static_cast<int>(messages.size())) {
                    ok = state.changed.wait_until(lock, deadline,
                                                  [&] { return state.published >= queued; });
                    if (!ok) why = "the broker did not confirm every cleared topic in time";
                }
            }
        }
    }
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    return ok;
}

}  // namespace tav::remote
