#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "port/LinuxBackend.h"

namespace tav::test {
namespace {

using Control = PpdevSystem::Control;

// Plays the kernel: which devices open, what their base-addr files say and
// which ioctls fail. Records every call.
struct Kernel {
    std::map<std::string, int> opens;                 // path -> fd or -errno; absent: -ENOENT
    std::map<std::string, std::string> files;         // path -> text; absent: unreadable
    std::map<std::pair<int, Control>, int> failures;  // (fd, control) -> -errno
    std::vector<std::string> calls;
    std::map<int, bool> open;  // fd -> still open

    void Port(int n, int fd, std::optional<std::string> baseAddr) {
        opens[LinuxBackend::DevicePath(n)] = fd;
        if (baseAddr) files[LinuxBackend::BaseAddressPath(n)] = *baseAddr;
    }
    std::size_t OpenCount() const {
        std::size_t count = 0;
        for (const auto& [fd, isOpen] : open) count += isOpen;
        return count;
    }
};

class FakePpdev final : public PpdevSystem {
public:
    explicit FakePpdev(std::shared_ptr<Kernel> kernel) : kernel_(std::move(kernel)) {}

    int Open(const std::string& path) override {
        const auto it = kernel_->opens.find(path);
        const int result = it == kernel_->opens.end() ? -ENOENT : it->second;
        kernel_->calls.push_back("open " + path);
        if (result >= 0) kernel_->open[result] = true;
        return result;
    }
    int Ioctl(int fd, Control control, std::uint8_t value) override {
        static const char* const kNames[] = {"claim", "release", "data", "control"};
        std::string call =
            std::string(kNames[static_cast<int>(control)]) + " " + std::to_string(fd);
        if (control == Control::WriteData || control == Control::WriteControl) {
            call += "=" + std::to_string(value);
        }
        kernel_->calls.push_back(call);
        const auto it = kernel_->failures.find({fd, control});
        return it == kernel_->failures.end() ? 0 : it->second;
    }
    void Close(int fd) override {
        kernel_->calls.push_back("close " + std::to_string(fd));
        kernel_->open[fd] = false;
    }
    std::optional<std::string> ReadFile(const std::string& path) override {
        const auto it = kernel_->files.find(path);
        if (it == kernel_->files.end()) return std::nullopt;
        return it->second;
    }

private:
    std::shared_ptr<Kernel> kernel_;
};

class LinuxBackendTest : public ::testing::Test {
protected:
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::unique_ptr<TPortIO> port;

