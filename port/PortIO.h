#pragma once
// TPortIO: the one way the program reaches the parallel port. It opens the port
// driver through a back end, learns the LPT base addresses, lets the caller
// select LPT n and writes bytes to I/O ports. It reports nothing itself; callers
// read its state (ActiveHW, LPTCount, LPTBase, LPTNumber).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace tav {

// The request record every driver call sends and receives: twelve 32-bit
// little-endian words, always sent whole with whatever earlier calls left in it.
struct DriverRequest {
    std::uint32_t Reserved0 = 0;
    std::uint32_t Reserved1 = 0;
    std::uint32_t MapAddress = 0;  // physical address to map (function 26)
    std::uint32_t Reserved3 = 0;
    std::uint32_t Reserved4 = 0;
    std::uint32_t MapLength = 0;      // bytes to map or release (26, 27)
    std::uint32_t MappedPointer = 0;  // where the mapping lies; 0 when none
    std::uint32_t PortAddress = 0;    // I/O port (function 12)
    std::uint32_t PortValue = 0;      // byte to write (function 12)
    std::uint32_t Reserved9 = 0;
    std::uint32_t Reserved10 = 0;
    std::uint32_t Reserved11 = 0;
};
static_assert(std::is_standard_layout_v<DriverRequest>);
static_assert(sizeof(DriverRequest) == 48);
static_assert(offsetof(DriverRequest, MapAddress) == 8);
static_assert(offsetof(DriverRequest, MapLength) == 20);
static_assert(offsetof(DriverRequest, MappedPointer) == 24);
static_assert(offsetof(DriverRequest, PortAddress) == 28);
static_assert(offsetof(DriverRequest, PortValue) == 32);
static_assert(offsetof(DriverRequest, Reserved11) == 44);

// Driver function numbers.
inline constexpr std::uint32_t kWritePortFunction = 12;
inline constexpr std::uint32_t kMapMemoryFunction = 26;
inline constexpr std::uint32_t kUnmapMemoryFunction = 27;

// Why a port cannot be used, or why a write did not get through. Code decides
// on `kind`; `text` is for people and names the device and the cure.
enum class PortFaultKind {
    DriverMissing,    // no driver (or no port at all) could be opened
    NotFound,         // the port does not exist
    NoAccess,         // the user may not open the port
    InUse,            // another driver or program holds the port
    NotInTable,       // the table has no base address for this LPT
    WriteFailed,      // the port refused the byte
    NoPortAtAddress,  // the address belongs to no port that is held
    TableUnreadable,  // the driver's table cannot be read; one port at 0x378 assumed
    Waiting,          // another program holds the port; the claim waits for it in the background
    Other,
};

struct PortFault {
    PortFaultKind kind = PortFaultKind::Other;
    std::string text;
    friend bool operator==(const PortFault&, const PortFault&) = default;
};

// What the component needs of the driver; one implementation per platform
// (Windows driver, Linux ppdev) plus the simulated board.
class PortBackend {
public:
    virtual ~PortBackend() = default;
    // The back end's share of the component's reset: forget the device handle
    // (without closing it) and set the "was installed" and "was running" marks.
    virtual void ResetState() {}
    // Brings the driver into reach. True when a device is open afterwards.
    virtual bool LoadDriver() = 0;
    // Closes the device (when `deviceOpen`) and undoes what LoadDriver did.
    virtual void UnloadDriver(bool deviceOpen) = 0;
    // Sends `request` with the control code of `function`; the answer comes back
    // into the same record. Success is not reported, as the driver's is not.
    virtual void DriverCall(std::uint32_t function, DriverRequest& request) = 0;
    // The LPT table that a function 26 answer names by request.MappedPointer:
    // three 16-bit words, or null when the pointer is 0 or unknown. A back end
    // whose addresses do not fit 32 bits hands out a token and resolves it here.
    virtual const std::uint16_t* MappedTable(std::uint32_t mappedPointer) = 0;
    // A write that bypasses the driver (HardAccess false). Only a back end that
    // has direct port access carries it out; the others drop the byte.
    virtual void DirectWrite(std::uint16_t /*address*/, std::uint8_t /*value*/) {}
    // The LPT that writes are meant for from now on (1-based), told after
    // every opening and every accepted selection. A back end that holds ports
    // one at a time (ppdev) lets go of the one it held and takes this one,
    // waiting a bounded time at most.
    virtual void SelectPort(std::uint8_t /*lptNumber*/) {}
    // Takes up what finished in the background since the last call, such as
    // a claim that had to wait. Called before the port is looked at or
    // written to; never waits.
    virtual void Settle() {}

