// The port component with the Windows back end against the real service
// control manager and a real kernel-mode driver: the test driver LPTIODRV
// (tests/port/driver), which notes every call it gets in a log file. Each
// case puts the service in one of the states the back end handles, opens the
// port, writes, closes, and checks the driver's log and that the service is
// left as it was found.
//
// Under Wine the driver runs in a process of its own (winedevice.exe), so it
// cannot map the BIOS table into the caller: function 26 answers with no
// mapping, and the port falls back to one port at 0x378. On Windows the real
// driver maps the table; that path is covered by the scripted tests only.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/PortIO.h"
#include "port/WindowsBackend.h"

namespace tav::test {
namespace {

constexpr char kLogFile[] = "C:\\windows\\temp\\LPTIODRV.log";

enum class Found { Running, Stopped, NotInstalled };

struct EndToEndCase {
    const char* name;
    Found found;
    // The driver's own view of one open, two writes and a close.
    std::vector<std::string> log;
};

void PrintTo(const EndToEndCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<std::string> kPortSession = {
    "open",          "map 00000408 6",   "write 0378 5a", "write 037a 0c",
    "write 0000 ff", "unmap 00000000 6", "close"};

std::vector<std::string> With(std::vector<std::string> before, std::vector<std::string> after) {
    std::vector<std::string> lines = std::move(before);
    lines.insert(lines.end(), kPortSession.begin(), kPortSession.end());
    lines.insert(lines.end(), after.begin(), after.end());
    return lines;
}

const EndToEndCase kCases[] = {
    // Started by the test before the port opens: the port neither starts nor
    // stops it.
    {"AlreadyRunning", Found::Running, With({"load"}, {})},
    // Registered but stopped: started on opening, stopped on closing.
    {"InstalledAndStopped", Found::Stopped, With({"load"}, {"unload"})},
    // Not registered: installed and started on opening, stopped and removed on
    // closing.
    {"NotInstalled", Found::NotInstalled, With({"load"}, {"unload"})},
};

class WindowsDriverEndToEndTest : public ::testing::TestWithParam<EndToEndCase> {
protected:
    void SetUp() override {
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr)
            << "the service control manager cannot be opened (error " << GetLastError() << ")";
        driverPath_ = WindowsBackend(MakeWin32Api()).Fields().DriverPath;
        ASSERT_FALSE(driverPath_.empty());
        RemoveService();
        ASSERT_EQ(State(), 0u) << "a LPTIODRV service is left from elsewhere";
        ASSERT_TRUE(CopyFileA(TestDriver().c_str(), driverPath_.c_str(), FALSE))
            << "copying " << TestDriver() << " to " << driverPath_ << " failed (error "
            << GetLastError() << ")";
        DeleteFileA(kLogFile);
    }

    void TearDown() override {
        if (manager_ == nullptr) return;
        RemoveService();
        EXPECT_EQ(State(), 0u) << "the service is still registered";
        // The other Windows tests expect no driver file.
        EXPECT_TRUE(DeleteFileA(driverPath_.c_str())) << "error " << GetLastError();
        DeleteFileA(kLogFile);
        CloseServiceHandle(manager_);
    }

    // The test driver, built beside this program.
    static std::string TestDriver() {
        char path[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string folder(path, length);
        folder.erase(folder.find_last_of('\\') + 1);
        return folder + "driver\\LPTIODRV.SYS";
    }

    // 0 when no service is registered, else its current state
    // (SERVICE_STOPPED, SERVICE_RUNNING, ...).
    DWORD State() {
        SC_HANDLE service = OpenServiceA(manager_, WindowsBackend::kDriverName, SERVICE_ALL_ACCESS);
        if (service == nullptr) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
            return 0;
        }
        SERVICE_STATUS status = {};
        EXPECT_TRUE(QueryServiceStatus(service, &status)) << "error " << GetLastError();
        CloseServiceHandle(service);
        return status.dwCurrentState;
    }

    // The service manager carries out a stop while the driver unloads; the
    // state settles within moments. Waits at most ten seconds for it.
    DWORD SettledState() {
        DWORD state = State();
        for (int i = 0;
             i < 200 && (state == SERVICE_STOP_PENDING || state == SERVICE_START_PENDING); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            state = State();
        }
        return state;
    }

    void Register() {
        SC_HANDLE service = CreateServiceA(
            manager_, WindowsBackend::kDriverName, WindowsBackend::kDriverName, SERVICE_ALL_ACCESS,
            SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, driverPath_.c_str(),
            nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr) << "error " << GetLastError();
        CloseServiceHandle(service);
    }

    void Start() {
        SC_HANDLE service = OpenServiceA(manager_, WindowsBackend::kDriverName, SERVICE_ALL_ACCESS);
        ASSERT_NE(service, nullptr) << "error " << GetLastError();
        EXPECT_TRUE(StartServiceA(service, 0, nullptr)) << "error " << GetLastError();
        CloseServiceHandle(service);
        ASSERT_EQ(SettledState(), static_cast<DWORD>(SERVICE_RUNNING));
    }

    void RemoveService() {
        SC_HANDLE service = OpenServiceA(manager_, WindowsBackend::kDriverName, SERVICE_ALL_ACCESS);
        if (service == nullptr) return;
        SERVICE_STATUS status = {};
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        DeleteService(service);
        CloseServiceHandle(service);
        SettledState();
    }

    static std::vector<std::string> DriverLog() {
        std::ifstream file(kLogFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    SC_HANDLE manager_ = nullptr;
    std::string driverPath_;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::ostringstream text;
    for (const std::string& line : lines) text << line << "\n";
    return text.str();
}

TEST_P(WindowsDriverEndToEndTest, OpensWritesAndLeavesTheServiceAsFound) {
    const EndToEndCase& c = GetParam();
    if (c.found != Found::NotInstalled) {
        ASSERT_NO_FATAL_FAILURE(Register());
    }
    if (c.found == Found::Running) {
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    const DWORD before = State();

    {
        TPortIO port(MakePlatformBackend(), [](std::chrono::milliseconds) {});
        ASSERT_TRUE(port.OpenDriver());
        EXPECT_TRUE(port.ActiveHW());
        // No mapping under Wine: the fallback of one port at 0x378.
        EXPECT_EQ(port.LPTCount(), 1);
        EXPECT_EQ(port.LPTBase(), TPortIO::kFallbackBase);
        // While the port is open the driver runs, whatever it was before.
        EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_RUNNING));

        port.WritePort(port.LPTBase(), 0x5A);
        port.WritePort(port.LPTBase() + 2, 0x0C);
        port.WritePort(0, 0xFF);  // any address is sent on
        EXPECT_EQ(port.LPTShadow(0), 0x5A);
        EXPECT_EQ(port.LPTShadow(2), 0x0C);
        port.CloseDriver();
        EXPECT_FALSE(port.ActiveHW());
    }

    EXPECT_EQ(SettledState(), before) << "0: not registered, 1: stopped, 4: running";
    EXPECT_EQ(Joined(DriverLog()), Joined(c.log));
}

INSTANTIATE_TEST_SUITE_P(Services, WindowsDriverEndToEndTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EndToEndCase>& info) {
                             return std::string(info.param.name);
                         });

// A second opening of a port whose driver it started and stopped again finds
// the service as it was before the first, and starts it once more.
TEST_F(WindowsDriverEndToEndTest, OpensAgainAfterClosing) {
    ASSERT_NO_FATAL_FAILURE(Register());
    TPortIO port(MakePlatformBackend(), [](std::chrono::milliseconds) {});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(port.OpenDriver());
        port.WritePort(port.LPTBase(), static_cast<std::uint8_t>(round + 1));
        port.CloseDriver();
        EXPECT_EQ(SettledState(), static_cast<DWORD>(SERVICE_STOPPED));
    }
    const std::vector<std::string> session = {
        "load", "open", "map 00000408 6", "write 0378 0X", "unmap 00000000 6", "close", "unload"};
    std::vector<std::string> expected;
    for (char round : {'1', '2'}) {
        for (std::string line : session) {
            if (line == "write 0378 0X") line.back() = round;
            expected.push_back(line);
        }
    }
    EXPECT_EQ(Joined(DriverLog()), Joined(expected));
}

}  // namespace
}  // namespace tav::test
