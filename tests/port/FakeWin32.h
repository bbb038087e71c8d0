#pragma once
// Plays Windows for the driver handling: a service control manager that knows
// one service, LPTIODRV, and a driver device that opens while it runs. Every
// call is logged with its arguments; handles are checked for leaks.

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "port/WindowsBackend.h"

namespace tav::test {

struct FakeWindows {
    // The machine.
    std::uint32_t version = 0x23F00206;  // NT family: bit 31 clear
    std::string windowsDirectory = "C:\\WINDOWS";
    bool managerOpens = true;
    bool installed = false;
    bool running = false;
    std::uint32_t startError = 0;   // non-zero: starting the stopped service fails with it
    std::uint32_t createError = 0;  // non-zero: CreateServiceA fails with it
    int deviceFailures = 0;         // that many device opens fail even while it runs
    bool vxdPresent = true;         // 95 family: the VxD loads
    std::string binaryPath;         // what the service was registered with
    std::map<std::uint32_t, std::array<std::uint16_t, 3>> mappings;  // linear address -> table
    std::set<std::uint32_t> unreadable;  // handed out by the driver, but not readable here
    bool writesFail = false;             // function 12 fails with error 31
    std::size_t tableBytesAsked = 0;     // what the last LinearAddress was to read
    // The system's words for some codes, as FormatMessage gives them; the
    // other codes have none.
    std::map<std::uint32_t, std::string> messages = {
        {2, "The system cannot find the file specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {31, "A device attached to the system is not functioning.\r\n"},
        {1114, "A dynamic link library (DLL) initialization routine failed.\r\n"}};

    // What happened.
    std::vector<std::string> calls;
    std::map<void*, std::string> openHandles;  // handle -> "manager", "service", "device"
    std::uint32_t lastError = 0;
    int nextHandle = 1;

    void* NewHandle(const std::string& kind) {
        void* handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000 * nextHandle++));
        openHandles[handle] = kind;
        return handle;
    }
    std::vector<std::string> CallsSince(std::size_t first) const {
        return {calls.begin() + static_cast<std::ptrdiff_t>(first), calls.end()};
    }
};

inline std::string Text(const char* text) {
    return text == nullptr ? "null" : text;
}
inline std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

class FakeWin32 final : public Win32Api {
public:
    explicit FakeWin32(std::shared_ptr<FakeWindows> os) : os_(std::move(os)) {}

