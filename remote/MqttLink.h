#pragma once
// The instance's link to an MQTT broker, on Debian's libmosquitto. Two
// threads of the link's own do all the network work: one runs the client's
// loop (name lookup, connecting, the TLS handshake, reading and writing, and
// reconnecting with a growing back-off), the other turns the latest state
// into messages. The caller's thread only hands over snapshots and takes the
// commands that arrived, in order, when the event descriptor is readable;
// neither ever waits for the network.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/Topics.h"

namespace tav::remote {

struct LinkOptions {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string caFile;    // TLS: the CA that signs the broker's certificate
    std::string certFile;  // TLS: an optional client certificate and its key
    std::string keyFile;
    std::string user;
    std::optional<std::string> password;
    std::string clientId;  // empty: ClientId of the device's id and this user
    int keepalive = 30;    // seconds
    std::string base;
    std::string discoveryPrefix = "homeassistant";  // empty: no discovery
    DeviceInfo device;
    // The first wait before a new attempt, doubled after each failure up to
    // the longest.
    std::chrono::milliseconds retryFirst{1000};
    std::chrono::milliseconds retryLongest{60'000};
    // A connection that lasted this long starts the back-off again; this
    // many lost sooner, one after another, mean another client takes the
    // client id over.
    std::chrono::milliseconds heldAfter{10'000};
    int takeoverAfter = 3;
    // What was found wrong but usable while the options were made (a
    // password file that others may read), for the log.
    std::vector<std::string> warnings;
};

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (1883 and 8883 by default);
// false with the reason otherwise (a user or password in it is never echoed).
bool ParseBrokerUrl(std::string_view url, LinkOptions& options, std::string& why);
// The first line of `file`, without its line end. The file must be a regular
// file of at most 4 KiB that no other user may write; one every user may read
// is taken with a `warning`. On Windows "no other user" means that its access
// list lets no one but its owner, LocalSystem and the Administrators write
// it (OthersWhoMay); one that lets others read it is taken with the warning.
std::optional<std::string> ReadPasswordFile(const std::filesystem::path& file, std::string& why,
                                            std::string* warning = nullptr);
// One entry of a Windows file's access list, as the password file's check
// reads it.
struct AccessEntry {
    bool allow = true;         // false: an entry that denies
    bool inheritOnly = false;  // for what a folder holds, not for the folder
    std::uint32_t mask = 0;    // the rights (FILE_WRITE_DATA, GENERIC_ALL, ...)
    std::string sid;           // "S-1-1-0"
    std::string name;          // how the reason names it ("Everyone")
};
// The names of those other than the file's owner (`ownerSid`), LocalSystem
// and the Administrators whom the access list `entries` lets write the file
// (`write`) or read it; a null list (nullopt) lets every user do everything.
// Entries that deny are not counted against those that allow: a file is
// refused rather than taken on such a reckoning.
std::vector<std::string> OthersWhoMay(const std::optional<std::vector<AccessEntry>>& entries,
                                      std::string_view ownerSid, bool write);
#ifdef _WIN32
}  // namespace tav::remote
typedef struct ssl_ctx_st SSL_CTX;
namespace tav::remote {
// The TLS context of a link to `options.host` without a CA file on Windows:
// it trusts the certificates of Windows' trusted root store (the user's
// "Root", which takes in the machine's), checks that the broker's
// certificate names the host, and offers the client's certificate when
// `options` name one; nullptr with the reason. The caller frees it
// (SSL_CTX_free; libmosquitto keeps a reference of its own).
SSL_CTX* RootStoreContext(const LinkOptions& options, std::string& why);
#endif
// Whether `host` names this machine's loopback (localhost, 127.0.0.0/8, ::1).
bool IsLoopbackHost(std::string_view host);
// Sets up a client with `options` as a link's start does (credentials, the
// last will, the TLS files) and drops it, connecting nowhere: false with the
// reason where the start would fail.
bool CheckClient(const LinkOptions& options, std::string& why);

class MqttLink {
public:
    // What the link has for the caller's thread.
    struct Event {
        // A command, or a line for the log; the link's own changes have
        // kinds of their own, each with its line.
        enum class Kind {
            Command,
            Log,
            Connected,      // connected and holding the topic base
            CannotConnect,  // an attempt failed (no broker, TLS, a name)
            Refused,        // the broker refused the connection (CONNACK)
            Lost,           // a connection that was up went
            TakenOver,      // lost again and again: another client has the id
            Yielded,        // another instance announces the topic base
        };
        enum class Level { Error = 3, Warning = 4, Notice = 5, Info = 6 };
        Kind kind = Kind::Log;
        Command command;
        Level level = Level::Info;
        std::string text;  // the log line, or where the command came from
    };

    explicit MqttLink(LinkOptions options);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Starts the threads; false with the reason when the client cannot be
    // made (bad TLS files, no memory). A broker that cannot be reached is no
    // failure: the link keeps trying.
    bool Start(std::string& why);
#ifdef _WIN32
    // A Windows event object (a HANDLE), set while events wait and reset by
    // TakeEvents: for WaitForMultipleObjects. The link owns it.
    void* EventHandle() const;
#else
    // Readable while events wait; TakeEvents empties it.
    int EventFd() const;
#endif
    // The events waiting, oldest first, at most `most` of them.
    std::vector<Event> TakeEvents(std::size_t most);
    // The latest state; published when connected, again after each reconnect.
    void Publish(const Snapshot& snapshot);
    // An answer to a refused command, on the error topic (not retained).
    void PublishError(std::string text);
    // Publishes what is left and `offline`, disconnects, and waits at most
    // `wait` for it. The link is done afterwards.
    void Stop(std::chrono::milliseconds wait);
    bool Connected() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// Publishes empty retained payloads on every discovery, state and command
// topic of the instance and disconnects; false with the reason when that did
// not happen within `wait`, or when the base is announced as online (the
// instance runs, here or elsewhere, and would publish it all again).
bool ClearRetained(const LinkOptions& options, std::chrono::milliseconds wait, std::string& why);

}  // namespace tav::remote
