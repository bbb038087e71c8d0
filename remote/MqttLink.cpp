#include "remote/MqttLink.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// Windows' headers in their order, before OpenSSL's (which take back the
// names that wincrypt.h defines as macros, such as X509_NAME).
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>
// clang-format on
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#else
#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/System.h"
#ifdef _WIN32
#include "base/WindowsError.h"
#endif

namespace tav::remote {

namespace {

// The events the caller has not taken yet; more are dropped and said so.
constexpr std::size_t kMaxEvents = 10'000;
constexpr int kLoopTimeoutMs = 1000;
// After a command, how long the link waits for more close behind it, and
// how long at most it gathers them, before the runner is told.
constexpr std::chrono::milliseconds kBacklogGrace{5};
constexpr std::chrono::milliseconds kBacklogMost{100};
// How long a stop waits for the broker to confirm the offline state.
constexpr std::chrono::milliseconds kOfflineAnswer{1000};

std::string ClientIdOf(const LinkOptions& o) {
    if (!o.clientId.empty()) return o.clientId;
    return o.device.id.empty() ? EscapeId(o.base) : ClientId(o.device.id, UserNumber());
}

// The text of an error number: errno's, or on Windows also a socket error
// (WSAGetLastError, which libmosquitto passes on as errno there).
std::string ErrnoText(int number) {
#ifdef _WIN32
    if (number >= WSABASEERR) return WindowsErrorText(static_cast<unsigned long>(number));
#endif
    return std::strerror(number);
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
    if (rc == MOSQ_ERR_ERRNO) return ErrnoText(savedErrno);
    if (rc == MOSQ_ERR_EAI) return "the broker's name cannot be looked up";
    return mosquitto_strerror(rc);
}

std::string Seconds(std::chrono::milliseconds ms) {
    const long long tenths = ms.count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
           " s";
}

#ifdef _WIN32
// OpenSSL's reasons waiting on this thread, oldest first, taken.
std::string OpenSslErrors() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text.empty() ? "no reason given" : text;
}

}  // namespace

SSL_CTX* RootStoreContext(const LinkOptions& o, std::string& why) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        why = "cannot make a TLS context: " + OpenSslErrors();
        return nullptr;
    }
    const auto fail = [&](std::string reason) {
        why = std::move(reason);
        SSL_CTX_free(context);
        return nullptr;
    };
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) {
        return fail("cannot open Windows' trusted root store: " + WindowsErrorText(GetLastError()));
    }
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        const unsigned char* der = certificate->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
        // One that OpenSSL cannot read is no trust anchor of this link.
        if (x509 == nullptr) continue;
        X509_STORE_add_cert(trusted, x509);
        X509_free(x509);
    }
    CertCloseStore(store, 0);
    ERR_clear_error();
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is checked against the certificate's addresses, a name
    // against its names.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, o.host.c_str()) != 1) {
        ERR_clear_error();
        if (X509_VERIFY_PARAM_set1_host(param, o.host.c_str(), 0) != 1) {
            return fail("cannot check the broker's name " + o.host + ": " + OpenSslErrors());
        }
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
        return fail("cannot set up TLS: " + OpenSslErrors());
    }
    if (!o.certFile.empty() &&
        (SSL_CTX_use_certificate_chain_file(context, o.certFile.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(context, o.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
         SSL_CTX_check_private_key(context) != 1)) {
        return fail("TLS files cannot be used (CA of the system, certificate " + o.certFile +
                    ", key " + o.keyFile + "): " + OpenSslErrors());
    }
    return context;
}

namespace {
#endif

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
#ifdef _WIN32
            // libmosquitto takes the context as it is: its own defaults want
            // a CA file, and the context checks the host name itself.
            SSL_CTX* context = RootStoreContext(o, why);
            if (context == nullptr) {
                mosquitto_destroy(mosq);
                return nullptr;
            }
            rc = mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
            if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, context);
            SSL_CTX_free(context);
#else
            rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            if (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_tls_set(mosq, nullptr, "/etc/ssl/certs",
                                       o.certFile.empty() ? nullptr : o.certFile.c_str(),
                                       o.keyFile.empty() ? nullptr : o.keyFile.c_str(), nullptr);
            }
#endif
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

std::vector<std::string> OthersWhoMay(const std::optional<std::vector<AccessEntry>>& entries,
                                      std::string_view ownerSid, bool write) {
    // The rights as Windows numbers them (winnt.h), here too: the rule is
    // plain and tested everywhere.
    constexpr std::uint32_t kGenericAll = 0x1000'0000, kGenericWrite = 0x4000'0000,
                            kGenericRead = 0x8000'0000, kWriteData = 0x2, kAppendData = 0x4,
                            kReadData = 0x1, kWriteDac = 0x4'0000, kWriteOwner = 0x8'0000;
    // Changing the list or the owner is as good as writing.
    const std::uint32_t rights =
        write ? kGenericAll | kGenericWrite | kWriteData | kAppendData | kWriteDac | kWriteOwner
              : kGenericAll | kGenericRead | kReadData;
    if (!entries) return {"every user (the file has no access list)"};
    std::vector<std::string> others;
    for (const AccessEntry& e : *entries) {
        if (!e.allow || e.inheritOnly || (e.mask & rights) == 0) continue;
        // The owner, named as itself or as OWNER RIGHTS, LocalSystem and
        // the Administrators.
        if (e.sid == ownerSid || e.sid == "S-1-3-4" || e.sid == "S-1-5-18" ||
            e.sid == "S-1-5-32-544") {
            continue;
        }
        const std::string& name = e.name.empty() ? e.sid : e.name;
        if (std::find(others.begin(), others.end(), name) == others.end()) others.push_back(name);
    }
    return others;
}

namespace {

#ifdef _WIN32
std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return "";
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();
    return out;
}

std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(sid, &text) == 0) return "?";
    std::string out = Utf8(text);
    LocalFree(text);
    return out;
}

