// A Windows MQTT client on the cross-built libmosquitto (and its OpenSSL): it
// connects to a broker, subscribes to IN, says "subscribed", takes the first
// message on IN and publishes "echo: PAYLOAD" on OUT at QoS 1, waits for the
// broker's acknowledgement and disconnects. With --cafile it speaks TLS and
// verifies the broker's certificate against that CA and its host name; with
// --system-store against the certificates of Windows' trusted root store
// (the user's "Root" store, which takes in the machine's) in the TLS context
// the MQTT link makes for it.
//
// Usage: tav_mqtt_smoke HOST PORT IN OUT [--cafile CA.crt | --system-store]
//        tav_mqtt_smoke --trust CA.der | --untrust CA.der
//          adds the certificate to the user's trusted root store, or takes
//          it away again
// Exit status: 0 done; 1 the connection, the subscription or the publication
// failed, or nothing came within 20 s, or the store could not be changed (the
// reason is on standard error); 2 bad arguments.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// Windows' headers in their order, before OpenSSL's (which take back the
// names that wincrypt.h defines as macros, such as X509_NAME).
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "remote/MqttLink.h"

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string in, out;
    int connectResult = -1;  // CONNACK's code, -1 until it came
    bool subscribed = false;
    bool received = false;
    std::string payload;
    int echoId = -1;
    bool echoAcknowledged = false;
    bool disconnected = false;
    std::string error;  // the library's first error message (a failed TLS handshake)
};

void OnConnect(mosquitto* client, void* data, int result) {
    auto* state = static_cast<State*>(data);
    std::lock_guard lock(state->mutex);
    state->connectResult = result;
    if (result == 0) mosquitto_subscribe(client, nullptr, state->in.c_str(), 1);
    state->changed.notify_all();
}

void OnSubscribe(mosquitto*, void* data, int, int count, const int* granted) {
    auto* state = static_cast<State*>(data);
    std::lock_guard lock(state->mutex);
    state->subscribed = count == 1 && granted[0] <= 2;
    state->changed.notify_all();
}

void OnMessage(mosquitto*, void* data, const mosquitto_message* message) {
    auto* state = static_cast<State*>(data);
    std::lock_guard lock(state->mutex);
    if (state->received || state->in != message->topic) return;
    state->payload.assign(static_cast<const char*>(message->payload),
                          static_cast<std::size_t>(message->payloadlen));
    state->received = true;
    state->changed.notify_all();
}

void OnPublish(mosquitto*, void* data, int id) {
    auto* state = static_cast<State*>(data);
    std::lock_guard lock(state->mutex);
    if (id == state->echoId) state->echoAcknowledged = true;
    state->changed.notify_all();
}

void OnDisconnect(mosquitto*, void* data, int) {
    auto* state = static_cast<State*>(data);
    std::lock_guard lock(state->mutex);
    state->disconnected = true;
    state->changed.notify_all();
}

void OnLog(mosquitto*, void* data, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) == 0) return;
    auto* state = static_cast<State*>(data);
    std::lock_guard lock(state->mutex);
    if (state->error.empty()) state->error = text;
    state->changed.notify_all();
}

// Ends the network thread. On Windows mosquitto_loop_stop cannot cancel the
// thread (no pthread_cancel there): it waits until the thread leaves its
// reconnecting loop, which it does only once the client is disconnecting.
void StopNetwork(mosquitto* client) {
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "tav_mqtt_smoke: %s\n", why.c_str());
    return 1;
}

// The user's trusted root store, "Root", open for changes.
HCERTSTORE OpenUserRoot() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

// Adds (or, with `trust` false, removes) the DER certificate in `file`.
int ChangeTrust(const char* file, bool trust) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> der{std::istreambuf_iterator<char>(in), {}};
    if (der.empty()) return Fail(std::string("cannot read ") + file);
    HCERTSTORE store = OpenUserRoot();
    if (store == nullptr)
        return Fail("cannot open the Root store: " + std::to_string(GetLastError()));
    PCCERT_CONTEXT certificate = nullptr;
    BOOL done = FALSE;
    std::wstring key;
    if (trust) {
        done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else {
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                             static_cast<DWORD>(der.size()));
        if (wanted != nullptr) {
            BYTE hash[20];
            DWORD size = sizeof hash;
            if (CertGetCertificateContextProperty(wanted, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
                key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
                for (DWORD i = 0; i < size; ++i) {
                    wchar_t two[3];
                    swprintf(two, 3, L"%02X", hash[i]);
                    key += two;
                }
            }
            certificate = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                     CERT_FIND_EXISTING, wanted, nullptr);
            CertFreeCertificateContext(wanted);
        }
        // The delete frees the context, found or not.
        done = certificate != nullptr && CertDeleteCertificateFromStore(certificate);
    }
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    // Wine's store keeps a deleted certificate in the registry, where the
    // user's Root store lives: taken out there too (on Windows the key is
    // gone already).
    if (done && !key.empty()) RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    if (!done) {
        return Fail(std::string(trust ? "cannot add " : "cannot remove ") + file + ": " +
                    std::to_string(error));
    }
    return 0;
}

