#include "port/LinuxBackend.h"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/Hex.h"

namespace tav {

namespace {

std::string ErrorText(int negativeErrno) {
    return std::strerror(-negativeErrno);
}

bool PortAbsent(int negativeErrno) {
    return negativeErrno == -ENOENT || negativeErrno == -ENODEV || negativeErrno == -ENXIO;
}

// The first number of a base-addr file ("888\t1912\n"): the port's I/O base.
std::optional<unsigned long> FirstNumber(const std::string& text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t')) ++begin;
    unsigned long value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc{} || stop == begin) return std::nullopt;
    return value;
}

const char kGroupHint[] =
    " Add the user to the group lp (sudo usermod -aG lp $USER) and log in again.";
const char kModulesHint[] = " (load the kernel modules parport_pc and ppdev)";

bool Denied(int negativeErrno) {
    return negativeErrno == -EACCES || negativeErrno == -EPERM;
}

std::string Lpt(int port) {
    return "LPT " + std::to_string(port + 1);
}

// Why `port`'s device could not be opened.
PortFault OpenFault(int negativeErrno, int port) {
    const std::string path = LinuxBackend::DevicePath(port);
    if (PortAbsent(negativeErrno)) {
        return {PortFaultKind::NotFound,
                Lpt(port) + ": " + path + " does not exist" + kModulesHint + "."};
    }
    if (Denied(negativeErrno)) {
        return {PortFaultKind::NoAccess,
                "Permission denied on " + path + "." + std::string(kGroupHint)};
    }
    return {PortFaultKind::Other, ErrorText(negativeErrno) + " on " + path + "."};
}

PortFault WaitingFault(int port) {
    return {PortFaultKind::Waiting, "Waiting for " + Lpt(port) + ": " +
                                        LinuxBackend::DevicePath(port) +
                                        " is in use by another program; it is taken as soon as "
                                        "it is free."};
}

}  // namespace

// A claim on its helper thread, shared with it: whoever comes second learns
// what the first did. The descriptor belongs to the helper until the claim
// has come back while still wanted; after that to the back end.
struct LinuxBackend::PendingClaim {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool wanted = true;
    bool letGo = false;  // it came back while not wanted, and the helper let go
    int fd = -1;
    int result = 0;           // 0 or -errno
    bool openFailed = false;  // result is the error of opening the device again
};

LinuxBackend::LinuxBackend(std::unique_ptr<PpdevSystem> system,
                           std::chrono::milliseconds claimGrace)
    : system_(std::move(system)), claimGrace_(claimGrace) {}

LinuxBackend::~LinuxBackend() {
    Release();
    DropClaims(-1);
}

std::string LinuxBackend::DevicePath(int port) {
    return "/dev/parport" + std::to_string(port);
}

std::string LinuxBackend::BaseAddressPath(int port) {
    return "/proc/sys/dev/parport/parport" + std::to_string(port) + "/base-addr";
}

bool LinuxBackend::LoadDriver() {
    Release();
    DropClaims(-1);
    selected_ = -1;
    loadFault_.reset();
    writeFault_.reset();
    std::vector<std::string> reasons;
    bool permissionDenied = false;
    bool anyFound = false;
    // Opening a device without claiming it registers nothing with the kernel:
    // every other user of the port goes on as before.
    for (int port = 0; port < kPortCount; ++port) {
        ports_[port] = Port{};
        const std::string path = DevicePath(port);
        const int fd = system_->Open(path);
        if (fd < 0) {
            ports_[port].fault = OpenFault(fd, port);
            if (!PortAbsent(fd)) reasons.push_back(ErrorText(fd) + " on " + path);
            permissionDenied = permissionDenied || Denied(fd);
            continue;
        }
        system_->Close(fd);
        ports_[port].found = true;
        anyFound = true;
    }
    if (anyFound) {
        ReadBases();
        return true;
    }

    std::string text;
    for (const std::string& reason : reasons) {
        if (!text.empty()) text += "; ";
        text += reason;
    }
    if (text.empty()) {
        text = "No parallel port found: " + DevicePath(0) + " to " + DevicePath(kPortCount - 1) +
               " do not exist" + kModulesHint;
    }
    text += ".";
    if (permissionDenied) text += kGroupHint;
    const PortFaultKind kind = permissionDenied  ? PortFaultKind::NoAccess
                               : reasons.empty() ? PortFaultKind::DriverMissing
                                                 : PortFaultKind::Other;
    loadFault_ = PortFault{kind, text};
    return false;
}