// "BUILTIN\Users", "Everyone"; the SID when it has no name here.
std::string AccountName(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use) == 0) {
        return SidText(sid);
    }
    const std::string d = Utf8(domain);
    return d.empty() ? Utf8(name) : d + "\\" + Utf8(name);
}

// The owner and the access list of `file`; false with the reason.
bool ReadAccess(const std::filesystem::path& file, std::string& ownerSid,
                std::optional<std::vector<AccessEntry>>& entries, std::string& why) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD rc = GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &descriptor);
    if (rc != ERROR_SUCCESS) {
        why = WindowsErrorText(rc);
        return false;
    }
    ownerSid = owner != nullptr ? SidText(owner) : "";
    entries.reset();
    bool ok = true;
    if (dacl != nullptr) {
        entries.emplace();
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (GetAce(dacl, i, &ace) == 0) {
                why = "its access list cannot be read: " + WindowsErrorText(GetLastError());
                ok = false;
                break;
            }
            const auto* header = static_cast<const ACE_HEADER*>(ace);
            AccessEntry e;
            e.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
            switch (header->AceType) {
                case ACCESS_ALLOWED_ACE_TYPE:
                case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
                case ACCESS_DENIED_ACE_TYPE:
                case ACCESS_DENIED_CALLBACK_ACE_TYPE: {
                    // The same layout: the rights, then the SID.
                    const auto* a = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
                    PSID sid = const_cast<DWORD*>(&a->SidStart);
                    e.allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                              header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
                    e.mask = a->Mask;
                    e.sid = SidText(sid);
                    e.name = AccountName(sid);
                    break;
                }
                case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
                case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
                    // Rare on a file: whom it names is not read, and it counts
                    // as someone else's.
                    e.mask = static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(ace)->Mask;
                    e.sid = "?";
                    e.name = "an object entry";
                    break;
                default:
                    continue;  // audits and labels grant nothing
            }
            entries->push_back(std::move(e));
        }
    }
    LocalFree(descriptor);
    return ok;
}
#endif

}  // namespace

