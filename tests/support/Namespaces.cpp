#include "tests/support/Namespaces.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace tav::test {

bool CanUseNamespaces() {
    static const bool can =
        geteuid() == 0 && std::system("unshare --net --mount true 2>/dev/null") == 0;
    return can;
}

namespace {

std::string Failed(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::string EnterOwnMountNamespace() {
    if (unshare(CLONE_NEWNS) != 0) return Failed("no mount namespace of our own (unshare)", errno);
    // Without this, mounts made here could show up in the namespace we came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Failed("the mounts cannot be made private", errno);
    }
    return {};
}

std::string EnterOwnNetwork() {
    if (unshare(CLONE_NEWNET) != 0)
        return Failed("no network namespace of our own (unshare)", errno);
    return {};
}

std::string BringUpLoopback() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return Failed("no socket to bring the loopback up with", errno);
    ifreq ifr = {};
    std::strcpy(ifr.ifr_name, "lo");
    const bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    const int error = errno;
    close(s);
    return up ? std::string() : Failed("the loopback cannot be brought up", error);
}

std::string LockFolder() {
    return "/tmp/tav4100-" + std::to_string(static_cast<unsigned long>(getuid()));
}

std::vector<std::string> InOwnNamespaces(bool network, const std::string& prepare) {
    std::vector<std::string> words = {"unshare"};
    if (network) words.emplace_back("--net");
    // unshare and sh both exec: the process is the program's.
    words.insert(words.end(),
                 {"--mount", "--", "sh", "-c",
                  "d=/tmp/tav4100-$(id -u) && mkdir -p -m 700 \"$d\" && "
                  "mount -t tmpfs -o mode=0700 tmpfs \"$d\" && " +
                      (prepare.empty() ? std::string() : prepare + " && ") + "exec \"$0\" \"$@\""});
    return words;
}

std::vector<std::string> EnvironmentOfItsOwn() {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("TAV4100_") ||
            entry.starts_with("NOTIFY_SOCKET=") || entry.starts_with("JOURNAL_STREAM=") ||
            entry.starts_with("WATCHDOG_")) {
            continue;
        }
        environment.emplace_back(entry);
    }
    return environment;
}

}  // namespace tav::test
