#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "port/LinuxBackend.h"
#include "tests/port/FaultText.h"

namespace tav::test {
namespace {

using Control = PpdevSystem::Control;
using Calls = std::vector<std::string>;

// Plays the kernel: which devices exist and open, what their base-addr files
// say, which ioctls fail, and what other drivers and programs do with the
// ports. As the real one, a shared claim waits while another program holds
// the port, and an exclusive one is refused while another driver is
// registered on it. Records every call by device path.
struct Kernel {
    std::mutex mutex;
    std::condition_variable changed;

    std::set<int> present;                            // ports whose device exists
    std::map<std::string, int> openErrors;            // path -> -errno
    std::map<std::string, std::string> files;         // path -> text; absent: unreadable
    std::map<std::pair<int, Control>, int> failures;  // (port, control) -> -errno
    std::set<int> otherRegistered;                    // another driver is registered (lp)
    std::set<int> heldByOther;      // another program holds the claim: a claim waits
    std::set<int> heldExclusively;  // another program registered exclusively

    Calls calls;
    std::map<int, int> portOf;  // fd -> port
    std::set<int> openFds;
    std::set<int> claimedFds;
    std::set<int> exclusiveFds;
    int nextFd = 10;
    int waiting = 0;  // claims waiting for the port

    void Port(int n, std::optional<std::string> baseAddr) {
        present.insert(n);
        if (baseAddr) files[LinuxBackend::BaseAddressPath(n)] = *baseAddr;
    }
    // The other program lets go of every port it holds.
    void FreeAll() {
        std::lock_guard lock(mutex);
        heldByOther.clear();
        changed.notify_all();
    }
    template <typename Predicate>
    void WaitUntil(Predicate predicate) {
        std::unique_lock lock(mutex);
        changed.wait(lock, predicate);
    }
    std::size_t OpenCount() {
        std::lock_guard lock(mutex);
        return openFds.size();
    }
    // The ports this program holds claimed.
    std::set<int> ClaimedPorts() {
        std::lock_guard lock(mutex);
        std::set<int> ports;
        for (const int fd : claimedFds) ports.insert(portOf[fd]);
        return ports;
    }
    Calls CallsSince(std::size_t first) {
        std::lock_guard lock(mutex);
        return {calls.begin() + static_cast<std::ptrdiff_t>(first), calls.end()};
    }
    std::size_t CallCount() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

class FakePpdev final : public PpdevSystem {
public:
    explicit FakePpdev(std::shared_ptr<Kernel> kernel) : k_(std::move(kernel)) {}

    int Open(const std::string& path) override {
        std::lock_guard lock(k_->mutex);
        k_->calls.push_back("open " + path);
        if (const auto it = k_->openErrors.find(path); it != k_->openErrors.end()) {
            return it->second;
        }
        for (const int n : k_->present) {
            if (LinuxBackend::DevicePath(n) != path) continue;
            const int fd = k_->nextFd++;
            k_->portOf[fd] = n;
            k_->openFds.insert(fd);
            return fd;
        }
        return -ENOENT;
    }
    int Ioctl(int fd, Control control, std::uint8_t value) override {
        static const char* const kNames[] = {"claim", "release", "data", "control", "excl"};
        std::unique_lock lock(k_->mutex);
        const int n = k_->portOf.at(fd);
        std::string call =
            std::string(kNames[static_cast<int>(control)]) + " " + LinuxBackend::DevicePath(n);
        if (control == Control::WriteData || control == Control::WriteControl) {
            call += "=" + std::to_string(value);
        }
        k_->calls.push_back(call);
        if (const auto it = k_->failures.find({n, control}); it != k_->failures.end()) {
            return it->second;
        }
        switch (control) {
            case Control::Exclusive:
                k_->exclusiveFds.insert(fd);
                return 0;
            case Control::Claim:
                if (k_->exclusiveFds.count(fd) != 0) {
                    // Registering exclusively fails while anyone else is registered.
                    if (k_->otherRegistered.count(n) || k_->heldByOther.count(n) ||
                        k_->heldExclusively.count(n)) {
                        return -ENXIO;
                    }
                } else if (k_->heldExclusively.count(n) != 0) {
                    return -ENXIO;
                }
                ++k_->waiting;
                k_->changed.notify_all();  // for a test that waits for a waiting claim
                k_->changed.wait(lock, [&] { return k_->heldByOther.count(n) == 0; });
                --k_->waiting;
                k_->claimedFds.insert(fd);
                k_->changed.notify_all();
                return 0;
            case Control::Release:
                k_->claimedFds.erase(fd);
                return 0;
            default:
                return 0;
        }
    }
    void Close(int fd) override {
        std::lock_guard lock(k_->mutex);
        k_->calls.push_back("close " + LinuxBackend::DevicePath(k_->portOf.at(fd)));
        k_->openFds.erase(fd);
        k_->claimedFds.erase(fd);  // closing lets go of the port, as the kernel does
        k_->changed.notify_all();
    }
    std::optional<std::string> ReadFile(const std::string& path) override {
        std::lock_guard lock(k_->mutex);
        const auto it = k_->files.find(path);
        if (it == k_->files.end()) return std::nullopt;
        return it->second;
    }

private:
    std::shared_ptr<Kernel> k_;
};

class LinuxBackendTest : public ::testing::Test {
protected:
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::unique_ptr<TPortIO> port;
    // Claims of free ports come back long before this grace is over, however
    // busy the machine; the tests of a port that another program holds wait
    // no grace at all, and watch the kernel instead.
    std::chrono::milliseconds claimGrace = std::chrono::minutes(1);

