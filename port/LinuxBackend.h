#pragma once
// The Linux back end: the kernel's user-space parallel port interface (ppdev).
// LPT n is /dev/parport(n-1); its base address comes from the kernel's
// /proc/sys/dev/parport/parportN/base-addr.

#include <array>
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
    enum class Control { Claim, Release, WriteData, WriteControl };

    virtual ~PpdevSystem() = default;
    // open(path, O_RDWR): a descriptor, or -errno.
    virtual int Open(const std::string& path) = 0;
    // ioctl(fd, PPCLAIM / PPRELEASE / PPWDATA / PPWCONTROL, value): 0 or -errno.
    // `value` is the byte of the two writes and ignored otherwise.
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

    explicit LinuxBackend(std::unique_ptr<PpdevSystem> system);
    ~LinuxBackend() override;

    bool LoadDriver() override;
    void UnloadDriver(bool deviceOpen) override;
    void DriverCall(std::uint32_t function, DriverRequest& request) override;
    const std::uint16_t* MappedTable(std::uint32_t mappedPointer) override;
    std::string Problem() const override;

    static std::string DevicePath(int port);
    static std::string BaseAddressPath(int port);

private:
    struct Port {
        int fd = -1;
        std::uint16_t base = 0;
    };

    void ReadBases();
    void Write(int port, PpdevSystem::Control control, std::uint8_t value);
    void ReleaseAll();

    std::unique_ptr<PpdevSystem> system_;
    std::array<Port, kPortCount> ports_{};
    std::array<std::uint16_t, kPortCount> tableWords_{};
    InProcessTable table_;
    std::string openProblem_;
    std::string writeProblem_;
};

// The real system calls.
std::unique_ptr<PpdevSystem> MakeLinuxPpdevSystem();

}  // namespace tav
