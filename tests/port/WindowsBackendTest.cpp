#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "port/WindowsBackend.h"
#include "tests/port/FakeWin32.h"
#include "tests/port/FaultText.h"

namespace tav::test {
namespace {

using Calls = std::vector<std::string>;

// The calls of the NT family, as the fake logs them.
const std::string kOpenDevice = "CreateFileA(\\\\.\\LPTIODRV,0xC0000000,0,null,3,0x80,null)";
const std::string kOpenManager = "OpenSCManagerA(null,null,0xF003F)";
const std::string kOpenService = "OpenServiceA(manager,LPTIODRV,0xF01FF)";
const std::string kStart = "StartServiceA(service,0,null)";
const std::string kCreate =
    "CreateServiceA(manager,LPTIODRV,LPTIODRV,0xF01FF,1,3,1,"
    "C:\\WINDOWS\\SYSTEM32\\DRIVERS\\LPTIODRV.SYS,null,null,null,null,null)";
const std::string kStop = "ControlService(service,1,status)";
const std::string kDelete = "DeleteService(service)";
const std::string kCloseService = "CloseServiceHandle(service)";
const std::string kCloseNoService = "CloseServiceHandle(null)";
const std::string kCloseManager = "CloseServiceHandle(manager)";
const std::string kCloseDevice = "CloseHandle(device)";
const std::string kOpenVxd = "CreateFileA(\\\\.\\LPTIODRV.VXD,0x0,0,null,0,0x4000000,null)";

constexpr std::uint32_t kWin9xVersion = 0xC0000A04;

class WindowsBackendTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeWindows> os = std::make_shared<FakeWindows>();
    std::unique_ptr<TPortIO> port;