    TPortIO& Port() {
        if (!port) {
            port = std::make_unique<TPortIO>(
                std::make_unique<LinuxBackend>(std::make_unique<FakePpdev>(kernel), claimGrace),
                [](std::chrono::milliseconds) {});
        }
        return *port;
    }
    // Polls until `predicate` holds; a claim that came back is taken up at a
    // look at the port, which the predicate makes.
    template <typename Predicate>
    static bool Eventually(Predicate predicate) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool PortTaken() {
        return Eventually([&] { return !Port().SelectedUnavailable(); });
    }
    std::size_t CallsOf(const std::string& call) {
        std::lock_guard lock(kernel->mutex);
        return static_cast<std::size_t>(
            std::count(kernel->calls.begin(), kernel->calls.end(), call));
    }
    LinuxBackend& Backend() { return static_cast<LinuxBackend&>(Port().Backend()); }
    void TearDown() override {
        port.reset();
        // Claims given up on end when the other program lets go; they then
        // let go too and close their descriptors.
        kernel->FreeAll();
        kernel->WaitUntil([&] { return kernel->waiting == 0 && kernel->openFds.empty(); });
        EXPECT_TRUE(kernel->claimedFds.empty());
    }
};

// ---- what opening finds, one row per machine ----

const char kGroupHint[] =
    " Add the user to the group lp (sudo usermod -aG lp $USER) and log in again.";
const char kModules[] = " (load the kernel modules parport_pc and ppdev).";

std::string Missing(int n) {
    return "LPT " + std::to_string(n + 1) + ": /dev/parport" + std::to_string(n) +
           " does not exist" + kModules;
}

struct MachineCase {
    const char* name;
    // per port: its base-addr text (nothing: unreadable)
    std::map<int, std::optional<std::string>> ports;
    std::map<std::string, int> openErrors;  // path -> -errno
    std::map<int, int> claimFailures;       // port -> -errno
    bool opens;
    std::string loadProblem;  // why it did not open
    std::uint8_t count;
    std::array<std::uint16_t, 3> table;
    // After opening, with LPT 1 selected: why each LPT cannot be used.
    std::array<std::string, 3> reasons;
    friend void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }
};

class MachineTest : public LinuxBackendTest, public ::testing::WithParamInterface<MachineCase> {};

TEST_P(MachineTest, OpenFindsThePortsAndSaysWhyEachCannotBeUsed) {
    const MachineCase& c = GetParam();
    for (const auto& [n, base] : c.ports) kernel->Port(n, base);
    kernel->openErrors = c.openErrors;
    for (const auto& [n, error] : c.claimFailures) kernel->failures[{n, Control::Claim}] = error;

    EXPECT_EQ(Port().OpenDriver(), c.opens);
    EXPECT_EQ(Port().ActiveHW(), c.opens);
    if (!c.opens) {
        ASSERT_TRUE(Port().SelectedUnavailable());
        EXPECT_EQ(Port().SelectedUnavailable()->text, c.loadProblem);
        // Nothing may stay open after a failed load.
        EXPECT_EQ(kernel->OpenCount(), 0u);
        return;
    }
    EXPECT_EQ(Port().LPTCount(), c.count);
    EXPECT_EQ(Port().LPTBase(), c.table[0]);
    for (std::uint8_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(FaultText(Port().Unavailable(n)), c.reasons[n - 1]) << "LPT " << int{n};
    }
    // LPT n is /dev/parport(n-1); as with any table, only the first
    // LPTCount numbers can be selected.
    for (std::uint8_t n = 3; n >= 1; --n) {
        const std::uint16_t before = Port().LPTBase();
        Port().SetLPTNumber(n);
        EXPECT_EQ(Port().LPTBase(), n <= c.count ? c.table[n - 1] : before) << "LPT " << int{n};
    }
    port.reset();
    EXPECT_EQ(kernel->OpenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, MachineTest,
    ::testing::Values(
        MachineCase{"NoPorts",
                    {},
                    {},
                    {},
                    false,
                    "No parallel port found: /dev/parport0 to /dev/parport2 do not exist "
                    "(load the kernel modules parport_pc and ppdev).",
                    0,
                    {},
                    {}},
        MachineCase{"PermissionDenied",
                    {{0, "888\t1912\n"}},
                    {{"/dev/parport0", -EACCES}},
                    {},
                    false,
                    std::string("Permission denied on /dev/parport0.") + kGroupHint,
                    0,
                    {},
                    {}},
        MachineCase{"TwoPorts",
                    {{0, "888\t1912\n"}, {1, "632\t1656\n"}},
                    {},
                    {},
                    true,
                    "",
                    2,
                    {0x378, 0x278, 0},
                    {"", "", Missing(2)}},
        // LPT 1 keeps its number and its empty table word, and says why it
        // cannot be used: writes to it would go nowhere.
        MachineCase{"SecondPortOnly",
                    {{1, "956\n"}},
                    {},
                    {},
                    true,
                    "",
                    1,
                    {0, 0x3BC, 0},
                    {Missing(0), "", Missing(2)}},
        MachineCase{
            "OneDeniedOneOpen",
            {{0, "888\t1912\n"}, {1, "632\t1656\n"}},
            {{"/dev/parport1", -EACCES}},
            {},
            true,
            "",
            1,
            {0x378, 0, 0},
            {"", std::string("Permission denied on /dev/parport1.") + kGroupHint, Missing(2)}},
        MachineCase{"ClaimRefused",
                    {{0, "888\t1912\n"}},
                    {},
                    {{0, -EBUSY}},
                    true,
                    "",
                    1,
                    {0x378, 0, 0},
                    {"Device or resource busy claiming /dev/parport0.", Missing(1), Missing(2)}},
        MachineCase{"UsbAdaptersGetMadeUpBases",
                    {{0, std::nullopt}, {1, "0\n"}, {2, "888\n"}},
                    {},
                    {},
                    true,
                    "",
                    3,
                    {0xFF00, 0xFF04, 0x378},
                    {"", "", ""}},
        MachineCase{"MadeUpBaseAvoidsARealOne",
                    {{0, "65282\n"}, {1, "garbage"}},
                    {},
                    {},
                    true,
                    "",
                    2,
                    {0xFF02, 0xFF08, 0},
                    {"", "", Missing(2)}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- claims ----

class TwoPortsTest : public LinuxBackendTest {
protected:
    TwoPortsTest() {
        kernel->Port(0, "888\t1912\n");
        kernel->Port(1, "632\t1656\n");
    }
};

TEST_F(TwoPortsTest, OnlyTheSelectedPortIsClaimedExclusivelyAndTheClaimMovesWithTheSelection) {
    ASSERT_TRUE(Port().OpenDriver());
    // Looking claims nothing, not even LPT 1, the one selected on opening...
    EXPECT_EQ(kernel->CallsSince(0),
              (Calls{"open /dev/parport0", "close /dev/parport0", "open /dev/parport1",
                     "close /dev/parport1", "open /dev/parport2"}));
    EXPECT_EQ(kernel->ClaimedPorts(), std::set<int>{});
    // ...until that selection is first used.
    std::size_t first = kernel->CallCount();
    EXPECT_EQ(Port().SelectedUnavailable(), std::nullopt);
    EXPECT_EQ(kernel->CallsSince(first),
              (Calls{"open /dev/parport0", "excl /dev/parport0", "claim /dev/parport0"}));
    EXPECT_EQ(kernel->ClaimedPorts(), std::set<int>{0});

    first = kernel->CallCount();
    Port().SetLPTNumber(2);
    EXPECT_EQ(kernel->CallsSince(first),
              (Calls{"release /dev/parport0", "close /dev/parport0", "open /dev/parport1",
                     "excl /dev/parport1", "claim /dev/parport1"}));
    EXPECT_EQ(kernel->ClaimedPorts(), std::set<int>{1});

    // The same LPT again keeps its claim.
    first = kernel->CallCount();
    Port().SetLPTNumber(2);
    EXPECT_EQ(kernel->CallsSince(first), Calls{});

    first = kernel->CallCount();
    Port().CloseDriver();
    EXPECT_EQ(kernel->CallsSince(first), (Calls{"release /dev/parport1", "close /dev/parport1"}));
    EXPECT_EQ(kernel->OpenCount(), 0u);
}

TEST_F(TwoPortsTest, AStartUpThatSelectsAnotherPortNeverClaimsLptOne) {
    // LPT 1 held by a printer must not hold up a start-up whose settings
    // name LPT 2.
    kernel->heldByOther.insert(0);
    ASSERT_TRUE(Port().OpenDriver());
    Port().SetLPTNumber(2);
    EXPECT_EQ(Port().SelectedUnavailable(), std::nullopt);
    Port().WritePort(0x278, 3);
    // Looking at the ports, then LPT 2 alone.
    EXPECT_EQ(kernel->CallsSince(0),
              (Calls{"open /dev/parport0", "close /dev/parport0", "open /dev/parport1",
                     "close /dev/parport1", "open /dev/parport2", "open /dev/parport1",
                     "excl /dev/parport1", "claim /dev/parport1", "data /dev/parport1=3"}));
    EXPECT_EQ(kernel->ClaimedPorts(), std::set<int>{1});
}

TEST_F(TwoPortsTest, AWriteIsAUseOfTheSelectionMadeOnOpening) {
    ASSERT_TRUE(Port().OpenDriver());
    const std::size_t first = kernel->CallCount();
    Port().WritePort(0x378, 5);
    EXPECT_EQ(kernel->CallsSince(first), (Calls{"open /dev/parport0", "excl /dev/parport0",
                                                "claim /dev/parport0", "data /dev/parport0=5"}));
    EXPECT_EQ(Port().WriteFault(), std::nullopt);
}

TEST_F(TwoPortsTest, WithAnotherDriverRegisteredThePortIsShared) {
    kernel->otherRegistered.insert(0);  // lp, as loaded at boot on many desktops
    ASSERT_TRUE(Port().OpenDriver());
    EXPECT_EQ(Port().SelectedUnavailable(), std::nullopt);
    EXPECT_EQ(kernel->CallsSince(5),
              (Calls{"open /dev/parport0", "excl /dev/parport0", "claim /dev/parport0",
                     "close /dev/parport0", "open /dev/parport0", "claim /dev/parport0"}));
    EXPECT_EQ(kernel->ClaimedPorts(), std::set<int>{0});
    EXPECT_EQ(Port().SelectedUnavailable(), std::nullopt);
    Port().WritePort(0x378, 7);
    EXPECT_EQ(Port().WriteFault(), std::nullopt);
    EXPECT_EQ(kernel->CallsSince(kernel->CallCount() - 1), Calls{"data /dev/parport0=7"});
}

TEST_F(TwoPortsTest, APortHeldByAnotherProgramIsWaitedForOnceInTheBackground) {
    // The other program does not let go until the test says so: the kernel's
    // claim waits, and the caller must not.
    claimGrace = std::chrono::milliseconds(0);
    kernel->heldByOther.insert(0);
    ASSERT_TRUE(Port().OpenDriver());
    ASSERT_TRUE(Port().SelectedUnavailable());
    EXPECT_EQ(Port().SelectedUnavailable()->kind, PortFaultKind::Waiting);
    EXPECT_EQ(Port().SelectedUnavailable()->text,
              "Waiting for LPT 1: /dev/parport0 is in use by another program; it is taken as "
              "soon as it is free.");
    kernel->WaitUntil([&] { return kernel->waiting == 1; });
    EXPECT_EQ(kernel->ClaimedPorts(), std::set<int>{});

    // Nothing reaches the port meanwhile, and the write says so.
    std::size_t first = kernel->CallCount();
    Port().WritePort(0x378, 1);
    EXPECT_EQ(kernel->CallsSince(first), Calls{});
    ASSERT_TRUE(Port().WriteFault());
    EXPECT_EQ(Port().WriteFault()->kind, PortFaultKind::NoPortAtAddress);

    // Choosing LPT 1 again, alone and in turn with the free LPT 2, starts no
    // second claim of it: one descriptor, one claim, one helper waiting.
    for (int retry = 0; retry < 50; ++retry) {
        Port().SetLPTNumber(1);
        EXPECT_EQ(Port().SelectedUnavailable()->kind, PortFaultKind::Waiting);
    }
    for (int retry = 0; retry < 50; ++retry) {
        Port().SetLPTNumber(2);
        Port().SetLPTNumber(1);
        EXPECT_EQ(Port().SelectedUnavailable()->kind, PortFaultKind::Waiting);
    }
    // Looking on opening, then the exclusive claim (refused at once while the
    // other program is registered) and the shared one, which waits.
    EXPECT_EQ(CallsOf("open /dev/parport0"), 3u);
    EXPECT_EQ(CallsOf("claim /dev/parport0"), 2u);
    // LPT 2's claims came back at once and, unwanted by then, were let go.
    kernel->WaitUntil([&] { return kernel->openFds.size() == 1 && kernel->waiting == 1; });
    EXPECT_EQ(Backend().WaitingClaims(), 1);

    // The other program lets go: the claim that waited is taken up at the
    // next look at the port, without another claim.
    kernel->FreeAll();
    ASSERT_TRUE(PortTaken());
    EXPECT_EQ(Backend().ClaimedPort(), 0);
    first = kernel->CallCount();
    Port().WritePort(0x378, 9);
    EXPECT_EQ(kernel->CallsSince(first), Calls{"data /dev/parport0=9"});
    EXPECT_EQ(CallsOf("claim /dev/parport0"), 2u);
}

TEST_F(TwoPortsTest, AClaimThatComesBackAfterTheSelectionMovedOnIsLetGo) {
    claimGrace = std::chrono::milliseconds(0);
    kernel->heldByOther.insert(0);
    ASSERT_TRUE(Port().OpenDriver());
    ASSERT_EQ(Port().SelectedUnavailable()->kind, PortFaultKind::Waiting);
    Port().SetLPTNumber(2);
    ASSERT_TRUE(PortTaken());
    EXPECT_EQ(kernel->ClaimedPorts(), std::set<int>{1});

    // When the other program lets go, the claim of LPT 1 comes through and is
    // let go at once: only LPT 2 stays held.
    kernel->FreeAll();
    kernel->WaitUntil([&] { return kernel->waiting == 0 && kernel->openFds.size() == 1; });
    EXPECT_EQ(kernel->ClaimedPorts(), std::set<int>{1});
    EXPECT_EQ(Backend().WaitingClaims(), 0);
    // LPT 1 chosen again is claimed afresh, now that it is free.
    Port().SetLPTNumber(1);
    ASSERT_TRUE(PortTaken());
    EXPECT_EQ(kernel->ClaimedPorts(), std::set<int>{0});
    EXPECT_EQ(kernel->OpenCount(), 1u);
}

TEST_F(TwoPortsTest, APortAnotherProgramHoldsExclusivelyIsInUse) {
    kernel->heldExclusively.insert(0);
    ASSERT_TRUE(Port().OpenDriver());
    ASSERT_TRUE(Port().SelectedUnavailable());
    EXPECT_EQ(Port().SelectedUnavailable()->kind, PortFaultKind::InUse);
    EXPECT_EQ(Port().SelectedUnavailable()->text,
              "LPT 1 is in use by another program: /dev/parport0 is held exclusively.");
    EXPECT_EQ(kernel->OpenCount(), 0u);
}

// ---- writes ----

TEST_F(TwoPortsTest, DataAndControlRegistersReachTheSelectedPortOthersGoNowhere) {
    ASSERT_TRUE(Port().OpenDriver());
    ASSERT_EQ(Port().SelectedUnavailable(), std::nullopt);
    std::size_t first = kernel->CallCount();
    Port().WritePort(0x378, 0x81);
    Port().WritePort(0x379, 0x01);  // status: read-only on the port
    EXPECT_EQ(Port().WriteFault(), std::nullopt);
    Port().WritePort(0x37A, 0x04);
    EXPECT_EQ(Port().WriteFault(), std::nullopt);
    EXPECT_EQ(kernel->CallsSince(first),
              (Calls{"data /dev/parport0=129", "control /dev/parport0=4"}));

    // LPT 2 is not held while LPT 1 is selected.
    first = kernel->CallCount();
    Port().WritePort(0x278, 0xFF);
    EXPECT_EQ(kernel->CallsSince(first), Calls{});
    EXPECT_EQ(FaultText(Port().WriteFault()),
              "No port is held at address 0x278: nothing was written.");
    Port().WritePort(0x37B, 0x02);
    EXPECT_EQ(FaultText(Port().WriteFault()),
              "No port is held at address 0x37B: nothing was written.");

    Port().SetLPTNumber(2);
    EXPECT_EQ(Port().WriteFault(), std::nullopt);  // a new selection starts clean
    first = kernel->CallCount();
    Port().WritePort(0x278, 0xFF);
    Port().WritePort(0x27A, 0x0C);
    EXPECT_EQ(kernel->CallsSince(first),
              (Calls{"data /dev/parport1=255", "control /dev/parport1=12"}));
    EXPECT_EQ(Port().WriteFault(), std::nullopt);
}

TEST_F(TwoPortsTest, WriteErrorIsKeptApartFromThePortsAndDoesNotStopLaterWrites) {
    kernel->failures[{0, Control::WriteData}] = -EIO;
    ASSERT_TRUE(Port().OpenDriver());
    Port().WritePort(0x378, 1);
    EXPECT_TRUE(Port().ActiveHW());
    ASSERT_TRUE(Port().WriteFault());
    EXPECT_EQ(Port().WriteFault()->kind, PortFaultKind::WriteFailed);
    EXPECT_EQ(Port().WriteFault()->text, "Writing to /dev/parport0 failed: Input/output error.");
    // The port itself is still there and held.
    EXPECT_EQ(Port().SelectedUnavailable(), std::nullopt);

    const std::size_t first = kernel->CallCount();
    Port().WritePort(0x378, 2);
    EXPECT_EQ(kernel->CallsSince(first), Calls{"data /dev/parport0=2"});

    // A write that goes through again clears the complaint.
    kernel->failures.clear();
    Port().WritePort(0x378, 3);
    EXPECT_EQ(Port().WriteFault(), std::nullopt);
}

TEST_F(TwoPortsTest, ReopeningFindsThePortsAgain) {
    ASSERT_TRUE(Port().OpenDriver());
    Port().CloseDriver();
    kernel->present.erase(1);
    ASSERT_TRUE(Port().OpenDriver());
    EXPECT_EQ(Port().LPTCount(), 1);
    EXPECT_EQ(Port().SelectedUnavailable(), std::nullopt);
    EXPECT_EQ(kernel->OpenCount(), 1u);
    Port().SetLPTNumber(2);
    EXPECT_EQ(Port().LPTNumber(), 1);
}

TEST(LinuxBackendMapping, OnlyTheBiosTableRequestIsMappedAndTheTokenIsResolvedUntilReleased) {
    auto kernel = std::make_shared<Kernel>();
    kernel->Port(0, "888\n");
    LinuxBackend backend(std::make_unique<FakePpdev>(kernel));
    ASSERT_TRUE(backend.LoadDriver());

    DriverRequest wrong;
    wrong.MapAddress = 0x400;
    wrong.MapLength = 6;
    backend.DriverCall(kMapMemoryFunction, wrong);
    EXPECT_EQ(wrong.MappedPointer, 0u);

    DriverRequest request;
    request.MapAddress = TPortIO::kBiosLptTable;
    request.MapLength = TPortIO::kBiosLptTableBytes;
    backend.DriverCall(kMapMemoryFunction, request);
    ASSERT_NE(request.MappedPointer, 0u);
    const std::uint16_t* table = backend.MappedTable(request.MappedPointer);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], 0x378);
    EXPECT_EQ(table[1], 0);
    EXPECT_EQ(table[2], 0);
    EXPECT_EQ(backend.MappedTable(request.MappedPointer + 1), nullptr);

    backend.DriverCall(kUnmapMemoryFunction, request);
    EXPECT_EQ(backend.MappedTable(request.MappedPointer), nullptr);
}

}  // namespace
}  // namespace tav::test