void LinuxBackend::ReadBases() {
    for (int port = 0; port < kPortCount; ++port) {
        ports_[port].base = 0;
        if (!ports_[port].found) continue;
        const std::optional<std::string> text = system_->ReadFile(BaseAddressPath(port));
        const std::optional<unsigned long> base = text ? FirstNumber(*text) : std::nullopt;
        if (base && *base != 0 && *base <= 0xFFFF) {
            ports_[port].base = static_cast<std::uint16_t>(*base);
        }
    }
    // A port without an I/O base still needs an address of its own to be chosen
    // by; its register block must not overlap any other port's.
    std::uint16_t candidate = kMadeUpBase;
    for (int port = 0; port < kPortCount; ++port) {
        if (!ports_[port].found || ports_[port].base != 0) continue;
        for (bool clash = true; clash;) {
            clash = false;
            for (const Port& other : ports_) {
                const int distance = int{candidate} - int{other.base};
                if (other.base != 0 && distance > -kMadeUpStep && distance < kMadeUpStep) {
                    clash = true;
                }
            }
            if (clash) candidate = static_cast<std::uint16_t>(candidate + kMadeUpStep);
        }
        ports_[port].base = candidate;
        candidate = static_cast<std::uint16_t>(candidate + kMadeUpStep);
    }
}

void LinuxBackend::UnloadDriver(bool /*deviceOpen*/) {
    // Nothing is held unless the component is open; letting go of whatever is
    // held keeps that true even if the two ever disagree.
    Release();
    DropClaims(-1);
    selected_ = -1;
    table_.Release();
}

void LinuxBackend::Release() {
    if (claimedFd_ >= 0) {
        system_->Ioctl(claimedFd_, PpdevSystem::Control::Release, 0);
        system_->Close(claimedFd_);
    }
    claimedFd_ = -1;
    claimed_ = -1;
}

void LinuxBackend::SelectPort(std::uint8_t lptNumber) {
    const int port = int{lptNumber} - 1;
    if (port == claimed_ && claimed_ >= 0) return;
    Release();
    writeFault_.reset();
    const bool known = port >= 0 && port < kPortCount && ports_[port].found;
    selected_ = known ? port : -1;
    DropClaims(selected_);
    if (!known) return;
    if (pending_[port]) {
        // Chosen again while its claim waits: that claim goes on, nothing new
        // is started and nothing is waited for.
        std::unique_lock lock(pending_[port]->mutex);
        if (!pending_[port]->finished) {
            pending_[port]->wanted = true;
            ports_[port].fault = WaitingFault(port);
            return;
        }
        const bool letGo = pending_[port]->letGo;
        lock.unlock();
        if (letGo) {
            pending_[port].reset();
        } else {
            TakeClaim(port);
            if (claimed_ == port) return;
        }
    }
    // A port that was in use before is tried again.
    ports_[port].fault.reset();
    StartClaim(port);
}

void LinuxBackend::Settle() {
    if (selected_ >= 0 && claimed_ != selected_ && pending_[selected_]) TakeClaim(selected_);
}

int LinuxBackend::WaitingClaims() const {
    int waiting = 0;
    for (const auto& pending : pending_) {
        if (!pending) continue;
        std::lock_guard lock(pending->mutex);
        if (!pending->finished) ++waiting;
    }
    return waiting;
}

void LinuxBackend::DropClaims(int keep) {
    for (int port = 0; port < kPortCount; ++port) {
        if (port == keep || !pending_[port]) continue;
        const std::shared_ptr<PendingClaim> pending = pending_[port];
        std::unique_lock lock(pending->mutex);
        if (!pending->finished) {
            // The helper lets go of the port when its claim comes back; until
            // then the claim is kept, so that choosing the port again takes
            // it up instead of starting another.
            pending->wanted = false;
            continue;
        }
        const bool letGo = pending->letGo;
        lock.unlock();
        pending_[port].reset();
        if (letGo) continue;
        if (pending->result == 0) system_->Ioctl(pending->fd, PpdevSystem::Control::Release, 0);
        if (!pending->openFailed) system_->Close(pending->fd);
    }
}

