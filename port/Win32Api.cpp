// The real Win32 functions behind the Windows back end, and the platform
// factory of the Windows build.
#include <windows.h>

#include "port/WindowsBackend.h"

namespace tav {

namespace {

// The wrappers cast uint32_t pointers (tagId, bytesReturned) straight to LPDWORD, which only works
// while both types have the same size.
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));
// ControlService lets Windows fill a ServiceStatus through a SERVICE_STATUS pointer, so a smaller
// portable struct would have memory beyond it overwritten.
static_assert(sizeof(Win32Api::ServiceStatus) == sizeof(SERVICE_STATUS));

// SC_HANDLE points to its own struct type, so the portable void* needs this cast; a HANDLE is
// itself void* and passes through uncast.
SC_HANDLE Sc(Win32Api::Handle handle) {
    return static_cast<SC_HANDLE>(handle);
}

// Forwards each call to the Windows function of the same name and turns BOOL results into bool.
// The leading :: is essential: without it a name would resolve to the member itself and the call
// would recurse. It keeps no state, so handles stay the caller's to close.
class RealWin32Api final : public Win32Api {
public:
    std::uint32_t GetVersion() override { return ::GetVersion(); }

    std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size) override {
        return ::GetWindowsDirectoryA(buffer, size);
    }

    Handle OpenSCManagerA(const char* machine, const char* database,
                          std::uint32_t access) override {
        return ::OpenSCManagerA(machine, database, access);
    }

    Handle CreateServiceA(Handle manager, const char* serviceName, const char* displayName,
                          std::uint32_t desiredAccess, std::uint32_t serviceType,
                          std::uint32_t startType, std::uint32_t errorControl,
                          const char* binaryPath, const char* loadOrderGroup, std::uint32_t* tagId,
                          const char* dependencies, const char* account,
                          const char* password) override {
        return ::CreateServiceA(Sc(manager), serviceName, displayName, desiredAccess, serviceType,
                                startType, errorControl, binaryPath, loadOrderGroup,
                                reinterpret_cast<LPDWORD>(tagId), dependencies, account, password);
    }

    Handle OpenServiceA(Handle manager, const char* serviceName, std::uint32_t access) override {
        return ::OpenServiceA(Sc(manager), serviceName, access);
    }

    bool StartServiceA(Handle service, std::uint32_t argumentCount,
                       const char** arguments) override {
        return ::StartServiceA(Sc(service), argumentCount, arguments) != FALSE;
    }

    bool ControlService(Handle service, std::uint32_t control, ServiceStatus* status) override {
        return ::ControlService(Sc(service), control, reinterpret_cast<SERVICE_STATUS*>(status)) !=
               FALSE;
    }

    bool DeleteService(Handle service) override { return ::DeleteService(Sc(service)) != FALSE; }

    bool CloseServiceHandle(Handle handle) override {
        return ::CloseServiceHandle(Sc(handle)) != FALSE;
    }

    // The code belongs to the calling thread and a later API call may overwrite it, so read it
    // before any clean-up call.
    std::uint32_t GetLastError() override { return ::GetLastError(); }

    // Fetches the message as UTF-16 and converts it to UTF-8, so the text does not depend on the
    // system's ANSI code page. An unknown code or a failed conversion gives an empty string.
    std::string ErrorMessage(std::uint32_t code) override {
        wchar_t* words = nullptr;
        // With ALLOCATE_BUFFER the function stores a new buffer's address in words, hence the cast
        // of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 as they are,
        // since no arguments are supplied for them.
        const DWORD length =
            ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
        std::string text;
        if (length != 0 && words != nullptr) {
            // This first call only measures. As the length is passed explicitly, no terminator is
            // counted and the string gets its exact size; one UTF-16 unit for é, for instance,
            // needs two bytes.
            const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(length),
                                                    nullptr, 0, nullptr, nullptr);
            if (bytes > 0) {
                text.resize(static_cast<std::size_t>(bytes));
                ::WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(length), text.data(),
                                      bytes, nullptr, nullptr);
            }
        }
        // The system allocated this buffer with LocalAlloc, so it must go back through LocalFree,
        // even when the conversion failed.
        if (words != nullptr) ::LocalFree(words);
        return text;
    }

    Handle CreateFileA(const char* fileName, std::uint32_t access, std::uint32_t shareMode,
                       void* security, std::uint32_t creationDisposition, std::uint32_t flags,
                       Handle templateFile) override {
        return ::CreateFileA(fileName, access, shareMode,
                             static_cast<LPSECURITY_ATTRIBUTES>(security), creationDisposition,
                             flags, templateFile);
    }

    bool DeviceIoControl(Handle device, std::uint32_t controlCode, void* inBuffer,
                         std::uint32_t inSize, void* outBuffer, std::uint32_t outSize,
                         std::uint32_t* bytesReturned, void* overlapped) override {
        return ::DeviceIoControl(device, controlCode, inBuffer, inSize, outBuffer, outSize,
                                 reinterpret_cast<LPDWORD>(bytesReturned),
                                 static_cast<LPOVERLAPPED>(overlapped)) != FALSE;
    }

    bool CloseHandle(Handle handle) override { return ::CloseHandle(handle) != FALSE; }

    const std::uint16_t* LinearAddress(std::uint32_t address, std::size_t bytes) override {
        const auto* first =
            reinterpret_cast<const unsigned char*>(static_cast<std::uintptr_t>(address));
        // The zero tests come first: bytes - 1 would wrap around for an empty range. Six bytes at
        // 0x408 are probed at 0x408 and 0x40D. Checking both ends covers a range no longer than a
        // page, which touches at most two pages; a longer one would need the pages between checked
        // too.
        if (address == 0 || bytes == 0 || !Readable(first) || !Readable(first + bytes - 1)) {
            return nullptr;
        }
        return reinterpret_cast<const std::uint16_t*>(first);
    }

private:
    // Whether the byte at `where` lies in committed memory that may be read.
    static bool Readable(const void* where) {
        MEMORY_BASIC_INFORMATION info{};
        if (::VirtualQuery(where, &info, sizeof info) == 0) return false;
        // Protect has a meaning only for committed pages, so the state is tested before it.
        if (info.State != MEM_COMMIT) return false;
        // PAGE_GUARD is a modifier added to a normal protection, so a guarded read-write page
        // would pass the mask below although touching it raises an exception.
        if ((info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
        constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                    PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                                    PAGE_EXECUTE_WRITECOPY;
        return (info.Protect & kReadable) != 0;
    }
};

}  // namespace

// The class is local to this file, so other code obtains the real functions only through this
// factory.
std::unique_ptr<Win32Api> MakeWin32Api() {
    return std::make_unique<RealWin32Api>();
}

// The backend takes ownership of the API object, and its constructor already queries the Windows
// version and, on the NT family, the Windows directory.
std::unique_ptr<PortBackend> MakePlatformBackend() {
    return std::make_unique<WindowsBackend>(MakeWin32Api());
}

}  // namespace tav