std::optional<std::string> ReadPasswordFile(const std::filesystem::path& file, std::string& why,
                                            std::string* warning) {
#ifdef _WIN32
    const std::u8string u8 = file.u8string();
    const std::string shown(u8.begin(), u8.end());
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (error || !std::filesystem::exists(status)) {
        why = "cannot read the MQTT password file " + shown + ": " +
              (error ? error.message() : "No such file or directory");
        return std::nullopt;
    }
    const std::uintmax_t size =
        std::filesystem::is_regular_file(status) ? std::filesystem::file_size(file, error) : 0;
    if (!std::filesystem::is_regular_file(status) || error || size > 4096) {
        why = "the MQTT password file " + shown + " is not a regular file of at most 4 KiB";
        return std::nullopt;
    }
    std::string ownerSid;
    std::optional<std::vector<AccessEntry>> entries;
    std::string reason;
    if (!ReadAccess(file, ownerSid, entries, reason)) {
        why = "cannot read who may use the MQTT password file " + shown + ": " + reason +
              "; not used";
        return std::nullopt;
    }
    const std::string fix = "icacls \"" + shown + "\" /inheritance:r /grant:r \"%USERNAME%:F\"" +
                            ", then /remove:g each other account named";
    if (const std::vector<std::string> writers = OthersWhoMay(entries, ownerSid, true);
        !writers.empty()) {
        // Whoever may write it chooses what this instance sends as its password.
        why = "the MQTT password file " + shown + " may be written by other users (" +
              Joined(writers) + "): not used; make it writable by its owner alone (" + fix + ")";
        return std::nullopt;
    }
    if (const std::vector<std::string> readers = OthersWhoMay(entries, ownerSid, false);
        !readers.empty() && warning != nullptr) {
        *warning = "the MQTT password file " + shown + " may be read by other users (" +
                   Joined(readers) + "); make it readable by its owner alone (" + fix + ")";
    }
#else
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
    const std::string shown = file.string();
#endif
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        why = "cannot read the MQTT password file " + shown + " (empty or unreadable)";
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
#ifdef _WIN32
    // Set while events wait (a manual-reset event object).
    HANDLE event = nullptr;
#else
    int eventFd = -1;
    // Readable when the publishing thread has queued messages: the net
    // thread, gathering a backlog, writes them at once.
    int queuedFd = -1;
#endif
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
    bool signalDue = false;               // commands queued since the caller was told
    std::vector<int> ackedWhileStopping;  // the broker's answers once stopping

    // The net thread's own.
    enum class Claim { Checking, Owner, Leaving };
    std::chrono::milliseconds delay{0};
    bool refused = false;  // the broker refused the last connection
    bool session = false;  // the last connection got as far as the broker's yes
    std::chrono::steady_clock::time_point connectedAt{};
    int shortLosses = 0;  // connections in a row lost before they held
    Claim claim = Claim::Checking;
    int checkMid = -1;
    // The command subscription the broker has not acknowledged yet (-1:
    // none), and the line that tells Connected once it has.
    int commandMid = -1;
    std::string connectedText;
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
#ifdef _WIN32
        SetEvent(event);
#else
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
#endif
    }
    // Closes what Start made.
    void CloseWakeUps() {
#ifdef _WIN32
        if (event != nullptr) CloseHandle(event);
        event = nullptr;
#else
        if (eventFd >= 0) ::close(eventFd);
        if (queuedFd >= 0) ::close(queuedFd);
        eventFd = queuedFd = -1;
#endif
    }
    void SignalIfDue() {
        {
            const std::lock_guard lock(mutex);
            if (!signalDue) return;
            signalDue = false;
        }
        Signal();
    }
    void Log(Event::Level level, std::string text, Event::Kind kind = Event::Kind::Log) {
        Push({kind, {}, level, "MQTT: " + std::move(text)});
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
    // Tells Connected once the command subscription is acknowledged.
    void TellConnectedWhenSubscribed();
    void Leave(const std::string& other, bool atOnce);

    static void OnConnect(mosquitto* mosq, void* user, int rc);
    static void OnSubscribe(mosquitto* mosq, void* user, int mid, int count, const int* granted);
    static void OnMessage(mosquitto* mosq, void* user, const mosquitto_message* message);
    static void OnLog(mosquitto* mosq, void* user, int level, const char* text);
    static void OnPublish(mosquitto* mosq, void* user, int mid);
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
        s.Log(Event::Level::Error,
              "the broker at " + Where(s.options) + " refused the connection: " + ConnackText(rc) +
                  "; trying again in " + Seconds(s.delay),
              Event::Kind::Refused);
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
    if (s.claim != Claim::Owner || mid < 0 || mid != s.commandMid) return;
    s.commandMid = -1;
    s.TellConnectedWhenSubscribed();
}