    TPortIO& Port() {
        if (!port) {
            port = std::make_unique<TPortIO>(
                std::make_unique<WindowsBackend>(std::make_unique<FakeWin32>(os)),
                [](std::chrono::milliseconds) {});
        }
        return *port;
    }
    const WindowsBackend::DriverFields& Fields() {
        return static_cast<WindowsBackend&>(Port().Backend()).Fields();
    }
    // The service and device calls since `first`, without the driver calls.
    Calls ServiceCallsSince(std::size_t first) const {
        Calls calls;
        for (const std::string& call : os->CallsSince(first)) {
            if (call.rfind("DeviceIoControl", 0) != 0) calls.push_back(call);
        }
        return calls;
    }
};

// ---- one open and close, by the driver's state beforehand ----

struct DriverStateCase {
    const char* name;
    bool installed;
    bool running;
    std::uint32_t startError;
    int deviceFailures;
    bool opens;
    bool wasRunning;
    bool wasInstalled;
    Calls load;
    Calls unload;  // only when it opens
    bool installedAfter;
    bool runningAfter;
    friend void PrintTo(const DriverStateCase& c, std::ostream* os) { *os << c.name; }
};

class DriverStateTest : public WindowsBackendTest,
                        public ::testing::WithParamInterface<DriverStateCase> {};

TEST_P(DriverStateTest, OpenAndCloseLeaveTheMachineAsTheyFoundIt) {
    const DriverStateCase& c = GetParam();
    os->installed = c.installed;
    os->running = c.running;
    os->startError = c.startError;
    os->deviceFailures = c.deviceFailures;
    Port();

    const std::size_t beforeLoad = os->calls.size();
    EXPECT_EQ(Port().OpenDriver(), c.opens);
    EXPECT_EQ(ServiceCallsSince(beforeLoad), c.load);
    EXPECT_EQ(Fields().WasRunning, c.wasRunning);
    EXPECT_EQ(Fields().WasInstalled, c.wasInstalled);
    EXPECT_EQ(Fields().ServiceManager, nullptr);

    const std::size_t beforeUnload = os->calls.size();
    Port().CloseDriver();
    EXPECT_EQ(ServiceCallsSince(beforeUnload), c.opens ? c.unload : Calls{});
    EXPECT_EQ(os->installed, c.installedAfter);
    EXPECT_EQ(os->running, c.runningAfter);
    EXPECT_TRUE(os->openHandles.empty()) << os->openHandles.size() << " handles left open";
}

INSTANTIATE_TEST_SUITE_P(
    States, DriverStateTest,
    ::testing::Values(
        DriverStateCase{"Running", true, true, 0, 0, true, true, true, Calls{kOpenDevice},
                        Calls{kCloseDevice, kOpenManager, kCloseManager}, true, true},
        DriverStateCase{
            "InstalledStopped", true, false, 0, 0, true, false, true,
            Calls{kOpenDevice, kOpenManager, kOpenService, kStart, kCloseService, kOpenDevice,
                  kCloseManager},
            Calls{kCloseDevice, kOpenManager, kOpenService, kStop, kCloseService, kCloseManager},
            true, false},
        DriverStateCase{"NotInstalled", false, false, 0, 0, true, false, false,
                        Calls{kOpenDevice, kOpenManager, kOpenService, kCreate, kCloseService,
                              kOpenService, kStart, kCloseService, kOpenDevice, kCloseManager},
                        Calls{kCloseDevice, kOpenManager, kOpenService, kStop, kCloseService,
                              kOpenService, kDelete, kCloseService, kCloseManager},
                        false, false},
        // The service exists (1073 counts as installed) but its driver fails to
        // start; it stays registered, as nothing unloads a failed opening.
        DriverStateCase{
            "InstalledWillNotStart", true, false, 1058, 0, false, false, false,
            Calls{kOpenDevice, kOpenManager, kOpenService, kStart, kCloseService, kCreate,
                  kCloseNoService, kOpenService, kStart, kCloseService, kCloseManager},
            Calls{}, true, false},
        // What Wine does with no driver file: the service is created, the start
        // fails (error 1114), the device never opens. The service it
        // registered is removed again at once: nothing closes a failed opening.
        DriverStateCase{
            "NotInstalledWillNotStart", false, false, 1114, 0, false, false, false,
            Calls{kOpenDevice, kOpenManager, kOpenService, kCreate, kCloseService, kOpenService,
                  kStart, kCloseService, kOpenService, kDelete, kCloseService, kCloseManager},
            Calls{}, false, false},
        // Registered and started by this opening, but its device does not
        // open: stopped and removed again.
        DriverStateCase{"NotInstalledStartedWithoutDevice", false, false, 0, 1, false, false, false,
                        Calls{kOpenDevice, kOpenManager, kOpenService, kCreate, kCloseService,
                              kOpenService, kStart, kCloseService, kOpenDevice, kOpenService, kStop,
                              kCloseService, kOpenService, kDelete, kCloseService, kCloseManager},
                        Calls{}, false, false},
        // Running, but its device was not there at the first try: the start
        // answers 1056 (already running), which counts as started.
        DriverStateCase{
            "AlreadyRunningWhenStarted", true, true, 0, 1, true, false, true,
            Calls{kOpenDevice, kOpenManager, kOpenService, kStart, kCloseService, kOpenDevice,
                  kCloseManager},
            Calls{kCloseDevice, kOpenManager, kOpenService, kStop, kCloseService, kCloseManager},
            true, false},
        // Started, but the device still does not open: stopped again, and
        // left installed, as it was found.
        DriverStateCase{"StartedWithoutDevice", true, false, 0, 1, false, false, true,
                        Calls{kOpenDevice, kOpenManager, kOpenService, kStart, kCloseService,
                              kOpenDevice, kOpenService, kStop, kCloseService, kCloseManager},
                        Calls{}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct StartFailureCase {
    std::uint32_t code;
    const char* reason;  // as the user reads it
};

class StartFailureTest : public WindowsBackendTest,
                         public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, AnyStartFailureLeavesThePortClosedAndSaysWhyInWords) {
    os->startError = GetParam().code;
    EXPECT_FALSE(Port().OpenDriver());
    EXPECT_FALSE(Port().ActiveHW());
    EXPECT_EQ(Fields().DeviceHandle, Win32Api::InvalidHandle());
    EXPECT_EQ(FaultText(Port().SelectedUnavailable()),
              std::string("The driver LPTIODRV could not be started: ") + GetParam().reason +
                  "; see drivers.txt.");
    EXPECT_TRUE(os->openHandles.empty());
}

// File not found, bad image, disabled, DLL init failed (Wine), driver blocked.
// The system's words where it has them (their line break and full stop
// dropped inside the sentence), the bare number where it has none.
INSTANTIATE_TEST_SUITE_P(
    Codes, StartFailureTest,
    ::testing::Values(
        StartFailureCase{2, "The system cannot find the file specified (error 2)"},
        StartFailureCase{577, "error 577"}, StartFailureCase{1058, "error 1058"},
        StartFailureCase{1114,
                         "A dynamic link library (DLL) initialization routine failed (error 1114)"},
        StartFailureCase{1275, "error 1275"}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

TEST_F(WindowsBackendTest, RefusedServiceManagerTriesNoInstallOrStart) {
    os->managerOpens = false;
    Port();
    const std::size_t first = os->calls.size();
    EXPECT_FALSE(Port().OpenDriver());
    EXPECT_EQ(ServiceCallsSince(first), (Calls{kOpenDevice, kOpenManager}));
    EXPECT_EQ(FaultText(Port().SelectedUnavailable()),
              "The service control manager could not be opened: Access is denied (error 5).");
    EXPECT_FALSE(os->installed);
}

TEST_F(WindowsBackendTest, RefusedInstallIsReportedWithItsOwnError) {
    os->createError = 5;
    EXPECT_FALSE(Port().OpenDriver());
    EXPECT_EQ(FaultText(Port().SelectedUnavailable()),
              "The driver LPTIODRV could not be installed: Access is denied (error 5); see "
              "drivers.txt.");
    EXPECT_TRUE(os->openHandles.empty());
}

TEST_F(WindowsBackendTest, InstallCountsAnExistingServiceAsSuccess) {
    WindowsBackend backend(std::make_unique<FakeWin32>(os));
    ASSERT_TRUE(backend.OpenServiceManager());
    EXPECT_TRUE(backend.InstallDriver());
    EXPECT_TRUE(os->installed);
    // Error 1073; the close of the null handle that follows sets another
    // error, so the code must have been taken before it.
    EXPECT_TRUE(backend.InstallDriver());
    os->createError = 1072;  // marked for deletion: a real failure
    EXPECT_FALSE(backend.InstallDriver());
    EXPECT_TRUE(backend.RemoveDriver());
    EXPECT_FALSE(os->installed);
    EXPECT_FALSE(backend.RemoveDriver());  // nothing left to open
    EXPECT_FALSE(backend.StopDriver());
    backend.CloseServiceManager();
    EXPECT_TRUE(os->openHandles.empty());
}

TEST_F(WindowsBackendTest, StartCountsAlreadyRunningAsSuccessAndStopReportsTheControl) {
    os->installed = true;
    WindowsBackend backend(std::make_unique<FakeWin32>(os));
    ASSERT_TRUE(backend.OpenServiceManager());
    EXPECT_TRUE(backend.StartDriver());
    EXPECT_TRUE(backend.StartDriver());  // error 1056
    EXPECT_TRUE(backend.StopDriver());
    EXPECT_FALSE(backend.StopDriver());  // not running: the control fails
    backend.CloseServiceManager();
}

// ---- the 95 family ----

TEST_F(WindowsBackendTest, Win9xLoadsTheVxdByOpeningItAndUnloadsByClosing) {
    os->version = kWin9xVersion;
    Port();
    EXPECT_TRUE(Fields().Win9x);
    const std::size_t beforeLoad = os->calls.size();
    ASSERT_TRUE(Port().OpenDriver());
    EXPECT_EQ(ServiceCallsSince(beforeLoad), Calls{kOpenVxd});
    EXPECT_TRUE(Fields().WasInstalled);
    EXPECT_TRUE(Fields().WasRunning);
    const std::size_t beforeUnload = os->calls.size();
    Port().CloseDriver();
    EXPECT_EQ(ServiceCallsSince(beforeUnload), Calls{kCloseDevice});
    EXPECT_TRUE(os->openHandles.empty());
}

TEST_F(WindowsBackendTest, Win9xWithoutTheVxdStaysClosedWithoutTheServiceManager) {
    os->version = kWin9xVersion;
    os->vxdPresent = false;
    Port();
    const std::size_t first = os->calls.size();
    EXPECT_FALSE(Port().OpenDriver());
    EXPECT_EQ(ServiceCallsSince(first), Calls{kOpenVxd});
    EXPECT_EQ(FaultText(Port().SelectedUnavailable()),
              "The driver \\\\.\\LPTIODRV.VXD could not be loaded: The system cannot find the "
              "file specified (error 2).");
}

// ---- paths ----

struct PathCase {
    const char* name;
    std::uint32_t version;
    std::string windowsDirectory;
    std::string driverPath;
    std::string deviceName;
    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class PathTest : public WindowsBackendTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathTest, PathsAreBuiltFromTheWindowsDirectoryOrTheDeviceNamespace) {
    const PathCase& c = GetParam();
    os->version = c.version;
    os->windowsDirectory = c.windowsDirectory;
    EXPECT_EQ(Fields().DriverName, "LPTIODRV");
    EXPECT_EQ(Fields().DriverPath, c.driverPath);
    EXPECT_EQ(Fields().DeviceName, c.deviceName);
    EXPECT_LE(Fields().DriverPath.size(), WindowsBackend::kDriverPathRoom);
    // Nothing is loaded or opened when the paths are built.
    for (const std::string& call : os->calls) {
        EXPECT_TRUE(call == "GetVersion" || call.rfind("GetWindowsDirectoryA", 0) == 0) << call;
    }
}

const std::string k98 = "C:\\" + std::string(95, 'W');  // 98 characters
const std::string kDriverFile = "\\SYSTEM32\\DRIVERS\\LPTIODRV.SYS";

INSTANTIATE_TEST_SUITE_P(
    Paths, PathTest,
    ::testing::Values(
        PathCase{"Windows", 0x0A280105, "C:\\WINDOWS", "C:\\WINDOWS" + kDriverFile,
                 "\\\\.\\LPTIODRV"},
        PathCase{"RootWithSeparator", 0x0A280105, "C:\\", "C:\\" + kDriverFile, "\\\\.\\LPTIODRV"},
        PathCase{"LongestThatFits", 0x0A280105, k98, k98 + kDriverFile, "\\\\.\\LPTIODRV"},
        PathCase{"OneTooLong", 0x0A280105, k98 + "W", "", "\\\\.\\LPTIODRV"},
        PathCase{"FarTooLong", 0x0A280105, std::string(300, 'W'), "", "\\\\.\\LPTIODRV"},
        PathCase{"Win9x", kWin9xVersion, "C:\\WINDOWS", "\\\\.\\LPTIODRV.VXD", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsBackendTest, TheWindowsDirectoryIsAskedForWithRoomForTheWholePath) {
    Port();
    EXPECT_EQ(os->calls, (Calls{"GetVersion", "GetWindowsDirectoryA(129)"}));
    EXPECT_EQ(Fields().DeviceName.size(), 12u);
}

TEST_F(WindowsBackendTest, APathThatDidNotFitIsNeverRegistered) {
    os->windowsDirectory = std::string(99, 'W');
    EXPECT_FALSE(Port().OpenDriver());
    for (const std::string& call : os->calls)
        EXPECT_EQ(call.rfind("CreateServiceA", 0), std::string::npos);
    EXPECT_FALSE(os->installed);
    EXPECT_EQ(FaultText(Port().SelectedUnavailable()),
              "The driver LPTIODRV could not be installed: the Windows directory is too long for "
              "its path; see drivers.txt.");
    // A driver that already runs is reached all the same.
    os->installed = os->running = true;
    EXPECT_TRUE(Port().OpenDriver());
}

// ---- control codes and the driver call ----

struct CodeCase {
    std::uint32_t function;
    bool win9x;
    std::uint32_t code;
    friend void PrintTo(const CodeCase& c, std::ostream* os) {
        *os << "function " << c.function << (c.win9x ? " (95 family)" : " (NT family)");
    }
};

class ControlCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ControlCodeTest, FunctionGivesItsControlCode) {
    EXPECT_EQ(WindowsBackend::ControlCode(GetParam().function, GetParam().win9x), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Codes, ControlCodeTest,
                         ::testing::Values(CodeCase{12, false, 0x80002030},
                                           CodeCase{26, false, 0x80002068},
                                           CodeCase{27, false, 0x8000206C}, CodeCase{12, true, 12},
                                           CodeCase{26, true, 26}, CodeCase{27, true, 27}));

struct DriverCallCase {
    const char* name;
    std::uint32_t version;
    Calls calls;  // 26 on opening, 12 for one write, 27 on closing
    friend void PrintTo(const DriverCallCase& c, std::ostream* os) { *os << c.name; }
};

class DriverCallTest : public WindowsBackendTest,
                       public ::testing::WithParamInterface<DriverCallCase> {};

TEST_P(DriverCallTest, EachCallSendsTheRecordAsInAndOutWithItsCode) {
    os->version = GetParam().version;
    os->installed = os->running = true;
    ASSERT_TRUE(Port().OpenDriver());
    Port().WritePort(0x378, 1);
    Port().CloseDriver();
    Calls driverCalls;
    for (const std::string& call : os->calls) {
        if (call.rfind("DeviceIoControl", 0) == 0) driverCalls.push_back(call);
    }
    EXPECT_EQ(driverCalls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Families, DriverCallTest,
    ::testing::Values(DriverCallCase{"NT",
                                     0x0A280105,
                                     {"DeviceIoControl(device,0x80002068,same,48,48,count,null)",
                                      "DeviceIoControl(device,0x80002030,same,48,48,count,null)",
                                      "DeviceIoControl(device,0x8000206C,same,48,48,count,null)"}},
                      DriverCallCase{"Win9x",
                                     kWin9xVersion,
                                     {"DeviceIoControl(device,0x1A,same,48,48,count,null)",
                                      "DeviceIoControl(device,0xC,same,48,48,count,null)",
                                      "DeviceIoControl(device,0x1B,same,48,48,count,null)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsBackendTest, TheDriversMappingIsReadAndHandedBackOnClose) {
    os->installed = os->running = true;
    os->mappings[0x00123456] = {0x3BC, 0x378, 0};
    ASSERT_TRUE(Port().OpenDriver());
    EXPECT_EQ(Port().LPTCount(), 2);
    EXPECT_EQ(Port().LPTBase(), 0x3BC);
    Port().SetLPTNumber(2);
    EXPECT_EQ(Port().LPTBase(), 0x378);
    Port().CloseDriver();
    EXPECT_EQ(Port().Request().MappedPointer, 0x00123456u);
    EXPECT_EQ(Port().Request().MapLength, 6u);
}

TEST_F(WindowsBackendTest, NoMappingFromTheDriverFallsBackToOnePortAt888) {
    os->installed = os->running = true;
    ASSERT_TRUE(Port().OpenDriver());
    EXPECT_EQ(Port().LPTCount(), 1);
    EXPECT_EQ(Port().LPTBase(), 888);
    Port().CloseDriver();
    EXPECT_EQ(Port().Request().MappedPointer, 0u);
}

TEST_F(WindowsBackendTest, AnUnreadableMappingFallsBackToOnePortAt888AndSaysWhy) {
    // A 64-bit process sees a driver's mapping above 4 GB cut to 32 bits: an
    // address that cannot be read must not be read.
    os->installed = os->running = true;
    os->mappings[0x00123456] = {0x3BC, 0x378, 0};
    os->unreadable.insert(0x00123456);
    ASSERT_TRUE(Port().OpenDriver());
    EXPECT_EQ(os->tableBytesAsked, 6u);
    EXPECT_EQ(Port().LPTCount(), 1);
    EXPECT_EQ(Port().LPTBase(), 888);
    ASSERT_TRUE(Port().TableFault());
    EXPECT_EQ(Port().TableFault()->kind, PortFaultKind::TableUnreadable);
    EXPECT_EQ(Port().TableFault()->text,
              "The driver put the table of parallel ports at 0x00123456, which this program "
              "cannot read; LPT 1 at 378h is assumed.");
    EXPECT_EQ(Port().SelectedUnavailable(), std::nullopt);
    Port().CloseDriver();
    EXPECT_EQ(Port().Request().MappedPointer, 0u);
    EXPECT_EQ(Port().TableFault(), std::nullopt);
}

TEST_F(WindowsBackendTest, AWriteTheDriverRefusesIsReportedUntilOneGetsThrough) {
    os->installed = os->running = true;
    ASSERT_TRUE(Port().OpenDriver());
    EXPECT_EQ(Port().TableFault(), std::nullopt);
    os->writesFail = true;
    Port().WritePort(0x378, 0x81);
    ASSERT_TRUE(Port().WriteFault());
    EXPECT_EQ(Port().WriteFault()->kind, PortFaultKind::WriteFailed);
    EXPECT_EQ(Port().WriteFault()->text,
              "Writing 0x81 to port 0x378 failed: A device attached to the system is not "
              "functioning (error 31).");
    os->writesFail = false;
    Port().WritePort(0x378, 0x82);
    EXPECT_EQ(Port().WriteFault(), std::nullopt);
}

}  // namespace
}  // namespace tav::test
