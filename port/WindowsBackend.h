#pragma once
// The Windows back end: the LPTIODRV kernel driver, brought into reach through
// the service control manager (NT family) or loaded as a VxD (95 family). The
// operating system is reached only through Win32Api, so the same logic runs
// against a scripted fake on any host.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "port/PortIO.h"

namespace tav {

// The Win32 functions the back end calls, under their own names and with
// their own arguments in portable types. Handles are pointers; a failed
// OpenSCManagerA / OpenServiceA / CreateServiceA gives null, a failed
// CreateFileA gives InvalidHandle().
class Win32Api {
public:
    using Handle = void*;
    // SERVICE_STATUS: seven 32-bit words.
    struct ServiceStatus {
        std::uint32_t words[7] = {};
    };

    static Handle InvalidHandle() { return reinterpret_cast<Handle>(~std::uintptr_t{0}); }

    virtual ~Win32Api() = default;
    virtual std::uint32_t GetVersion() = 0;
    virtual std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size) = 0;
    virtual Handle OpenSCManagerA(const char* machine, const char* database,
                                  std::uint32_t access) = 0;
    virtual Handle CreateServiceA(Handle manager, const char* serviceName, const char* displayName,
                                  std::uint32_t desiredAccess, std::uint32_t serviceType,
                                  std::uint32_t startType, std::uint32_t errorControl,
                                  const char* binaryPath, const char* loadOrderGroup,
                                  std::uint32_t* tagId, const char* dependencies,
                                  const char* account, const char* password) = 0;
    virtual Handle OpenServiceA(Handle manager, const char* serviceName, std::uint32_t access) = 0;
    virtual bool StartServiceA(Handle service, std::uint32_t argumentCount,
                               const char** arguments) = 0;
    virtual bool ControlService(Handle service, std::uint32_t control, ServiceStatus* status) = 0;
    virtual bool DeleteService(Handle service) = 0;
    virtual bool CloseServiceHandle(Handle handle) = 0;
    virtual std::uint32_t GetLastError() = 0;
    // The system's own words for an error code (FormatMessage), in UTF-8, as
    // the system gives them (often with a full stop and a line break at the
    // end); empty when the system has none.
    virtual std::string ErrorMessage(std::uint32_t code) = 0;
    virtual Handle CreateFileA(const char* fileName, std::uint32_t access, std::uint32_t shareMode,
                               void* security, std::uint32_t creationDisposition,
                               std::uint32_t flags, Handle templateFile) = 0;
    virtual bool DeviceIoControl(Handle device, std::uint32_t controlCode, void* inBuffer,
                                 std::uint32_t inSize, void* outBuffer, std::uint32_t outSize,
                                 std::uint32_t* bytesReturned, void* overlapped) = 0;
    virtual bool CloseHandle(Handle handle) = 0;
    // The memory behind a 32-bit linear address the driver handed back, or
    // null when its `bytes` bytes cannot be read. The record has only 32 bits
    // for it, so in a 64-bit process the driver must map below 4 GB; the
    // address is taken zero-extended and looked up before it is read, since a
    // driver that maps higher hands back an address that points elsewhere.
    virtual const std::uint16_t* LinearAddress(std::uint32_t address, std::size_t bytes) = 0;
};

class WindowsBackend final : public PortBackend {
public:
    // The driver's own names and the Win32 constants the driver handling uses.
    inline static constexpr char kDriverName[] = "LPTIODRV";
    inline static constexpr std::size_t kDriverPathRoom = 128;  // characters, without terminator
    inline static constexpr std::uint32_t kWin9xVersionBit = 0x80000000;
    inline static constexpr std::uint32_t kManagerAllAccess = 0xF003F;
    inline static constexpr std::uint32_t kServiceAllAccess = 0xF01FF;
    inline static constexpr std::uint32_t kKernelDriver = 1;
    inline static constexpr std::uint32_t kDemandStart = 3;
    inline static constexpr std::uint32_t kErrorNormal = 1;
    inline static constexpr std::uint32_t kControlStop = 1;
    inline static constexpr std::uint32_t kGenericReadWrite = 0xC0000000;
    inline static constexpr std::uint32_t kOpenExisting = 3;
    inline static constexpr std::uint32_t kAttributeNormal = 0x80;
    inline static constexpr std::uint32_t kDeleteOnClose = 0x04000000;
    inline static constexpr std::uint32_t kErrorServiceExists = 1073;          // 0x431
    inline static constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;  // 0x420
    inline static constexpr std::uint32_t kDeviceType = 0x8000;
    inline static constexpr std::uint32_t kFirstFunction = 0x800;

    // The driver's state as this back end keeps it, under the names the driver
    // handling is written in.
    struct DriverFields {
        std::string DriverName;  // service name, display name and base of the paths
        std::string DriverPath;  // NT: service binary; 95: VxD path; empty if it would not fit
        std::string DeviceName;  // NT: the device path; empty on the 95 family
        Win32Api::Handle DeviceHandle = Win32Api::InvalidHandle();
        bool Win9x = false;
        bool WasInstalled = true;                   // the service existed before: never remove it
        bool WasRunning = true;                     // the driver ran before: never stop it
        Win32Api::Handle ServiceManager = nullptr;  // held only inside one load or unload
    };

    // Reads the operating system's family and builds the driver's paths;
    // nothing is loaded or opened.
    explicit WindowsBackend(std::unique_ptr<Win32Api> api);

    void ResetState() override;
    bool LoadDriver() override;
    void UnloadDriver(bool deviceOpen) override;
    void DriverCall(std::uint32_t function, DriverRequest& request) override;
    const std::uint16_t* MappedTable(std::uint32_t mappedPointer) override;
    std::optional<PortFault> LoadFault() const override { return loadFault_; }
    std::optional<PortFault> WriteFault() const override { return writeFault_; }
    std::optional<PortFault> TableFault() const override { return tableFault_; }

    // The service steps; they act on ServiceManager, which must be open.
    bool InstallDriver();
    bool StartDriver();
    bool StopDriver();
    bool RemoveDriver();
    // Opens and closes ServiceManager around service steps made by hand.
    bool OpenServiceManager();
    void CloseServiceManager();

    std::uint32_t ControlCode(std::uint32_t function) const;
    static std::uint32_t ControlCode(std::uint32_t function, bool win9x);

    const DriverFields& Fields() const { return fields_; }

private:
    void BuildPaths();
    void OpenDevice();

    std::unique_ptr<Win32Api> api_;
    DriverFields fields_;
    void FailLoad(std::string text);
    // "<the system's words> (error N)", or "error N" where the system has no words.
    std::string ErrorText(std::uint32_t code);

    std::string failure_;  // what the last failing service step said, for LoadFault()
    // What this opening did to the service, undone when the device does not
    // open: it registered the service (none was there), it started it.
    bool registered_ = false;
    bool started_ = false;
    std::optional<PortFault> loadFault_;
    std::optional<PortFault> writeFault_;
    std::optional<PortFault> tableFault_;
};

// The real functions from windows.h (built for Windows only).
std::unique_ptr<Win32Api> MakeWin32Api();

}  // namespace tav