// The link's TLS context for Windows' root store (remote/), and how many
// certificates it trusts, counted into `count`.
SSL_CTX* SystemStoreContext(const std::string& host, int& count) {
    tav::remote::LinkOptions options;
    options.host = host;
    options.tls = true;
    std::string why;
    SSL_CTX* context = tav::remote::RootStoreContext(options, why);
    if (context == nullptr) {
        std::fprintf(stderr, "tav_mqtt_smoke: %s\n", why.c_str());
        return nullptr;
    }
    count = sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context)));
    return context;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && (std::string(argv[1]) == "--trust" || std::string(argv[1]) == "--untrust")) {
        return ChangeTrust(argv[2], std::string(argv[1]) == "--trust");
    }
    const bool caFile = argc == 7 && std::string(argv[5]) == "--cafile";
    const bool systemStore = argc == 6 && std::string(argv[5]) == "--system-store";
    if (argc != 5 && !caFile && !systemStore) {
        std::fprintf(stderr,
                     "usage: tav_mqtt_smoke HOST PORT IN OUT [--cafile CA.crt | --system-store]\n"
                     "       tav_mqtt_smoke --trust CA.der | --untrust CA.der\n");
        return 2;
    }
    const std::string host = argv[1];
    const int port = std::atoi(argv[2]);
    State state;
    state.in = argv[3];
    state.out = argv[4];

    int major = 0, minor = 0, revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    std::printf("libmosquitto %d.%d.%d\n", major, minor, revision);
    std::fflush(stdout);

    mosquitto_lib_init();
    mosquitto* client = mosquitto_new("tav-mqtt-smoke", true, &state);
    if (client == nullptr) return Fail("mosquitto_new failed");
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client, OnConnect);
    mosquitto_subscribe_callback_set(client, OnSubscribe);
    mosquitto_message_callback_set(client, OnMessage);
    mosquitto_publish_callback_set(client, OnPublish);
    mosquitto_disconnect_callback_set(client, OnDisconnect);
    mosquitto_log_callback_set(client, OnLog);
    if (caFile) {
        const int set = mosquitto_tls_set(client, argv[6], nullptr, nullptr, nullptr, nullptr);
        if (set != MOSQ_ERR_SUCCESS) return Fail(std::string("TLS: ") + mosquitto_strerror(set));
    }
    SSL_CTX* context = nullptr;
    if (systemStore) {
        int count = 0;
        context = SystemStoreContext(host, count);
        if (context == nullptr) return Fail("cannot make a TLS context");
        std::printf("root store: %d certificates\n", count);
        std::fflush(stdout);
        // The library takes the context as it is: its own defaults want a CA
        // file, and the context checks the host name itself.
        mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        const int set = mosquitto_void_option(client, MOSQ_OPT_SSL_CTX, context);
        if (set != MOSQ_ERR_SUCCESS) return Fail(std::string("TLS: ") + mosquitto_strerror(set));
    }

    // The TLS handshake runs here or, when the socket is not ready yet, in the
    // network thread; either way the library logs OpenSSL's reason.
    int result = mosquitto_connect(client, host.c_str(), port, 30);
    if (result != MOSQ_ERR_SUCCESS) {
        std::lock_guard lock(state.mutex);
        return Fail("cannot connect to " + host + ":" + std::to_string(port) + ": " +
                    mosquitto_strerror(result) +
                    (state.error.empty() ? std::string() : " (" + state.error + ")"));
    }
    // The network thread (winpthreads) runs the callbacks.
    result = mosquitto_loop_start(client);
    if (result != MOSQ_ERR_SUCCESS) return Fail(std::string("loop: ") + mosquitto_strerror(result));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock lock(state.mutex);
    auto wait = [&](auto done) { return state.changed.wait_until(lock, deadline, done); };
    // A TLS handshake that fails ends the connection before any CONNACK, with
    // the library's error message.
    if (!wait([&] {
            return state.connectResult >= 0 || state.disconnected || !state.error.empty();
        }) ||
        state.connectResult != 0) {
        const int code = state.connectResult;
        const std::string error = state.error;
        lock.unlock();
        StopNetwork(client);
        if (!error.empty()) return Fail("no connection: " + error);
        return Fail(code < 0 ? "no CONNACK (the connection ended, or none within 20 s)"
                             : std::string("refused: ") + mosquitto_connack_string(code));
    }
    if (!wait([&] { return state.subscribed; })) {
        lock.unlock();
        StopNetwork(client);
        return Fail("no subscription to " + state.in);
    }
    std::printf("subscribed %s\n", state.in.c_str());
    std::fflush(stdout);
    if (!wait([&] { return state.received; })) {
        lock.unlock();
        StopNetwork(client);
        return Fail("nothing came on " + state.in);
    }
    std::printf("received %s %s\n", state.in.c_str(), state.payload.c_str());
    std::fflush(stdout);
    const std::string echo = "echo: " + state.payload;
    int id = 0;
    result = mosquitto_publish(client, &id, state.out.c_str(), static_cast<int>(echo.size()),
                               echo.data(), 1, false);
    if (result != MOSQ_ERR_SUCCESS) {
        lock.unlock();
        StopNetwork(client);
        return Fail(std::string("publish: ") + mosquitto_strerror(result));
    }
    state.echoId = id;
    const bool acknowledged = wait([&] { return state.echoAcknowledged; });
    lock.unlock();
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    if (context != nullptr) SSL_CTX_free(context);
    mosquitto_lib_cleanup();
    if (!acknowledged) return Fail("the broker did not acknowledge the echo");
    std::printf("published %s\n", state.out.c_str());
    return 0;
}
