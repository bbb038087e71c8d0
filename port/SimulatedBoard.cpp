#include "port/SimulatedBoard.h"

#include <cstdio>
#include <utility>

#include "base/Hex.h"
#include "port/InProcessTable.h"

namespace tav {

SimulatedBoard::SimulatedBoard(std::array<std::uint16_t, 3> bases) : bases_(bases) {}

std::uint8_t SimulatedBoard::Register(std::uint16_t address) const {
    for (std::size_t port = 0; port < bases_.size(); ++port) {
        const int offset = int{address} - int{bases_[port]};
        if (bases_[port] != 0 && offset >= 0 && offset < kRegistersPerPort) {
            return registers_[port][offset];
        }
    }
    return 0;
}

bool SimulatedBoard::HasPortAt(std::uint16_t address) const {
    for (const std::uint16_t base : bases_) {
        const int offset = int{address} - int{base};
        if (base != 0 && offset >= 0 && offset < kRegistersPerPort) return true;
    }
    return false;
}

std::uint8_t SimulatedBoard::Data(int lptNumber) const {
    if (lptNumber < 1 || lptNumber > static_cast<int>(registers_.size())) return 0;
    return registers_[lptNumber - 1][0];
}

void SimulatedBoard::Store(std::uint16_t address, std::uint8_t value) {
    for (std::size_t port = 0; port < bases_.size(); ++port) {
        const int offset = int{address} - int{bases_[port]};
        if (bases_[port] != 0 && offset >= 0 && offset < kRegistersPerPort) {
            registers_[port][offset] = value;
        }
    }
    if (log_.size() == kLogCapacity) log_.pop_front();
    log_.push_back(Write{clock_(), address, value});
    // The listener may write again; hand it a copy, not a reference into the log.
    const Write write = log_.back();
    if (listener_) listener_(write);
}

namespace {

class SimulatedBackend final : public PortBackend {
public:
    explicit SimulatedBackend(std::shared_ptr<SimulatedBoard> board) : board_(std::move(board)) {}

    bool LoadDriver() override {
        loadFault_.reset();
        writeFault_.reset();
        if (!board_->DriverAvailable()) {
            loadFault_ = PortFault{PortFaultKind::DriverMissing,
                                   "The simulated port driver is not available."};
            return false;
        }
        return true;
    }

    void UnloadDriver(bool /*deviceOpen*/) override { table_.Release(); }

    void DriverCall(std::uint32_t function, DriverRequest& request) override {
        switch (function) {
            case kWritePortFunction:
                Write(static_cast<std::uint16_t>(request.PortAddress),
                      static_cast<std::uint8_t>(request.PortValue));
                break;
            case kMapMemoryFunction:
                table_.Map(request, board_->TableAvailable());
                break;
            case kUnmapMemoryFunction:
                table_.Unmap(request);
                break;
            default:
                break;
        }
    }

    const std::uint16_t* MappedTable(std::uint32_t mappedPointer) override {
        return table_.Resolve(mappedPointer, board_->Bases().data());
    }

    void DirectWrite(std::uint16_t address, std::uint8_t value) override { Write(address, value); }

    std::optional<PortFault> LoadFault() const override { return loadFault_; }
    std::optional<PortFault> WriteFault() const override { return writeFault_; }

private:
    void Write(std::uint16_t address, std::uint8_t value) {
        if (board_->WritesFail()) {
            writeFault_ = PortFault{PortFaultKind::WriteFailed,
                                    "Writing " + ByteText(value) + " to port " +
                                        HexText(address, 3) + " failed on the simulated board."};
            return;
        }
        writeFault_.reset();
        if (!board_->HasPortAt(address)) {
            writeFault_ = PortFault{PortFaultKind::NoPortAtAddress,
                                    "No port of the simulated board is at " + HexText(address, 3) +
                                        ": nothing was written."};
        }
        board_->Store(address, value);
    }

    std::shared_ptr<SimulatedBoard> board_;
    std::optional<PortFault> loadFault_;
    std::optional<PortFault> writeFault_;
    InProcessTable table_;
};

}  // namespace

std::unique_ptr<PortBackend> MakeSimulatedBackend(std::shared_ptr<SimulatedBoard> board) {
    return std::make_unique<SimulatedBackend>(std::move(board));
}

void AppendBoardLogLine(std::FILE* file, const SimulatedBoard::Write& write) {
    std::fprintf(file, "%04x %02x\n", static_cast<unsigned>(write.address),
                 static_cast<unsigned>(write.value));
    std::fflush(file);
}

}  // namespace tav
