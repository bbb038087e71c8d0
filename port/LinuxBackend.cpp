#include "port/LinuxBackend.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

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

}  // namespace

LinuxBackend::LinuxBackend(std::unique_ptr<PpdevSystem> system) : system_(std::move(system)) {}

LinuxBackend::~LinuxBackend() {
    ReleaseAll();
}

std::string LinuxBackend::DevicePath(int port) {
    return "/dev/parport" + std::to_string(port);
}

std::string LinuxBackend::BaseAddressPath(int port) {
    return "/proc/sys/dev/parport/parport" + std::to_string(port) + "/base-addr";
}

bool LinuxBackend::LoadDriver() {
    ReleaseAll();
    openProblem_.clear();
    writeProblem_.clear();
    std::vector<std::string> reasons;
    bool permissionDenied = false;
    bool anyOpen = false;
    for (int port = 0; port < kPortCount; ++port) {
        const std::string path = DevicePath(port);
        const int fd = system_->Open(path);
        if (fd < 0) {
            if (!PortAbsent(fd)) reasons.push_back(ErrorText(fd) + " on " + path);
            permissionDenied = permissionDenied || fd == -EACCES || fd == -EPERM;
            continue;
        }
        const int claimed = system_->Ioctl(fd, PpdevSystem::Control::Claim, 0);
        if (claimed != 0) {
            reasons.push_back(ErrorText(claimed) + " claiming " + path);
            system_->Close(fd);
            continue;
        }
        ports_[port].fd = fd;
        anyOpen = true;
    }

    for (const std::string& reason : reasons) {
        if (!openProblem_.empty()) openProblem_ += "; ";
        openProblem_ += reason;
    }
    if (!anyOpen && reasons.empty()) {
        openProblem_ = "No parallel port found: " + DevicePath(0) + " to " +
                       DevicePath(kPortCount - 1) +
                       " do not exist (load the kernel modules parport_pc and ppdev)";
    }
    if (!openProblem_.empty()) openProblem_ += ".";
    if (permissionDenied) {
        openProblem_ +=
            " Add the user to the group lp (sudo usermod -aG lp $USER) and log in again.";
    }
    if (!anyOpen) return false;
    ReadBases();
    return true;
}

void LinuxBackend::ReadBases() {
    for (int port = 0; port < kPortCount; ++port) {
        ports_[port].base = 0;
        if (ports_[port].fd < 0) continue;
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
        if (ports_[port].fd < 0 || ports_[port].base != 0) continue;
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
    // Nothing is open unless the component is; releasing whatever is open keeps
    // that true even if the two ever disagree.
    ReleaseAll();
    table_.Release();
}

void LinuxBackend::ReleaseAll() {
    for (Port& port : ports_) {
        if (port.fd < 0) continue;
        system_->Ioctl(port.fd, PpdevSystem::Control::Release, 0);
        system_->Close(port.fd);
        port.fd = -1;
    }
}

void LinuxBackend::DriverCall(std::uint32_t function, DriverRequest& request) {
    switch (function) {
        case kWritePortFunction:
            for (int port = 0; port < kPortCount; ++port) {
                const std::uint32_t base = ports_[port].base;
                if (ports_[port].fd < 0) continue;
                const auto value = static_cast<std::uint8_t>(request.PortValue);
                if (request.PortAddress == base) {
                    Write(port, PpdevSystem::Control::WriteData, value);
                } else if (request.PortAddress == base + 2) {
                    Write(port, PpdevSystem::Control::WriteControl, value);
                }
            }
            break;
        case kMapMemoryFunction:
            for (int port = 0; port < kPortCount; ++port) {
                tableWords_[port] = ports_[port].fd >= 0 ? ports_[port].base : 0;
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

void LinuxBackend::Write(int port, PpdevSystem::Control control, std::uint8_t value) {
    const int result = system_->Ioctl(ports_[port].fd, control, value);
    if (result == 0) {
        writeProblem_.clear();
    } else {
        writeProblem_ = "Writing to " + DevicePath(port) + " failed: " + ErrorText(result) + ".";
    }
}

const std::uint16_t* LinuxBackend::MappedTable(std::uint32_t mappedPointer) {
    return table_.Resolve(mappedPointer, tableWords_.data());
}

std::string LinuxBackend::Problem() const {
    if (openProblem_.empty()) return writeProblem_;
    if (writeProblem_.empty()) return openProblem_;
    return openProblem_ + " " + writeProblem_;
}

}  // namespace tav