    TPortIO& Port() {
        if (!port) {
            port = std::make_unique<TPortIO>(
                std::make_unique<LinuxBackend>(std::make_unique<FakePpdev>(kernel)),
                [](std::chrono::milliseconds) {});
        }
        return *port;
    }
    std::vector<std::string> CallsAfter(std::size_t first) const {
        return {kernel->calls.begin() + static_cast<std::ptrdiff_t>(first), kernel->calls.end()};
    }
};

// ---- what opening finds, one row per machine ----

struct MachineCase {
    const char* name;
    // per port: fd or -errno, and its base-addr text (nothing: unreadable)
    std::vector<std::tuple<int, int, std::optional<std::string>>> ports;
    std::map<int, int> claimFailures;  // fd -> -errno
    bool opens;
    std::uint8_t count;
    std::array<std::uint16_t, 3> table;  // checked only when it opens
    std::string problem;
    friend void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }
};

class MachineTest : public LinuxBackendTest, public ::testing::WithParamInterface<MachineCase> {};

TEST_P(MachineTest, OpenFindsTheUsablePortsAndSaysWhyOthersAreNot) {
    const MachineCase& c = GetParam();
    for (const auto& [n, fd, base] : c.ports) kernel->Port(n, fd, base);
    for (const auto& [fd, error] : c.claimFailures) kernel->failures[{fd, Control::Claim}] = error;

    EXPECT_EQ(Port().OpenDriver(), c.opens);
    EXPECT_EQ(Port().ActiveHW(), c.opens);
    EXPECT_EQ(Port().Problem(), c.problem);
    if (c.opens) {
        EXPECT_EQ(Port().LPTCount(), c.count);
        EXPECT_EQ(Port().LPTBase(), c.table[0]);
        // LPT n is /dev/parport(n-1); as with any table, only the first
        // LPTCount numbers can be selected.
        for (std::uint8_t n = 3; n >= 1; --n) {
            const std::uint16_t before = Port().LPTBase();
            Port().SetLPTNumber(n);
            EXPECT_EQ(Port().LPTBase(), n <= c.count ? c.table[n - 1] : before) << "LPT " << int{n};
        }
    } else {
        // Nothing may stay open after a failed load.
        EXPECT_EQ(kernel->OpenCount(), 0u);
    }
    port.reset();
    EXPECT_EQ(kernel->OpenCount(), 0u);
}

const char kGroupHint[] =
    " Add the user to the group lp (sudo usermod -aG lp $USER) and log in again.";

INSTANTIATE_TEST_SUITE_P(
    Machines, MachineTest,
    ::testing::Values(
        MachineCase{"NoPorts",
                    {},
                    {},
                    false,
                    0,
                    {},
                    "No parallel port found: /dev/parport0 to /dev/parport2 do not exist "
                    "(load the kernel modules parport_pc and ppdev)."},
        MachineCase{"PermissionDenied",
                    {{0, -EACCES, "888\t1912\n"}},
                    {},
                    false,
                    0,
                    {},
                    std::string("Permission denied on /dev/parport0.") + kGroupHint},
        MachineCase{"TwoPorts",
                    {{0, 10, "888\t1912\n"}, {1, 11, "632\t1656\n"}},
                    {},
                    true,
                    2,
                    {0x378, 0x278, 0},
                    ""},
        MachineCase{"SecondPortOnly", {{1, 11, "956\n"}}, {}, true, 1, {0, 0x3BC, 0}, ""},
        MachineCase{"OneDeniedOneOpen",
                    {{0, 10, "888\t1912\n"}, {1, -EACCES, "632\t1656\n"}},
                    {},
                    true,
                    1,
                    {0x378, 0, 0},
                    std::string("Permission denied on /dev/parport1.") + kGroupHint},
        MachineCase{"ClaimedByAnotherDriver",
                    {{0, 10, "888\t1912\n"}},
                    {{10, -EBUSY}},
                    false,
                    0,
                    {},
                    "Device or resource busy claiming /dev/parport0."},
        MachineCase{"UsbAdaptersGetMadeUpBases",
                    {{0, 10, std::nullopt}, {1, 11, "0\n"}, {2, 12, "888\n"}},
                    {},
                    true,
                    3,
                    {0xFF00, 0xFF04, 0x378},
                    ""},
        MachineCase{"MadeUpBaseAvoidsARealOne",
                    {{0, 10, "65282\n"}, {1, 11, "garbage"}},
                    {},
                    true,
                    2,
                    {0xFF02, 0xFF08, 0},
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- writes ----

class TwoPortsTest : public LinuxBackendTest {
protected:
    TwoPortsTest() {
        kernel->Port(0, 10, "888\t1912\n");
        kernel->Port(1, 11, "632\t1656\n");
    }
};

TEST_F(TwoPortsTest, ClaimsEachPortAndReleasesEverythingOnClose) {
    ASSERT_TRUE(Port().OpenDriver());
    EXPECT_EQ(kernel->calls,
              (std::vector<std::string>{"open /dev/parport0", "claim 10", "open /dev/parport1",
                                        "claim 11", "open /dev/parport2"}));
    const std::size_t first = kernel->calls.size();
    Port().CloseDriver();
    EXPECT_EQ(CallsAfter(first),
              (std::vector<std::string>{"release 10", "close 10", "release 11", "close 11"}));
    EXPECT_EQ(kernel->OpenCount(), 0u);
}

TEST_F(TwoPortsTest, DataAndControlRegistersReachTheirPortOthersAreIgnored) {
    ASSERT_TRUE(Port().OpenDriver());
    const std::size_t first = kernel->calls.size();
    Port().WritePort(0x378, 0x81);
    Port().WritePort(0x379, 0x01);  // status: read-only on the port
    Port().WritePort(0x37A, 0x04);
    Port().WritePort(0x27A, 0x0C);
    Port().WritePort(0x278, 0xFF);
    Port().WritePort(0x37B, 0x02);
    EXPECT_EQ(CallsAfter(first), (std::vector<std::string>{"data 10=129", "control 10=4",
                                                           "control 11=12", "data 11=255"}));
    EXPECT_EQ(Port().Problem(), "");
}

TEST_F(TwoPortsTest, WriteErrorIsKeptAndDoesNotStopLaterWrites) {
    kernel->failures[{10, Control::WriteData}] = -EIO;
    ASSERT_TRUE(Port().OpenDriver());
    Port().WritePort(0x378, 1);
    EXPECT_TRUE(Port().ActiveHW());
    EXPECT_EQ(Port().Problem(), "Writing to /dev/parport0 failed: Input/output error.");

    const std::size_t first = kernel->calls.size();
    Port().WritePort(0x378, 2);
    EXPECT_EQ(CallsAfter(first), std::vector<std::string>{"data 10=2"});

    // A write that goes through again clears the complaint.
    kernel->failures.clear();
    Port().WritePort(0x378, 3);
    EXPECT_EQ(Port().Problem(), "");
}

TEST_F(TwoPortsTest, ReopeningFindsThePortsAgain) {
    ASSERT_TRUE(Port().OpenDriver());
    Port().CloseDriver();
    kernel->opens.erase(LinuxBackend::DevicePath(1));
    ASSERT_TRUE(Port().OpenDriver());
    EXPECT_EQ(Port().LPTCount(), 1);
    EXPECT_EQ(kernel->OpenCount(), 1u);
    Port().SetLPTNumber(2);
    EXPECT_EQ(Port().LPTNumber(), 1);
}

TEST(LinuxBackendMapping, OnlyTheBiosTableRequestIsMappedAndTheTokenIsResolvedUntilReleased) {
    auto kernel = std::make_shared<Kernel>();
    kernel->Port(0, 10, "888\n");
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