void MqttLink::Shared::TellConnectedWhenSubscribed() {
    if (connectedText.empty() || commandMid >= 0) return;
    Log(Event::Level::Notice, std::move(connectedText), Event::Kind::Connected);
    connectedText.clear();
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
    // Connected is told once the broker has taken both command
    // subscriptions: from then on a command published reaches this link.
    connectedText =
        "connected to " + Where(options) +
        (rival.empty() ? "" : "; the topic base " + options.base + " is this instance's now");
    // Both in one request: one acknowledgement, and the retained commands
    // the broker then sends come after it (and after Connected).
    const std::string relays = options.base + "/relay/+/set";
    const std::string all = options.base + "/+/set";
    char* const topics[] = {const_cast<char*>(relays.c_str()), const_cast<char*>(all.c_str())};
    commandMid = -1;
    const int rc =
        mosquitto_subscribe_multiple(mosq, &commandMid, 2, topics, 1, asPublished, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        Log(Event::Level::Error, "cannot subscribe to the command topics: " + Reason(rc, errno));
        commandMid = -1;
    }
    connected = true;
    TellConnectedWhenSubscribed();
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
                Seconds(delay),
            Event::Kind::Yielded);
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

void MqttLink::Shared::OnPublish(mosquitto*, void* user, int mid) {
    auto& s = *static_cast<Shared*>(user);
    const std::lock_guard lock(s.mutex);
    if (!s.stopping) return;
    s.ackedWhileStopping.push_back(mid);
    s.wake.notify_all();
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
#ifdef _WIN32
    WSAPOLLFD p{static_cast<SOCKET>(fd), POLLRDNORM, 0};
    return WSAPoll(&p, 1, static_cast<INT>(wait.count())) > 0 && (p.revents & POLLRDNORM) != 0;
#else
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0 && (p.revents & POLLIN) != 0;
#endif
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
                Log(Event::Level::Warning,
                    "cannot connect to " + Where(options) + ": " + Reason(rc, savedErrno) +
                        (library.empty() ? "" : " (" + library + ")") + "; trying again in " +
                        Seconds(delay),
                    Event::Kind::CannotConnect);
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
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
#ifdef _WIN32
                // The library's own wait: its socket pair wakes it when the
                // publishing thread queues a message.
                rc = mosquitto_loop(mosq, static_cast<int>(ms), 1);
#else
                pollfd p[2] = {
                    {mosquitto_socket(mosq),
                     static_cast<short>(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0)), 0},
                    {queuedFd, POLLIN, 0}};
                ::poll(p, 2, static_cast<int>(ms));
                if (p[1].revents & POLLIN) {
                    std::uint64_t n = 0;
                    [[maybe_unused]] const ssize_t r = ::read(queuedFd, &n, sizeof n);
                }
                rc = mosquitto_loop(mosq, 0, 1);
