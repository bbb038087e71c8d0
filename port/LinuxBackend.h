#pragma once
// The Linux back end: the kernel's user-space parallel port interface (ppdev).
// LPT n is /dev/parport(n-1); its base address comes from the kernel's
// /proc/sys/dev/parport/parportN/base-addr.
//
// Opening only looks: which devices can be opened and where they lie. Only the
// selected port is claimed, exclusively where no other driver is registered on
// it, and the claim moves with the selection. The kernel's claim waits while
// another driver or program holds the port, so it is made on a helper thread;
// a claim that has not come back within a short grace goes on waiting there
// and the port counts as waiting, while the caller goes on. At most one claim
// waits per port: choosing the port again while it waits starts nothing new.
// A claim that comes back is taken up at the next look at the port if the port
// is still the one selected, and let go at once otherwise.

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

    // How long the caller waits for a claim to come back before leaving it to
    // wait in the background: a free port answers well within it.
    inline static constexpr std::chrono::milliseconds kClaimGrace{50};

    explicit LinuxBackend(std::unique_ptr<PpdevSystem> system,
                          std::chrono::milliseconds claimGrace = kClaimGrace);
    ~LinuxBackend() override;

    bool LoadDriver() override;
    void UnloadDriver(bool deviceOpen) override;
    void DriverCall(std::uint32_t function, DriverRequest& request) override;
    const std::uint16_t* MappedTable(std::uint32_t mappedPointer) override;
    void SelectPort(std::uint8_t lptNumber) override;
    void Settle() override;
    std::optional<PortFault> LoadFault() const override { return loadFault_; }
    std::optional<PortFault> PortUnavailable(std::uint8_t lptNumber) const override;
    std::optional<PortFault> WriteFault() const override { return writeFault_; }

    // The port held now (0-based), or -1.
    int ClaimedPort() const { return claimed_; }
    // Claims started and not yet come back, wanted or not.
    int WaitingClaims() const;

    static std::string DevicePath(int port);
    static std::string BaseAddressPath(int port);

private:
    struct Port {
        bool found = false;  // the device could be opened
        std::uint16_t base = 0;
        std::optional<PortFault> fault;  // why it cannot be used
    };

    struct PendingClaim;

    void ReadBases();
    void Write(PpdevSystem::Control control, std::uint8_t value);
    void Release();
    // Claims that are not for `keep` are not wanted any more (-1: none is).
    void DropClaims(int keep);
    // Starts the claim of `port` on a helper thread and waits the grace for it.
    void StartClaim(int port);
    // Takes up the claim of `port` if it has come back: the port is held, or
    // its fault says why not.
    void TakeClaim(int port);

    std::shared_ptr<PpdevSystem> system_;
    std::chrono::milliseconds claimGrace_;
    std::array<std::shared_ptr<PendingClaim>, kPortCount> pending_{};
    int selected_ = -1;  // the port writes are meant for (0-based), or -1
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
