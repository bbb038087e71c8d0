#pragma once
// The Linux back end: the kernel's user-space parallel port interface (ppdev).
// LPT n is /dev/parport(n-1); its base address comes from the kernel's
// /proc/sys/dev/parport/parportN/base-addr.
//
// Opening only looks: which devices can be opened and where they lie. Only the
// selected port is claimed, exclusively where no other driver is registered on
// it, and the claim moves with the selection. The kernel's claim waits while
// another driver or program holds the port, so it is made on a helper thread
// and given up after a bounded wait; a claim that comes after that is let go
// at once.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "port/InProcessTable.h"
#include "port/PortIO.h"

namespace tav {

// The few system calls the back end makes, so that tests can play the kernel.
class PpdevSystem {
public:
    enum class Control { Claim, Release, WriteData, WriteControl, Exclusive };

    virtual ~PpdevSystem() = default;
    // open(path, O_RDWR): a descriptor, or -errno.
    virtual int Open(const std::string& path) = 0;
    // ioctl(fd, PPCLAIM / PPRELEASE / PPWDATA / PPWCONTROL / PPEXCL, value): 0
    // or -errno. `value` is the byte of the two writes and ignored otherwise.
    // Claim may block until the port is free; it is called on a thread of its
    // own, possibly while other calls run on the caller's.
    virtual int Ioctl(int fd, Control control, std::uint8_t value) = 0;
    virtual void Close(int fd) = 0;
    // The whole text of a file, or nothing when it cannot be read.
    virtual std::optional<std::string> ReadFile(const std::string& path) = 0;
};

class LinuxBackend final : public PortBackend {
public:
    inline static constexpr int kPortCount = 3;
    // Bases handed to ports that have no I/O base of their own (USB adapters):
    // above the ISA and PCI ranges real ports use, one register block apart.
    inline static constexpr std::uint16_t kMadeUpBase = 0xFF00;
    inline static constexpr std::uint16_t kMadeUpStep = 4;

    // How long a claim may wait for a port that another driver or program holds.
    inline static constexpr std::chrono::milliseconds kClaimTimeout{1000};

    explicit LinuxBackend(std::unique_ptr<PpdevSystem> system,
                          std::chrono::milliseconds claimTimeout = kClaimTimeout);
    ~LinuxBackend() override;

    bool LoadDriver() override;
    void UnloadDriver(bool deviceOpen) override;
    void DriverCall(std::uint32_t function, DriverRequest& request) override;
    const std::uint16_t* MappedTable(std::uint32_t mappedPointer) override;
    void SelectPort(std::uint8_t lptNumber) override;
    std::optional<PortFault> LoadFault() const override { return loadFault_; }
    std::optional<PortFault> PortUnavailable(std::uint8_t lptNumber) const override;
    std::optional<PortFault> WriteFault() const override { return writeFault_; }

    // The port held now (0-based), or -1.
    int ClaimedPort() const { return claimed_; }

    static std::string DevicePath(int port);
    static std::string BaseAddressPath(int port);

private:
    struct Port {
        bool found = false;  // the device could be opened
        std::uint16_t base = 0;
        std::optional<PortFault> fault;  // why it cannot be used
    };

    void ReadBases();
    void Write(PpdevSystem::Control control, std::uint8_t value);
    void Release();
    // Opens and claims `port`; the descriptor, or -1 with the port's fault set.
    int Claim(int port);
    // One claim on a fresh descriptor, waiting at most the timeout: 0, -errno,
    // or -ETIMEDOUT when it was given up (the descriptor then belongs to the
    // helper, which releases and closes it when the claim ends).
    int ClaimWithin(int fd);

    std::shared_ptr<PpdevSystem> system_;
    std::chrono::milliseconds claimTimeout_;
    std::array<Port, kPortCount> ports_{};
    std::array<std::uint16_t, kPortCount> tableWords_{};
    InProcessTable table_;
    int claimed_ = -1;
    int claimedFd_ = -1;
    std::optional<PortFault> loadFault_;
    std::optional<PortFault> writeFault_;
};

// The real system calls.
std::unique_ptr<PpdevSystem> MakeLinuxPpdevSystem();

}  // namespace tav