#endif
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
                    Seconds(delay),
                session ? Event::Kind::Lost : Event::Kind::CannotConnect);
        }
        if (session && !leaving && shortLosses >= options.takeoverAfter &&
            (shortLosses - options.takeoverAfter) % 10 == 0) {
            Log(Event::Level::Error,
                "taken over: the connection to " + Where(options) + " was lost right after " +
                    "connecting " + std::to_string(shortLosses) +
                    " times in a row; another client uses the client id " + clientId +
                    " (each instance needs a client id of its own: --mqtt-client-id)",
                Event::Kind::TakenOver);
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
#ifndef _WIN32
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(queuedFd, &one, sizeof one);
#endif
        }
        if (stop) {
            if (connected) {
                // The broker has stored `offline` before the client goes: who
                // looks right after the stop (a clear) finds it so.
                int mid = -1;
                const int rc =
                    mosquitto_publish(mosq, &mid, availability.c_str(), 7, "offline", 1, true);
                if (rc == MOSQ_ERR_SUCCESS) {
                    std::unique_lock wait(mutex);
                    if (!wake.wait_for(wait, kOfflineAnswer, [&] {
                            return std::find(ackedWhileStopping.begin(), ackedWhileStopping.end(),
                                             mid) != ackedWhileStopping.end() ||
                                   !connected;
                        })) {
                        wait.unlock();
                        Log(Event::Level::Warning, "the broker did not confirm " + availability +
                                                       " offline within " +
                                                       Seconds(kOfflineAnswer));
                    }
                } else {
                    Log(Event::Level::Warning,
                        "cannot publish " + availability + " offline: " + Reason(rc, errno));
                }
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
#ifdef _WIN32
    s.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s.event == nullptr) {
        why = "cannot make an event object: " + WindowsErrorText(GetLastError());
        return false;
    }
#else
    s.eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.eventFd < 0) {
        why = std::string("cannot make an event descriptor: ") + std::strerror(errno);
        return false;
    }
    s.queuedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.queuedFd < 0) {
        why = std::string("cannot make an event descriptor: ") + std::strerror(errno);
        s.CloseWakeUps();
        return false;
    }
#endif
    s.mosq = MakeClient(s.options, s.clientId, &s, why);
    if (s.mosq == nullptr) {
        s.CloseWakeUps();
        return false;
    }
    mosquitto_connect_callback_set(s.mosq, &Shared::OnConnect);
    mosquitto_subscribe_callback_set(s.mosq, &Shared::OnSubscribe);
    mosquitto_message_callback_set(s.mosq, &Shared::OnMessage);
    mosquitto_log_callback_set(s.mosq, &Shared::OnLog);
    mosquitto_publish_callback_set(s.mosq, &Shared::OnPublish);
    s.running = 2;
    // The threads hold the shared state: a link given up on at Stop never
    // leaves them without it.
    try {
        std::thread([keep = shared_] { keep->NetLoop(); }).detach();
    } catch (const std::system_error& e) {
        why = std::string("cannot start the MQTT link's threads: ") + e.what();
        s.running = 0;
        mosquitto_destroy(s.mosq);
        s.mosq = nullptr;
        s.CloseWakeUps();
        return false;
    }
    try {
        std::thread([keep = shared_] { keep->PublishLoop(); }).detach();
    } catch (const std::system_error& e) {
        // The net thread runs: it is stopped as at Stop, and the link left
        // to it.
        why = std::string("cannot start the MQTT link's threads: ") + e.what();
        {
            const std::lock_guard lock(s.mutex);
            s.running = 1;
        }
        Stop(std::chrono::milliseconds(2000));
        return false;
    }
    return true;
}

#ifdef _WIN32
void* MqttLink::EventHandle() const {
    return shared_->event;
}
#else
int MqttLink::EventFd() const {
    return shared_->eventFd;
}
#endif

std::vector<MqttLink::Event> MqttLink::TakeEvents(std::size_t most) {
    Shared& s = *shared_;
#ifdef _WIN32
    if (s.event != nullptr) ResetEvent(s.event);
#else
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(s.eventFd, &count, sizeof count);
#endif
    std::vector<Event> taken;
    const std::lock_guard lock(s.mutex);
    while (!s.events.empty() && taken.size() < most) {
        taken.push_back(std::move(s.events.front()));
        s.events.pop_front();
    }
    // Still set for the ones left.
    if (!s.events.empty()) s.Signal();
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
        s.CloseWakeUps();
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
    rc = mosquitto_loop_start(mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        why = "cannot start the MQTT client's thread: " + Reason(rc, errno);
        mosquitto_disconnect(mosq);
        mosquitto_destroy(mosq);
        return false;
    }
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
    // Disconnected first: on Windows the library cannot cancel its thread,
    // which ends only once the client is disconnecting.
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    return ok;
}

}  // namespace tav::remote