    std::uint32_t GetVersion() override {
        os_->calls.push_back("GetVersion");
        return os_->version;
    }
    std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size) override {
        os_->calls.push_back("GetWindowsDirectoryA(" + std::to_string(size) + ")");
        const std::string& dir = os_->windowsDirectory;
        if (dir.size() + 1 > size) return static_cast<std::uint32_t>(dir.size() + 1);
        dir.copy(buffer, dir.size());
        buffer[dir.size()] = '\0';
        return static_cast<std::uint32_t>(dir.size());
    }
    Handle OpenSCManagerA(const char* machine, const char* database,
                          std::uint32_t access) override {
        os_->calls.push_back("OpenSCManagerA(" + Text(machine) + "," + Text(database) + "," +
                             Hex(access) + ")");
        if (!os_->managerOpens) return Fail(5);
        return os_->NewHandle("manager");
    }
    Handle CreateServiceA(Handle manager, const char* serviceName, const char* displayName,
                          std::uint32_t desiredAccess, std::uint32_t serviceType,
                          std::uint32_t startType, std::uint32_t errorControl,
                          const char* binaryPath, const char* loadOrderGroup, std::uint32_t* tagId,
                          const char* dependencies, const char* account,
                          const char* password) override {
        os_->calls.push_back("CreateServiceA(" + Kind(manager) + "," + Text(serviceName) + "," +
                             Text(displayName) + "," + Hex(desiredAccess) + "," +
                             std::to_string(serviceType) + "," + std::to_string(startType) + "," +
                             std::to_string(errorControl) + "," + Text(binaryPath) + "," +
                             Text(loadOrderGroup) + "," + (tagId ? "tag" : "null") + "," +
                             Text(dependencies) + "," + Text(account) + "," + Text(password) + ")");
        if (os_->createError != 0) return Fail(os_->createError);
        if (os_->installed) return Fail(1073);
        os_->installed = true;
        os_->binaryPath = Text(binaryPath);
        return os_->NewHandle("service");
    }
    Handle OpenServiceA(Handle manager, const char* serviceName, std::uint32_t access) override {
        os_->calls.push_back("OpenServiceA(" + Kind(manager) + "," + Text(serviceName) + "," +
                             Hex(access) + ")");
        if (!os_->installed || Text(serviceName) != "LPTIODRV") return Fail(1060);
        return os_->NewHandle("service");
    }
    bool StartServiceA(Handle service, std::uint32_t argumentCount,
                       const char** arguments) override {
        os_->calls.push_back("StartServiceA(" + Kind(service) + "," +
                             std::to_string(argumentCount) + "," + (arguments ? "args" : "null") +
                             ")");
        if (os_->running) return Failed(1056);
        if (os_->startError != 0) return Failed(os_->startError);
        os_->running = true;
        return true;
    }
    bool ControlService(Handle service, std::uint32_t control, ServiceStatus* status) override {
        os_->calls.push_back("ControlService(" + Kind(service) + "," + std::to_string(control) +
                             "," + (status ? "status" : "null") + ")");
        if (!os_->running) return Failed(1062);
        os_->running = false;
        return true;
    }
    bool DeleteService(Handle service) override {
        os_->calls.push_back("DeleteService(" + Kind(service) + ")");
        os_->installed = false;
        return true;
    }
    bool CloseServiceHandle(Handle handle) override {
        os_->calls.push_back("CloseServiceHandle(" + Kind(handle) + ")");
        return Close(handle);
    }
    std::uint32_t GetLastError() override { return os_->lastError; }
    std::string ErrorMessage(std::uint32_t code) override {
        const auto found = os_->messages.find(code);
        return found == os_->messages.end() ? std::string() : found->second;
    }
    Handle CreateFileA(const char* fileName, std::uint32_t access, std::uint32_t shareMode,
                       void* security, std::uint32_t creationDisposition, std::uint32_t flags,
                       Handle templateFile) override {
        const std::string name = Text(fileName);
        os_->calls.push_back("CreateFileA(" + name + "," + Hex(access) + "," +
                             std::to_string(shareMode) + "," + (security ? "sa" : "null") + "," +
                             std::to_string(creationDisposition) + "," + Hex(flags) + "," +
                             (templateFile ? "template" : "null") + ")");
        const bool opens = name == "\\\\.\\LPTIODRV.VXD"
                               ? os_->vxdPresent
                               : name == "\\\\.\\LPTIODRV" && os_->running;
        if (!opens) return FailFile(2);
        if (os_->deviceFailures > 0) {
            --os_->deviceFailures;
            return FailFile(2);
        }
        return os_->NewHandle("device");
    }
    bool DeviceIoControl(Handle device, std::uint32_t controlCode, void* inBuffer,
                         std::uint32_t inSize, void* outBuffer, std::uint32_t outSize,
                         std::uint32_t* bytesReturned, void* overlapped) override {
        os_->calls.push_back("DeviceIoControl(" + Kind(device) + "," + Hex(controlCode) + "," +
                             (inBuffer == outBuffer ? "same" : "different") + "," +
                             std::to_string(inSize) + "," + std::to_string(outSize) + "," +
                             (bytesReturned ? "count" : "null") + "," +
                             (overlapped ? "overlapped" : "null") + ")");
        if (Kind(device) != "device") return Failed(6);
        auto* request = static_cast<DriverRequest*>(outBuffer);
        if (controlCode == 0x80002030 && os_->writesFail) return Failed(31);
        if (controlCode == 0x80002068 && !os_->mappings.empty()) {
            request->MappedPointer = os_->mappings.begin()->first;
        }
        *bytesReturned = outSize;
        return true;
    }
    bool CloseHandle(Handle handle) override {
        os_->calls.push_back("CloseHandle(" + Kind(handle) + ")");
        return Close(handle);
    }
    const std::uint16_t* LinearAddress(std::uint32_t address, std::size_t bytes) override {
        os_->tableBytesAsked = bytes;
        const auto it = os_->mappings.find(address);
        if (it == os_->mappings.end() || os_->unreadable.count(address) != 0) return nullptr;
        return it->second.data();
    }

private:
    std::string Kind(Handle handle) const {
        if (handle == nullptr) return "null";
        if (handle == InvalidHandle()) return "invalid";
        const auto it = os_->openHandles.find(handle);
        return it == os_->openHandles.end() ? "stale" : it->second;
    }
    Handle Fail(std::uint32_t error) {
        os_->lastError = error;
        return nullptr;
    }
    Handle FailFile(std::uint32_t error) {
        os_->lastError = error;
        return InvalidHandle();
    }
    bool Failed(std::uint32_t error) {
        os_->lastError = error;
        return false;
    }
    bool Close(Handle handle) {
        if (os_->openHandles.erase(handle) == 0) return Failed(6);
        return true;
    }

    std::shared_ptr<FakeWindows> os_;
};

}  // namespace tav::test
