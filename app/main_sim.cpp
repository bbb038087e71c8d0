// tav4100-sim: the program on a simulated relay board, whose window stands
// beside the main window.
//
// When the environment variable TAV4100_BOARD_LOG names a file, every byte that
// reaches the board is also appended to that file as one line, "address value"
// in hexadecimal ("0378 81"), for scripts and tests that watch the program
// from outside. The program behaves the same with or without it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/BoardFm.h"
#include "app/IOmodFM.h"
#include "app/Program.h"
#include "port/SimulatedBoard.h"

namespace {

constexpr int kGapToMainWindow = 8;  // pixels

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The board's back end, noting each write that reached the board in a file.
class LoggedBackend final : public tav::PortBackend {
public:
    LoggedBackend(std::shared_ptr<tav::SimulatedBoard> board, File file)
        : inner_(tav::MakeSimulatedBackend(board)),
          board_(std::move(board)),
          file_(std::move(file)) {}

    void ResetState() override { inner_->ResetState(); }
    bool LoadDriver() override { return inner_->LoadDriver(); }
    void UnloadDriver(bool deviceOpen) override { inner_->UnloadDriver(deviceOpen); }
    void DriverCall(std::uint32_t function, tav::DriverRequest& request) override {
        inner_->DriverCall(function, request);
        NoteWrite();
    }
    const std::uint16_t* MappedTable(std::uint32_t mappedPointer) override {
        return inner_->MappedTable(mappedPointer);
    }
    void DirectWrite(std::uint16_t address, std::uint8_t value) override {
        inner_->DirectWrite(address, value);
        NoteWrite();
    }
    void SelectPort(std::uint8_t lptNumber) override { inner_->SelectPort(lptNumber); }
    std::optional<tav::PortFault> LoadFault() const override { return inner_->LoadFault(); }
    std::optional<tav::PortFault> PortUnavailable(std::uint8_t lptNumber) const override {
        return inner_->PortUnavailable(lptNumber);
    }
    std::optional<tav::PortFault> WriteFault() const override { return inner_->WriteFault(); }
    std::optional<tav::PortFault> TableFault() const override { return inner_->TableFault(); }

private:
    // A call reaches the board at most once; the board's log then has a new
    // last entry.
    void NoteWrite() {
        const auto& log = board_->Log();
        if (log.empty()) return;
        const tav::SimulatedBoard::Write& last = log.back();
        if (log.size() == seenCount_ && last.when == seenWhen_) return;
        seenCount_ = log.size();
        seenWhen_ = last.when;
        tav::AppendBoardLogLine(file_.get(), last);
    }

    std::unique_ptr<tav::PortBackend> inner_;
    std::shared_ptr<tav::SimulatedBoard> board_;
    File file_;
    std::size_t seenCount_ = 0;
    std::chrono::steady_clock::time_point seenWhen_{};
};

}  // namespace

int main(int argc, char** argv) {
    const auto board = std::make_shared<tav::SimulatedBoard>();
    tav::ProgramParts parts;
    parts.name = "tav4100-sim";
    parts.summary =
        "Opens the TAV4100 relay timer window on a simulated relay board of three ports,\n"
        "whose window stands beside it.";
    parts.helpNotes =
        "Environment: TAV4100_BOARD_LOG=FILE appends every byte the board gets to FILE,\n"
        "one line \"address value\" in hexadecimal (\"0378 81\").\n";
    parts.makeBackend = [board]() -> std::unique_ptr<tav::PortBackend> {
        const char* logName = std::getenv("TAV4100_BOARD_LOG");
        if (logName != nullptr && *logName != '\0') {
            if (File file{std::fopen(logName, "a")}) {
                return std::make_unique<LoggedBackend>(board, std::move(file));
            }
            std::fprintf(stderr, "TAV4100: the board log %s cannot be opened.\n", logName);
        }
        return tav::MakeSimulatedBackend(board);
    };
    // The simulated board has no driver's service to wait for at close.
    parts.closingPause = [](std::chrono::milliseconds) {};
    parts.besideMainWindow = [board](tav::TIOmodFM& main, tav::TPortIO& port) {
        auto window = std::make_unique<tav::TBoardFm>(board, port);
        const QRect frame = main.frameGeometry();
        window->move(frame.right() + kGapToMainWindow, frame.top());
        window->show();
        return std::unique_ptr<QWidget>(std::move(window));
    };
    return tav::RunProgram(argc, argv, parts);
}
