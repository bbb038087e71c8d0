#include "run/SimulatedPort.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "port/SimulatedBoard.h"
#include "schedule/TextFile.h"

namespace tav::run {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

enum class BoardState { Working, Missing, Busy, Failing, Dead };

class OutsideBackend final : public PortBackend {
public:
    OutsideBackend(std::unique_ptr<std::FILE, FileCloser> log, std::string statePath,
                   std::unique_ptr<std::FILE, FileCloser> opens)
        : board_(std::make_shared<SimulatedBoard>()),
          inner_(MakeSimulatedBackend(board_)),
          log_(std::move(log)),
          opens_(std::move(opens)),
          statePath_(std::move(statePath)) {
        board_->SetListener([this](const SimulatedBoard::Write& write) {
            if (log_) AppendBoardLogLine(log_.get(), write);
        });
    }

    void ResetState() override { inner_->ResetState(); }
    bool LoadDriver() override {
        Refresh();
        // A fresh opening: a descriptor that died is behind it.
        ++opening_;
        Refresh();
        if (opens_) {
            std::fputs("open\n", opens_.get());
            std::fflush(opens_.get());
        }
        return inner_->LoadDriver();
    }
    void UnloadDriver(bool deviceOpen) override { inner_->UnloadDriver(deviceOpen); }
    void DriverCall(std::uint32_t function, DriverRequest& request) override {
        Refresh();
        busyWrite_.reset();
        if (function == kWritePortFunction && state_ == BoardState::Busy) {
            busyWrite_ = PortFault{PortFaultKind::WriteFailed, BusyText()};
            return;
        }
        inner_->DriverCall(function, request);
    }
    const std::uint16_t* MappedTable(std::uint32_t mappedPointer) override {
        return inner_->MappedTable(mappedPointer);
    }
    void DirectWrite(std::uint16_t address, std::uint8_t value) override {
        inner_->DirectWrite(address, value);
    }
    void SelectPort(std::uint8_t lptNumber) override { inner_->SelectPort(lptNumber); }
    std::optional<PortFault> LoadFault() const override { return inner_->LoadFault(); }
    std::optional<PortFault> PortUnavailable(std::uint8_t lptNumber) const override {
        Refresh();
        if (state_ == BoardState::Busy) return PortFault{PortFaultKind::InUse, BusyText()};
        return inner_->PortUnavailable(lptNumber);
    }
    std::optional<PortFault> WriteFault() const override {
        if (busyWrite_) return busyWrite_;
        return inner_->WriteFault();
    }
    std::optional<PortFault> TableFault() const override { return inner_->TableFault(); }

private:
    static std::string BusyText() {
        return "the port of the simulated board is in use by another program.";
    }

    void Refresh() const {
        if (statePath_.empty()) return;
        state_ = BoardState::Working;
        if (const auto lines = ReadLinesFile(statePath_); lines && !lines->empty()) {
            const std::string word = (*lines)[0].substr(0, (*lines)[0].find(' '));
            if (word == "missing") state_ = BoardState::Missing;
            if (word == "busy") state_ = BoardState::Busy;
            if (word == "failing") state_ = BoardState::Failing;
            if (word == "dead") state_ = BoardState::Dead;
        }
        // "dead" kills the opening it finds; the next one works.
        if (state_ != BoardState::Dead) {
            deadOpening_.reset();
        } else if (!deadOpening_) {
            deadOpening_ = opening_;
        }
        const bool dead = deadOpening_ && *deadOpening_ == opening_;
        board_->SetDriverAvailable(state_ != BoardState::Missing);
        board_->SetWritesFail(state_ == BoardState::Failing || dead);
    }

    std::shared_ptr<SimulatedBoard> board_;
    std::unique_ptr<PortBackend> inner_;
    std::unique_ptr<std::FILE, FileCloser> log_;
    std::unique_ptr<std::FILE, FileCloser> opens_;
    std::string statePath_;
    mutable BoardState state_ = BoardState::Working;
    std::uint64_t opening_ = 0;
    // The opening that "dead" was first seen in.
    mutable std::optional<std::uint64_t> deadOpening_;
    std::optional<PortFault> busyWrite_;
};

}  // namespace

std::unique_ptr<PortBackend> MakeRunnerSimulatedBackend(const char* logPath, const char* statePath,
                                                        const char* opensPath) {
    std::unique_ptr<std::FILE, FileCloser> log;
    if (logPath != nullptr && *logPath != '\0') {
        log.reset(std::fopen(logPath, "ae"));
    }
    std::unique_ptr<std::FILE, FileCloser> opens;
    if (opensPath != nullptr && *opensPath != '\0') opens.reset(std::fopen(opensPath, "ae"));
    return std::make_unique<OutsideBackend>(std::move(log), statePath != nullptr ? statePath : "",
                                            std::move(opens));
}

}  // namespace tav::run
