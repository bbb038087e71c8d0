// The Windows back end against the real service control manager (run under
// Wine in the cross build). No LPTIODRV driver is present; the tests install
// and remove its service and leave none behind.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "port/PortIO.h"
#include "port/WindowsBackend.h"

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
    RecordProperty("problem", port.Problem());
    EXPECT_NE(port.Problem().find("could not be started"), std::string::npos) << port.Problem();
    // Writes and closing do nothing on the closed port.
    port.WritePort(TPortIO::kFallbackBase, 0xFF);
    port.CloseDriver();
    EXPECT_FALSE(port.ActiveHW());
    // The failed start leaves the service registered, as nothing unloads a
    // failed opening; TearDown removes it.
    EXPECT_TRUE(ServiceExists());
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

}  // namespace
}  // namespace tav::test
