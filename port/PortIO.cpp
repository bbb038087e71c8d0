#include "port/PortIO.h"

#include <thread>
#include <utility>

namespace tav {

TPortIO::TPortIO(std::unique_ptr<PortBackend> backend, Sleeper sleep)
    : backend_(std::move(backend)), sleep_(sleep ? std::move(sleep) : Sleeper{RealSleep}) {
    // The back end has already taken the platform's facts (its family, its
    // paths) when it was built; nothing is loaded or opened here.
    ResetState();
}

TPortIO::~TPortIO() {
    CloseDriver();
    sleep_(kPause);
    ResetState();
    sleep_(kPause);
    sleep_(kPause);
}

void TPortIO::RealSleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

void TPortIO::ResetState() {
    backend_->ResetState();
    // Only the first six words are cleared: the rest keep what the last call
    // left in them and go to the driver again with the next call.
    request_.Reserved0 = 0;
    request_.Reserved1 = 0;
    request_.MapAddress = 0;
    request_.Reserved3 = 0;
    request_.Reserved4 = 0;
    request_.MapLength = 0;
    hardAccess_ = true;
    activeHW_ = false;
    selectionUntold_ = false;
}

bool TPortIO::OpenDriver() {
    if (activeHW_) return true;
    ResetState();
    lptBase_ = kFallbackBase;
    lptNumber_ = 1;
    writeFault_.reset();
    if (!backend_->LoadDriver()) return false;
    activeHW_ = true;

    request_.MapAddress = kBiosLptTable;
    request_.MapLength = kBiosLptTableBytes;
    DriverCall(kMapMemoryFunction);
    lptTableToken_ = request_.MappedPointer;
    lptTable_ = lptTableToken_ == 0 ? nullptr : backend_->MappedTable(lptTableToken_);
    if (lptTable_ == nullptr) lptTableToken_ = 0;

    if (lptTable_ != nullptr) {
        // Every non-zero word counts, wherever it stands.
        lptCount_ = 0;
        for (std::size_t i = 0; i < kLptTableWords; ++i) {
            if (lptTable_[i] != 0) ++lptCount_;
        }
        lptBase_ = lptTable_[0];
    } else {
        lptCount_ = 1;
        lptBase_ = kFallbackBase;
    }
    lptNumber_ = 1;
    selectionUntold_ = true;
    return true;
}

void TPortIO::TellSelection() const {
    if (!selectionUntold_) return;
    selectionUntold_ = false;
    backend_->SelectPort(lptNumber_);
}

std::optional<PortFault> TPortIO::Unavailable(std::uint8_t n) const {
    if (!activeHW_) {
        if (auto fault = backend_->LoadFault()) return fault;
        return PortFault{PortFaultKind::DriverMissing, "The port driver is not open."};
    }
    TellSelection();
    backend_->Settle();
    if (auto fault = backend_->PortUnavailable(n)) return fault;
    // Without a table the one port at 0x378 is assumed to be there.
    if (lptTable_ != nullptr && (n == 0 || n > kLptTableWords || lptTable_[n - 1] == 0)) {
        return PortFault{PortFaultKind::NotInTable,
                         "LPT " + std::to_string(n) + " has no base address: no port is there."};
    }
    return std::nullopt;
}

void TPortIO::SetLPTNumber(std::uint8_t n) {
    if (!Selectable(n)) return;
    if (lptTable_ != nullptr) lptBase_ = lptTable_[n - 1];
    lptShadow_[0] = lptShadow_[1] = lptShadow_[2] = 0;
    lptNumber_ = n;
    writeFault_.reset();
    selectionUntold_ = false;
    backend_->SelectPort(n);
}

void TPortIO::SetHardAccess(bool on) {
    hardAccess_ = on;
}

void TPortIO::WritePort(std::uint16_t address, std::uint8_t value) {
    if (!activeHW_) return;
    TellSelection();
    backend_->Settle();
    // Compared in int so that a base near 0xFFFF does not wrap.
    const int offset = int{address} - int{lptBase_};
    if (offset >= 0 && offset <= 2) lptShadow_[offset] = value;
    if (hardAccess_) {
        request_.PortAddress = address;
        request_.PortValue = value;
        DriverCall(kWritePortFunction);
    } else {
        backend_->DirectWrite(address, value);
    }
    writeFault_ = backend_->WriteFault();
}

void TPortIO::CloseDriver() {
    if (!activeHW_) return;
    sleep_(kPause);
    SetHardAccess(true);
    sleep_(kPause);
    request_.MappedPointer = lptTable_ != nullptr ? lptTableToken_ : 0;
    request_.MapLength = kBiosLptTableBytes;
    sleep_(kPause);
    DriverCall(kUnmapMemoryFunction);
    sleep_(kPause);
    backend_->UnloadDriver(activeHW_);
    sleep_(kPause);
    activeHW_ = false;
    selectionUntold_ = false;
    writeFault_.reset();
}

}  // namespace tav
