#include "port/WindowsBackend.h"

#include <cstdio>
#include <utility>

#include "base/Hex.h"

namespace tav {

namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";  // \\.\ : the Win32 device namespace
constexpr char kDriversFolder[] = "\\SYSTEM32\\DRIVERS\\";
constexpr char kDriverExtension[] = ".SYS";
constexpr char kVxdExtension[] = ".VXD";

}  // namespace

// The order matters: BuildPaths reads both Win9x and DriverName, so they must be set before it
// runs.
WindowsBackend::WindowsBackend(std::unique_ptr<Win32Api> api) : api_(std::move(api)) {
    fields_.Win9x = (api_->GetVersion() & kWin9xVersionBit) != 0;
    ResetState();
    fields_.DriverName = kDriverName;
    BuildPaths();
}

// On the 95 family DeviceName stays empty, because the VxD is opened through DriverPath itself. On
// NT the two differ: DriverPath is the file the service runs, DeviceName the device opened
// afterwards.
void WindowsBackend::BuildPaths() {
    fields_.DriverPath.clear();
    fields_.DeviceName.clear();
    if (fields_.Win9x) {
        fields_.DriverPath = kDevicePrefix + fields_.DriverName + kVxdExtension;
        return;
    }
    // The extra character holds the terminator, so a directory of up to 128 characters can be
    // received whole.
    char directory[kDriverPathRoom + 1] = {};
    const std::uint32_t length = api_->GetWindowsDirectoryA(directory, sizeof directory);
    std::string path;
    // A failed call gives 0, a directory that does not fit gives the size it
    // needs; either way there is no usable path, and no service will be
    // registered with a cut-off one.
    if (length != 0 && length < sizeof directory) {
        path =
            std::string(directory, length) + kDriversFolder + fields_.DriverName + kDriverExtension;
    }
    // The folder, name and extension add 30 characters. C:\WINDOWS thus gives a path of 40; a
    // directory of 98 characters just fits at 128, and one of 99 leaves DriverPath empty, which
    // InstallDriver refuses.
    if (path.size() <= kDriverPathRoom) fields_.DriverPath = path;
    fields_.DeviceName = kDevicePrefix + fields_.DriverName;
}

// Both flags start as true so that an unload without a preceding load neither stops nor removes a
// service.
void WindowsBackend::ResetState() {
    fields_.DeviceHandle = Win32Api::InvalidHandle();
    fields_.WasInstalled = true;
    fields_.WasRunning = true;
}

std::uint32_t WindowsBackend::ControlCode(std::uint32_t function, bool win9x) {
    // A VxD receives the plain function number. For NT, function 12 becomes 0x80000000 | (0x80C <<
    // 2) = 0x80002030; the access and method bits stay zero.
    if (win9x) return function;
    // CTL_CODE(0x8000, 0x800 + function, METHOD_BUFFERED, FILE_ANY_ACCESS)
    return (kDeviceType << 16) | ((kFirstFunction + function) << 2);
}

std::uint32_t WindowsBackend::ControlCode(std::uint32_t function) const {
    return ControlCode(function, fields_.Win9x);
}

// Share mode 0 asks for exclusive use. A failure leaves InvalidHandle() in DeviceHandle, which
// LoadDriver tests, so callers need no return value.
void WindowsBackend::OpenDevice() {
    fields_.DeviceHandle = api_->CreateFileA(fields_.DeviceName.c_str(), kGenericReadWrite, 0,
                                             nullptr, kOpenExisting, kAttributeNormal, nullptr);
}

bool WindowsBackend::OpenServiceManager() {
    fields_.ServiceManager = api_->OpenSCManagerA(nullptr, nullptr, kManagerAllAccess);
    return fields_.ServiceManager != nullptr;
}

void WindowsBackend::CloseServiceManager() {
    if (fields_.ServiceManager != nullptr) api_->CloseServiceHandle(fields_.ServiceManager);
    fields_.ServiceManager = nullptr;
}

// For code 5, "Access is denied." with its line break becomes "Access is denied (error 5)".
// Callers add the final full stop themselves.
std::string WindowsBackend::ErrorText(std::uint32_t code) {
    std::string words = api_->ErrorMessage(code);
    // The message is used inside a sentence: no line break, no full stop of its own.
    while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ' ||
                              words.back() == '.')) {
        words.pop_back();
    }
    const std::string number = "error " + std::to_string(code);
    return words.empty() ? number : words + " (" + number + ")";
}

void WindowsBackend::FailLoad(std::string text) {
    loadFault_ = PortFault{PortFaultKind::DriverMissing, std::move(text)};
}

bool WindowsBackend::LoadDriver() {
    loadFault_.reset();
    writeFault_.reset();
    tableFault_.reset();
    if (fields_.Win9x) {
        // Opening the VxD loads it; closing the handle unloads it again.
        fields_.DeviceHandle = api_->CreateFileA(fields_.DriverPath.c_str(), 0, 0, nullptr, 0,
                                                 kDeleteOnClose, nullptr);
        if (fields_.DeviceHandle == Win32Api::InvalidHandle()) {
            FailLoad("The driver " + fields_.DriverPath +
                     " could not be loaded: " + ErrorText(api_->GetLastError()) + ".");
        }
        return fields_.DeviceHandle != Win32Api::InvalidHandle();
    }

    fields_.WasInstalled = true;
    fields_.WasRunning = true;
    OpenDevice();
    if (fields_.DeviceHandle != Win32Api::InvalidHandle()) return true;
    fields_.WasRunning = false;

    if (!OpenServiceManager()) {
        FailLoad("The service control manager could not be opened: " +
                 ErrorText(api_->GetLastError()) + ".");
        return false;
    }
    registered_ = false;
    started_ = false;
    bool started = StartDriver();
    if (!started) {
        fields_.WasInstalled = false;
        started = InstallDriver() && StartDriver();
    }
    if (started) {
        OpenDevice();
        if (fields_.DeviceHandle == Win32Api::InvalidHandle()) {
            failure_ = "was started, but its device " + fields_.DeviceName +
                       " could not be opened: " + ErrorText(api_->GetLastError());
        }
    }
    if (fields_.DeviceHandle == Win32Api::InvalidHandle()) {
        // Nothing closes an opening that failed: what it did to the machine is
        // undone now. A service it started is stopped, one it registered is
        // removed; a service that was there before stays.
        if (started_) StopDriver();
        if (registered_) RemoveDriver();
    }
    CloseServiceManager();

    if (fields_.DeviceHandle == Win32Api::InvalidHandle()) {
        FailLoad("The driver " + fields_.DriverName + " " + failure_ + "; see drivers.txt.");
        return false;
    }
    return true;
}