void LinuxBackend::StartClaim(int port) {
    const std::string path = DevicePath(port);
    const int fd = system_->Open(path);
    if (fd < 0) {
        ports_[port].fault = OpenFault(fd, port);
        return;
    }
    // Exclusive first, so that no other driver can come between the writes.
    // The kernel grants it only while no other driver is registered on the
    // port (lp, loaded at every boot on many desktops, is); the port is then
    // shared, through a fresh descriptor, as the flag cannot be taken back.
    const bool exclusive = system_->Ioctl(fd, PpdevSystem::Control::Exclusive, 0) == 0;
    auto pending = std::make_shared<PendingClaim>();
    pending->fd = fd;
    try {
        std::thread([system = system_, pending, path, exclusive] {
            int claimFd = pending->fd;
            int result = system->Ioctl(claimFd, PpdevSystem::Control::Claim, 0);
            bool openFailed = false;
            if (exclusive && result != 0) {
                system->Close(claimFd);
                claimFd = system->Open(path);
                if (claimFd < 0) {
                    result = claimFd;
                    openFailed = true;
                } else {
                    result = system->Ioctl(claimFd, PpdevSystem::Control::Claim, 0);
                }
            }
            std::unique_lock lock(pending->mutex);
            pending->fd = claimFd;
            pending->result = result;
            pending->openFailed = openFailed;
            pending->finished = true;
            if (pending->wanted) {
                pending->done.notify_all();
                return;
            }
            // Not wanted any more: the port is let go at once.
            pending->letGo = true;
            lock.unlock();
            if (result == 0) system->Ioctl(claimFd, PpdevSystem::Control::Release, 0);
            if (!openFailed) system->Close(claimFd);
        }).detach();
    } catch (const std::system_error& error) {
        system_->Close(fd);
        ports_[port].fault =
            PortFault{PortFaultKind::Other, std::string(error.what()) + " claiming " + path + "."};
        return;
    }
    pending_[port] = pending;
    {
        std::unique_lock lock(pending->mutex);
        pending->done.wait_for(lock, claimGrace_, [&] { return pending->finished; });
    }
    TakeClaim(port);
}

void LinuxBackend::TakeClaim(int port) {
    const std::shared_ptr<PendingClaim> pending = pending_[port];
    std::unique_lock lock(pending->mutex);
    if (!pending->finished) {
        ports_[port].fault = WaitingFault(port);
        return;
    }
    const int fd = pending->fd;
    const int result = pending->result;
    const bool openFailed = pending->openFailed;
    lock.unlock();
    pending_[port].reset();
    if (result == 0) {
        ports_[port].fault.reset();
        claimed_ = port;
        claimedFd_ = fd;
        return;
    }
    if (!openFailed) system_->Close(fd);
    const std::string path = DevicePath(port);
    if (openFailed) {
        ports_[port].fault = OpenFault(result, port);
    } else if (result == -ENXIO && system_->ReadFile(BaseAddressPath(port))) {
        // The port is there, but another driver holds it exclusively.
        ports_[port].fault =
            PortFault{PortFaultKind::InUse, Lpt(port) + " is in use by another program: " + path +
                                                " is held exclusively."};
    } else if (PortAbsent(result)) {
        ports_[port].fault = OpenFault(result, port);
    } else {
        ports_[port].fault =
            PortFault{PortFaultKind::Other, ErrorText(result) + " claiming " + path + "."};
    }
}

std::optional<PortFault> LinuxBackend::PortUnavailable(std::uint8_t lptNumber) const {
    const int port = int{lptNumber} - 1;
    if (port < 0 || port >= kPortCount) return std::nullopt;
    return ports_[port].fault;
}

void LinuxBackend::DriverCall(std::uint32_t function, DriverRequest& request) {
    switch (function) {
        case kWritePortFunction: {
            const auto value = static_cast<std::uint8_t>(request.PortValue);
            const std::uint32_t base = claimed_ >= 0 ? ports_[claimed_].base : 0;
            if (claimed_ >= 0 && request.PortAddress == base) {
                Write(PpdevSystem::Control::WriteData, value);
            } else if (claimed_ >= 0 && request.PortAddress == base + 2) {
                Write(PpdevSystem::Control::WriteControl, value);
            } else if (claimed_ >= 0 && request.PortAddress == base + 1) {
                writeFault_.reset();  // the status register: nothing to write
            } else {
                writeFault_ =
                    PortFault{PortFaultKind::NoPortAtAddress, "No port is held at address " +
                                                                  HexText(request.PortAddress, 3) +
                                                                  ": nothing was written."};
            }
            break;
        }
        case kMapMemoryFunction:
            for (int port = 0; port < kPortCount; ++port) {
                tableWords_[port] = ports_[port].found ? ports_[port].base : 0;
            }
            table_.Map(request, true);
            break;
        case kUnmapMemoryFunction:
            table_.Unmap(request);
            break;
        default:
            break;
    }
}

void LinuxBackend::Write(PpdevSystem::Control control, std::uint8_t value) {
    const int result = system_->Ioctl(claimedFd_, control, value);
    if (result == 0) {
        writeFault_.reset();
    } else {
        writeFault_ =
            PortFault{PortFaultKind::WriteFailed,
                      "Writing to " + DevicePath(claimed_) + " failed: " + ErrorText(result) + "."};
    }
}

const std::uint16_t* LinuxBackend::MappedTable(std::uint32_t mappedPointer) {
    return table_.Resolve(mappedPointer, tableWords_.data());
}

}  // namespace tav
