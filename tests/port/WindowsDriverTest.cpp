// The Windows back end against the real service control manager (run under
// Wine in the cross build). No LPTIODRV driver is present; the tests install
// and remove its service and leave none behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include "port/PortIO.h"
#include "port/WindowsBackend.h"
#include "tests/port/FaultText.h"

namespace tav::test {
namespace {

constexpr std::uint32_t kServiceDoesNotExist = 1060;

class WindowsDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = api_->OpenSCManagerA(nullptr, nullptr, WindowsBackend::kManagerAllAccess);
        if (manager_ == nullptr) {
            GTEST_SKIP() << "the service control manager cannot be opened (error "
                         << api_->GetLastError() << "); run elevated";
        }
        RemoveService();
        ASSERT_FALSE(ServiceExists()) << "a LPTIODRV service is left from elsewhere";
    }
    void TearDown() override {
        if (manager_ == nullptr) return;
        RemoveService();
        EXPECT_FALSE(ServiceExists()) << "the test left its service behind";
        api_->CloseServiceHandle(manager_);
    }

    bool ServiceExists() {
        Win32Api::Handle service = api_->OpenServiceA(manager_, WindowsBackend::kDriverName,
                                                      WindowsBackend::kServiceAllAccess);
        if (service == nullptr) {
            EXPECT_EQ(api_->GetLastError(), kServiceDoesNotExist);
            return false;
        }
        api_->CloseServiceHandle(service);
        return true;
    }
    void RemoveService() {
        WindowsBackend backend(MakeWin32Api());
        if (backend.OpenServiceManager()) {
            backend.StopDriver();
            backend.RemoveDriver();
            backend.CloseServiceManager();
        }
    }

    std::unique_ptr<Win32Api> api_ = MakeWin32Api();
    Win32Api::Handle manager_ = nullptr;
};

TEST_F(WindowsDriverTest, WithoutTheDriverOpeningFailsAndThePortStaysClosed) {
    TPortIO port(MakePlatformBackend(), [](std::chrono::milliseconds) {});
    EXPECT_FALSE(port.OpenDriver());
    EXPECT_FALSE(port.ActiveHW());
    EXPECT_EQ(port.LPTBase(), TPortIO::kFallbackBase);
    EXPECT_EQ(port.LPTNumber(), 1);
    EXPECT_EQ(port.LPTCount(), 0);
    RecordProperty("problem", FaultText(port.SelectedUnavailable()));
    // The reason in the system's words, with its number after them.
    const std::string problem = FaultText(port.SelectedUnavailable());
    const std::string lead = "could not be started: ";
    const std::size_t at = problem.find(lead);
    ASSERT_NE(at, std::string::npos) << problem;
    EXPECT_NE(problem.compare(at + lead.size(), 6, "error "), 0) << problem;
    EXPECT_NE(problem.find(" (error "), std::string::npos) << problem;
    // Writes and closing do nothing on the closed port.
    port.WritePort(TPortIO::kFallbackBase, 0xFF);
    port.CloseDriver();
    EXPECT_FALSE(port.ActiveHW());
    // The service the failed opening registered is removed again: nothing
    // else would, as nothing unloads a failed opening.
    EXPECT_FALSE(ServiceExists());
}

TEST_F(WindowsDriverTest, InstallCreatesTheServiceAgainCountsAndRemoveDeletesIt) {
    WindowsBackend backend(MakeWin32Api());
    ASSERT_TRUE(backend.OpenServiceManager());
    EXPECT_TRUE(backend.InstallDriver());
    EXPECT_TRUE(ServiceExists());
    // The service manager answers a second registration with error 1073,
    // which InstallDriver counts as success.
    Win32Api::Handle again = api_->CreateServiceA(
        manager_, WindowsBackend::kDriverName, WindowsBackend::kDriverName,
        WindowsBackend::kServiceAllAccess, WindowsBackend::kKernelDriver,
        WindowsBackend::kDemandStart, WindowsBackend::kErrorNormal,
        backend.Fields().DriverPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(api_->GetLastError(), WindowsBackend::kErrorServiceExists);
    EXPECT_TRUE(backend.InstallDriver());
    EXPECT_TRUE(ServiceExists());
    EXPECT_FALSE(backend.StartDriver()) << "the driver file is not there";
    EXPECT_TRUE(backend.RemoveDriver());
    backend.CloseServiceManager();
    EXPECT_FALSE(ServiceExists());
}

TEST_F(WindowsDriverTest, PathsComeFromTheRealWindowsDirectory) {
    char directory[WindowsBackend::kDriverPathRoom + 1] = {};
    const std::uint32_t length = api_->GetWindowsDirectoryA(directory, sizeof directory);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof directory);

    WindowsBackend backend(MakeWin32Api());
    EXPECT_FALSE(backend.Fields().Win9x);
    EXPECT_EQ(backend.Fields().DriverPath,
              std::string(directory, length) + "\\SYSTEM32\\DRIVERS\\LPTIODRV.SYS");
    EXPECT_EQ(backend.Fields().DeviceName, "\\\\.\\LPTIODRV");
}

// The real lookup behind the driver's table address: only memory that can be
// read is handed out, so a driver's mapping above 4 GB, cut to 32 bits, is
// refused rather than read.
TEST(Win32ErrorMessage, TheSystemsWordsForACodeAndNoneForAnUnknownOne) {
    const auto api = MakeWin32Api();
    const std::string denied = api->ErrorMessage(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(denied.empty());
    EXPECT_EQ(denied.find("5"), std::string::npos) << denied;
    EXPECT_EQ(api->ErrorMessage(0x2000FFFF), "");
}

TEST(Win32LinearAddress, OnlyReadableMemoryIsHandedOut) {
    std::unique_ptr<Win32Api> api = MakeWin32Api();
    // The lowest 64 KB are never mapped in a Windows process.
    EXPECT_EQ(api->LinearAddress(0x00001000, 6), nullptr);
    EXPECT_EQ(api->LinearAddress(0, 6), nullptr);

    // Pages at a low address of their own: one readable, one not.
    void* readable = nullptr;
    void* noAccess = nullptr;
    for (std::uintptr_t at = 0x20000000; at < 0x80000000 && !readable; at += 0x01000000) {
        readable = VirtualAlloc(reinterpret_cast<void*>(at), 0x2000, MEM_RESERVE | MEM_COMMIT,
                                PAGE_READWRITE);
    }
    ASSERT_NE(readable, nullptr) << "no low memory could be had for the test";
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(static_cast<char*>(readable) + 0x1000, 0x1000, PAGE_NOACCESS, &old));
    noAccess = static_cast<char*>(readable) + 0x1000;
    static_cast<std::uint16_t*>(readable)[0] = 0x378;
    const auto low = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(readable));

    const std::uint16_t* table = api->LinearAddress(low, 6);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], 0x378);
    EXPECT_EQ(api->LinearAddress(low + 0x1000, 6), nullptr);
    // Six bytes that run over into the page that cannot be read.
    EXPECT_EQ(api->LinearAddress(low + 0x1000 - 4, 6), nullptr);
    EXPECT_NE(noAccess, nullptr);
    VirtualFree(readable, 0, MEM_RELEASE);
}

}  // namespace
}  // namespace tav::test