bool WindowsBackend::InstallDriver() {
    // A path that did not fit is not registered: the service would point nowhere.
    if (fields_.DriverPath.empty()) {
        failure_ = "could not be installed: the Windows directory is too long for its path";
        return false;
    }
    Win32Api::Handle service = api_->CreateServiceA(
        fields_.ServiceManager, fields_.DriverName.c_str(), fields_.DriverName.c_str(),
        kServiceAllAccess, kKernelDriver, kDemandStart, kErrorNormal, fields_.DriverPath.c_str(),
        nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::uint32_t error = api_->GetLastError();
    // The close is made even for a null handle; it then fails harmlessly.
    api_->CloseServiceHandle(service);
    registered_ = service != nullptr;
    const bool installed = service != nullptr || error == kErrorServiceExists;
    if (!installed) failure_ = "could not be installed: " + ErrorText(error);
    return installed;
}

bool WindowsBackend::StartDriver() {
    Win32Api::Handle service =
        api_->OpenServiceA(fields_.ServiceManager, fields_.DriverName.c_str(), kServiceAllAccess);
    if (service == nullptr) {
        failure_ = "could not be started: " + ErrorText(api_->GetLastError());
        return false;
    }
    bool started = api_->StartServiceA(service, 0, nullptr);
    started_ = started_ || started;
    if (!started) {
        // Any failure but "already running" counts alike, whatever its code.
        const std::uint32_t error = api_->GetLastError();
        started = error == kErrorServiceAlreadyRunning;
        if (!started) failure_ = "could not be started: " + ErrorText(error);
    }
    api_->CloseServiceHandle(service);
    return started;
}

bool WindowsBackend::StopDriver() {
    Win32Api::Handle service =
        api_->OpenServiceA(fields_.ServiceManager, fields_.DriverName.c_str(), kServiceAllAccess);
    if (service == nullptr) return false;
    Win32Api::ServiceStatus status;
    const bool stopped = api_->ControlService(service, kControlStop, &status);
    api_->CloseServiceHandle(service);
    return stopped;
}

bool WindowsBackend::RemoveDriver() {
    Win32Api::Handle service =
        api_->OpenServiceA(fields_.ServiceManager, fields_.DriverName.c_str(), kServiceAllAccess);
    if (service == nullptr) return false;
    const bool removed = api_->DeleteService(service);
    api_->CloseServiceHandle(service);
    return removed;
}

// Pass true only when DeviceHandle is open. On the 95 family closing it is the whole job; on NT
// the service steps follow.
void WindowsBackend::UnloadDriver(bool deviceOpen) {
    if (deviceOpen) api_->CloseHandle(fields_.DeviceHandle);
    if (fields_.Win9x) return;
    // The manager is opened even when there is nothing to undo.
    if (!OpenServiceManager()) return;
    // Stopping comes before removal, since Windows keeps a deleted service registered until it has
    // stopped.
    if (!fields_.WasRunning) StopDriver();
    if (!fields_.WasInstalled) RemoveDriver();
    CloseServiceManager();
}

void WindowsBackend::DriverCall(std::uint32_t function, DriverRequest& request) {
    std::uint32_t returned = 0;
    // The request is also the output buffer, so the driver may overwrite it; the copies keep the
    // original address and value for the error message.
    const std::uint32_t address = request.PortAddress;
    const std::uint32_t value = request.PortValue;
    const bool done =
        api_->DeviceIoControl(fields_.DeviceHandle, ControlCode(function), &request, sizeof request,
                              &request, sizeof request, &returned, nullptr);
    // Only a write says whether it got through; the other calls' answers are
    // what the component looks at.
    if (function != kWritePortFunction) return;
    if (done) {
        // A successful write clears an earlier fault, so WriteFault() describes the latest write
        // only.
        writeFault_.reset();
    } else {
        writeFault_ = PortFault{PortFaultKind::WriteFailed,
                                "Writing " + HexText(value, 2) + " to port " + HexText(address, 3) +
                                    " failed: " + ErrorText(api_->GetLastError()) + "."};
    }
}

// A zero pointer means that there is no table and is no fault. Only an address that cannot be read
// sets TableFault(), and both cases return null.
const std::uint16_t* WindowsBackend::MappedTable(std::uint32_t mappedPointer) {
    tableFault_.reset();
    if (mappedPointer == 0) return nullptr;
    const std::uint16_t* table = api_->LinearAddress(mappedPointer, TPortIO::kBiosLptTableBytes);
    if (table == nullptr) {
        tableFault_ =
            PortFault{PortFaultKind::TableUnreadable,
                      "The driver put the table of parallel ports at " + HexText(mappedPointer, 8) +
                          ", which this program cannot read; LPT 1 at 378h is assumed."};
    }
    return table;
}

}  // namespace tav