    // Why the last LoadDriver failed; nothing after a successful one.
    virtual std::optional<PortFault> LoadFault() const { return std::nullopt; }
    // While loaded: why LPT n cannot be used, or nothing when it can.
    virtual std::optional<PortFault> PortUnavailable(std::uint8_t /*lptNumber*/) const {
        return std::nullopt;
    }
    // Why the last write (function 12 or a direct write) did not get through;
    // nothing when it did.
    virtual std::optional<PortFault> WriteFault() const { return std::nullopt; }
    // Why the table the driver answered with was not used; nothing otherwise.
    virtual std::optional<PortFault> TableFault() const { return std::nullopt; }
};

class TPortIO {
public:
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    inline static constexpr std::uint16_t kFallbackBase = 0x378;   // 888: LPT1's usual base
    inline static constexpr std::uint32_t kBiosLptTable = 0x408;   // BIOS data area
    inline static constexpr std::uint32_t kBiosLptTableBytes = 6;  // LPT1..LPT3
    inline static constexpr std::size_t kLptTableWords = 3;
    inline static constexpr std::chrono::milliseconds kPause{100};

    // Builds the component closed. `sleep` carries out the pauses of closing;
    // tests pass one that only records them.
    explicit TPortIO(std::unique_ptr<PortBackend> backend, Sleeper sleep = RealSleep);
    // Closes the driver if open, then pauses three times.
    ~TPortIO();
    TPortIO(const TPortIO&) = delete;
    TPortIO& operator=(const TPortIO&) = delete;

    // Returns ActiveHW afterwards. On an open component it changes nothing.
    bool OpenDriver();
    // Does nothing while closed; otherwise releases the table, unloads the
    // driver and blocks for five pauses.
    void CloseDriver();
    // Selects LPT n (1-based) from the table; ignored while closed or when n is
    // 0 or above LPTCount.
    void SetLPTNumber(std::uint8_t n);
    // Whether SetLPTNumber(n) would select n.
    bool Selectable(std::uint8_t n) const { return activeHW_ && n != 0 && n <= lptCount_; }
    void SetHardAccess(bool on);
    // Writes one byte to an I/O port through the driver; nothing while closed.
    void WritePort(std::uint16_t address, std::uint8_t value);

    bool ActiveHW() const { return activeHW_; }
    bool HardAccess() const { return hardAccess_; }
    std::uint8_t LPTNumber() const { return lptNumber_; }
    std::uint8_t LPTCount() const { return lptCount_; }
    std::uint16_t LPTBase() const { return lptBase_; }
    // The last byte written to LPTBase + index (index 0 to 2).
    std::uint8_t LPTShadow(std::size_t index) const { return lptShadow_[index]; }
    const DriverRequest& Request() const { return request_; }

    // Why LPT n cannot be used: while closed, why the driver did not open;
    // while open, what the back end knows of that port, or that the table has
    // no address for it. Nothing when it can be used.
    std::optional<PortFault> Unavailable(std::uint8_t n) const;
    std::optional<PortFault> SelectedUnavailable() const { return Unavailable(lptNumber_); }
    // Why the last write to the selected port failed; nothing when it got
    // through, and nothing again after a new selection, opening or closing.
    std::optional<PortFault> WriteFault() const { return writeFault_; }
    // Why the driver's table was not used (one port at 0x378 instead).
    std::optional<PortFault> TableFault() const {
        return activeHW_ ? backend_->TableFault() : std::nullopt;
    }
    PortBackend& Backend() { return *backend_; }

    static void RealSleep(std::chrono::milliseconds duration);

private:
    void ResetState();
    void TellSelection() const;
    void DriverCall(std::uint32_t function) { backend_->DriverCall(function, request_); }

    std::unique_ptr<PortBackend> backend_;
    Sleeper sleep_;
    DriverRequest request_;
    bool hardAccess_ = true;
    bool activeHW_ = false;
    // The driver's mapping of the BIOS LPT table and the MappedPointer value it
    // came under (sent back with function 27); null and 0 when none was returned.
    const std::uint16_t* lptTable_ = nullptr;
    std::uint32_t lptTableToken_ = 0;
    std::uint16_t lptBase_ = 0;
    std::uint8_t lptShadow_[3] = {0, 0, 0};
    std::uint8_t lptNumber_ = 0;
    std::uint8_t lptCount_ = 0;
    // Set by an opening: LPT 1 is selected, but the back end is told only when
    // the selection is first used (a write, or asking whether it can be
    // used), so that a start-up that selects another LPT right away never
    // claims, or waits for, LPT 1.
    mutable bool selectionUntold_ = false;
    std::optional<PortFault> writeFault_;
};

// The platform's real back end: the LPTIODRV driver on Windows, ppdev on Linux.
std::unique_ptr<PortBackend> MakePlatformBackend();

}  // namespace tav
