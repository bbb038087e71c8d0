#include "control/RelayControl.h"

#include <algorithm>
#include <utility>

#include "port/PortIO.h"
#include "schedule/RecordLines.h"
#include "schedule/Scheduler.h"

namespace tav {

namespace {
constexpr std::int32_t kAddressMask = 0xFFFF;
constexpr std::int32_t kByteMask = 0xFF;

// The relays that the records of a running copy hold on now (their state
// line is 1).
std::int32_t HeldBySchedule(const RecordList& workList) {
    std::int32_t held = 0;
    for (std::size_t first = 0; first + kRecordLines <= workList.size(); first += kRecordLines) {
        if (!lines::IsOne(workList[first + kStateLine])) continue;
        const std::int32_t relay = lines::RelayNumber(workList[first + kRelayLine]);
        if (relay >= lines::kFirstRelay && relay <= lines::kLastRelay) held |= 1 << (relay - 1);
    }
    return held;
}
}  // namespace

std::string control_text::FatalText(int recordNumber) {
    std::string text(kFatal);
    if (recordNumber != kNoRecord) text += " Record " + std::to_string(recordNumber) + ".";
    return text;
}

ControlStatus MakeStatus(StatusKind kind, int lptNumber) {
    const auto withLpt = [lptNumber](std::string_view prefix) {
        return std::string(prefix) + std::to_string(lptNumber);
    };
    switch (kind) {
        case StatusKind::Activated:
            return {kind, std::string(control_text::kActivated)};
        case StatusKind::Deactivated:
            return {kind, std::string(control_text::kDeactivated)};
        case StatusKind::ModifyRelays:
            return {kind, std::string(control_text::kModifyRelays)};
        case StatusKind::Written:
            return {kind, std::string(control_text::kWrite)};
        case StatusKind::AllOff:
            return {kind, std::string(control_text::kClearAll)};
        case StatusKind::AllOn:
            return {kind, std::string(control_text::kSetAll)};
        case StatusKind::SystemError:
            return {kind, std::string(control_text::kSystemError)};
        case StatusKind::PortError:
            return {kind, withLpt(control_text::kPortError)};
        case StatusKind::PortWriteError:
            return {kind, withLpt(control_text::kPortWriteError)};
        case StatusKind::PortOk:
            return {kind, withLpt(control_text::kPortOk)};
        case StatusKind::PortWaiting:
            return {kind, withLpt(control_text::kPortWaiting)};
    }
    return {kind, std::string()};
}

TRelayControl::TRelayControl(TPortIO& port, Clock& clock, char separator, ControlView& view)
    : port_(port), clock_(clock), separator_(separator), view_(view) {}

// ---------------------------------------------------------------- the tick

TRelayControl::TickStep TRelayControl::NextTick() const {
    if (closing_ == 1) return TickStep::RequestClose;
    if (firstTick_ == 1) return TickStep::StartUp;
    return TickStep::Run;
}

int TRelayControl::RunPass() {
    if (active_ != 1) return kPassUnchanged;
    const RecordMarks before = history_ != nullptr ? MarkRecords(workList_) : RecordMarks{};
    const int result = ExecutePortCommandList(workList_, portOut_, clock_, separator_);
    if (result == kPassInvalid) {
        StopOnUnreadableRecord();
    } else if (result == kPassSwitched) {
        view_.ShowOutput(portOut_, false);
        WriteOut(portOut_, SwitchedBy(before, workList_, SwitchReason::Record));
    }
    return result;
}

void TRelayControl::StopOnUnreadableRecord() {
    // Active is cleared before anything is shown: ticks while a message is up
    // only show the clock. The Mode menu stays disabled.
    active_ = 0;
    view_.ShowActive(false);
    portOut_ = 0;
    WriteOut(portOut_, SwitchCause::Of(SwitchReason::Fault));
    view_.ShowOutput(portOut_, false);
    view_.ShowStatus(MakeStatus(StatusKind::SystemError));
    ShowActivation();
    view_.ReportFatal(control_text::kFatal, FindUnreadableRecord(workList_, clock_, separator_));
}

// ---------------------------------------------------------------- start-up

template <typename Records>
bool TRelayControl::StartUpWith(Records&& records,
                                const std::function<std::optional<StartUpChoice>()>& prepare) {
    BeginStartUp();
    port_.OpenDriver();
    const std::optional<StartUpChoice> choice = prepare();
    if (!choice) return false;
    FinishStartUp(choice->modeNumber, choice->autoActive, std::forward<Records>(records));
    return true;
}
bool TRelayControl::StartUp(const RecordList& records,
                            const std::function<std::optional<StartUpChoice>()>& prepare) {
    return StartUpWith(records, prepare);
}
bool TRelayControl::StartUp(RecordList&& records,
                            const std::function<std::optional<StartUpChoice>()>& prepare) {
    return StartUpWith(std::move(records), prepare);
}

void TRelayControl::BeginStartUp() {
    firstTick_ = 0;
    mode_ = Mode::Both;
    portOut_ = 0;
    view_.ShowOutput(portOut_, false);
}

template <typename Records>
void TRelayControl::FinishStartUpWith(std::int32_t modeNumber, bool autoActive, Records&& records) {
    SelectMode(ModeFromNumber(modeNumber).value_or(Mode::Both));
    setStates_.fill(0);
    setBits_ = 0;
    if (autoActive) ToggleActiveWith(std::forward<Records>(records));
}
void TRelayControl::FinishStartUp(std::int32_t modeNumber, bool autoActive,
                                  const RecordList& records) {
    FinishStartUpWith(modeNumber, autoActive, records);
}
void TRelayControl::FinishStartUp(std::int32_t modeNumber, bool autoActive, RecordList&& records) {
    FinishStartUpWith(modeNumber, autoActive, std::move(records));
}

// ---------------------------------------------------------------- the port

bool TRelayControl::SetUpPort(std::uint8_t lptNumber) {
    const bool leaving = port_.Selectable(lptNumber) && lptNumber != port_.LPTNumber();
    // The relays do not stay on at a port the program lets go of: once it is
    // left, nothing the program does reaches them, the close included.
    if (leaving && baseAddress_ != 0 && relaysMayBeOn_ != 0) {
        WriteOut(0, SwitchCause::Of(SwitchReason::Port));
    }
    const bool wasUsable = baseAddress_ != 0;
    port_.SetLPTNumber(lptNumber);
    if (leaving) relaysMayBeOn_ = 0;
    // An open driver is not enough: the selected LPT itself must be there and
    // free, or every write would go nowhere.
    const bool usable = port_.ActiveHW() && !port_.SelectedUnavailable();
    baseAddress_ = usable ? port_.LPTBase() : 0;
    waitingForPort_ = !usable && PortWaiting() ? 1 : 0;
    if (!usable) view_.ShowStatus(PortTrouble());
    // The relays follow to a port newly taken while the system runs.
    if (usable && active_ == 1 && (leaving || !wasUsable)) {
        WriteOut(portOut_, SwitchCause::Of(SwitchReason::Port));
    }
    ShowActivation();
    return usable;
}

bool TRelayControl::FollowPort() {
    if (waitingForPort_ == 0) return false;
    if (PortWaiting()) return false;
    waitingForPort_ = 0;
    const bool usable = port_.ActiveHW() && !port_.SelectedUnavailable();
    baseAddress_ = usable ? port_.LPTBase() : 0;
    view_.ShowStatus(PortStatus(usable ? StatusKind::PortOk : StatusKind::PortError));
    if (usable && active_ == 1) WriteOut(portOut_, SwitchCause::Of(SwitchReason::Port));
    ShowActivation();
    view_.PortChanged();
    return true;
}

bool TRelayControl::PortWaiting() const {
    const auto fault = port_.SelectedUnavailable();
    return port_.ActiveHW() && fault && fault->kind == PortFaultKind::Waiting;
}

bool TRelayControl::ActivationAllowed() const {
    return active_ == 1 || modeChoice_ == 0 || baseAddress_ != 0;
}

void TRelayControl::ShowActivation() {
    view_.EnableActivation(ActivationAllowed());
}

bool TRelayControl::WriteOut(std::int32_t value, const SwitchCause& cause) {
    // Without a usable port nothing is written anywhere: base 0 is no port,
    // and address 0 belongs to other hardware.
    if (baseAddress_ == 0) return false;
    const bool wasFailing = PortFailing();
    const auto byte = static_cast<std::uint8_t>(value & kByteMask);
    port_.WritePort(static_cast<std::uint16_t>(baseAddress_ & kAddressMask), byte);
    view_.PortWritten(byte);
    // Said once when writes start to fail and once when they get through
    // again; the schedule runs on either way.
    if (PortFailing() != wasFailing) {
        view_.ShowStatus(PortStatus(wasFailing ? StatusKind::PortOk : StatusKind::PortWriteError));
    }
    const bool written = port_.ActiveHW() && !port_.SelectedUnavailable() && !port_.WriteFault();
    if (byte != 0) {
        relaysMayBeOn_ = 1;
    } else if (written) {
        relaysMayBeOn_ = 0;
    }
    if (written && history_ != nullptr) history_->Written(clock_.Now(), byte, cause);
    return written;
}

bool TRelayControl::PortFailing() const {
    // Only writes to a port that can be used fail; a port that cannot is
    // shown as such by SetUpPort.
    return port_.ActiveHW() && !port_.SelectedUnavailable() && port_.WriteFault();
}

ControlStatus TRelayControl::PortTrouble() const {
    if (PortWaiting()) return PortStatus(StatusKind::PortWaiting);
    return PortStatus(PortFailing() ? StatusKind::PortWriteError : StatusKind::PortError);
}

ControlStatus TRelayControl::PortStatus(StatusKind kind) const {
    return MakeStatus(kind, port_.LPTNumber());
}

// ------------------------------------------------------ modes and activation

void TRelayControl::SelectMode(Mode mode) {
    mode_ = mode;
    view_.ShowMode(mode);
}

void TRelayControl::ToggleActive(const RecordList& records) {
    ToggleActiveWith(records);
}
void TRelayControl::ToggleActive(RecordList&& records) {
    ToggleActiveWith(std::move(records));
}

template <typename Records>
void TRelayControl::ToggleActiveWith(Records&& records) {
    if (active_ == 0) {
        view_.ShowActive(true);
        view_.ShowStatus(MakeStatus(StatusKind::Activated));
        workList_.clear();
        if (CopiesRecords(mode_)) workList_ = std::forward<Records>(records);
        active_ = 1;
        modeChoice_ = 0;
        view_.EnableModeChoice(false);
        ShowActivation();
        return;
    }
    active_ = 0;
    view_.ShowActive(false);
    portOut_ = 0;
    // Switched off whatever the port does; but only a 0 that reached the port
    // is shown as every relay off.
    const bool written = WriteOut(portOut_, SwitchCause::Of(SwitchReason::Deactivation));
    view_.ShowOutput(portOut_, written);
    view_.ShowStatus(written ? MakeStatus(StatusKind::Deactivated) : PortTrouble());
    modeChoice_ = 1;
    view_.EnableModeChoice(true);
    ShowActivation();
}

void TRelayControl::Reactivate(const RecordList& records) {
    ReactivateWith(records);
}
void TRelayControl::Reactivate(RecordList&& records) {
    ReactivateWith(std::move(records));
}

template <typename Records>
void TRelayControl::ReactivateWith(Records&& records) {
    if (active_ == 0) {
        ToggleActiveWith(std::forward<Records>(records));
        return;
    }
    // Where the relays are also switched by hand, only what the schedule
    // holds is the schedule's to change: the relays switched by hand stay as
    // they are, and the new records' first pass decides the rest.
    const std::int32_t held = HeldBySchedule(workList_);
    portOut_ = TakesManualOutput(mode_) ? (portOut_ & ~held & kByteMask) : 0;
    workList_.clear();
    if (CopiesRecords(mode_)) workList_ = std::forward<Records>(records);
    const RecordMarks before = history_ != nullptr ? MarkRecords(workList_) : RecordMarks{};
    if (ExecutePortCommandList(workList_, portOut_, clock_, separator_) == kPassInvalid) {
        StopOnUnreadableRecord();
        return;
    }
    view_.ShowOutput(portOut_, false);
    WriteOut(portOut_, SwitchedBy(before, workList_, SwitchReason::Reactivation));
}

// -------------------------------------------------- relay output by hand

void TRelayControl::ToggleSetButton(int k) {
    auto& state = setStates_[static_cast<std::size_t>(k)];
    state = state == 0 ? 1 : 0;
    if (state == 1) {
        setBits_ |= 1 << k;
    } else {
        setBits_ &= ~(1 << k);
    }
    view_.ShowSetButton(k, state == 1);
    view_.ShowStatus(MakeStatus(StatusKind::ModifyRelays));
}

std::optional<ManualOutcomeKind> TRelayControl::ManualRefusal() const {
    if (active_ != 1) return ManualOutcomeKind::RefusedInactive;
    if (!TakesManualOutput(mode_)) return ManualOutcomeKind::RefusedTimerMode;
    return std::nullopt;
}

ManualOutcome TRelayControl::Output(std::int32_t value, StatusKind status, SwitchReason reason) {
    portOut_ = value;
    const bool written = WriteOut(portOut_, SwitchCause::Of(reason));
    view_.ShowOutput(portOut_, false);
    // A byte that did not reach the port is never reported as written.
    view_.ShowStatus(written ? MakeStatus(status) : PortTrouble());
    return {written ? ManualOutcomeKind::Written : ManualOutcomeKind::NotWritten,
            static_cast<std::uint8_t>(portOut_ & kByteMask)};
}

ManualOutcome TRelayControl::Write(SwitchReason reason) {
    if (const auto refusal = ManualRefusal()) {
        return {*refusal, static_cast<std::uint8_t>(portOut_ & kByteMask)};
    }
    return Output(setBits_, StatusKind::Written, reason);
}

ManualOutcome TRelayControl::ClearAll(SwitchReason reason) {
    if (const auto refusal = ManualRefusal()) {
        return {*refusal, static_cast<std::uint8_t>(portOut_ & kByteMask)};
    }
    return Output(0, StatusKind::AllOff, reason);
}

ManualOutcome TRelayControl::SetAll(SwitchReason reason) {
    if (const auto refusal = ManualRefusal()) {
        return {*refusal, static_cast<std::uint8_t>(portOut_ & kByteMask)};
    }
    return Output(kAllRelays, StatusKind::AllOn, reason);
}

ManualOutcome TRelayControl::SetOutput(std::uint8_t byte, SwitchReason reason) {
    if (const auto refusal = ManualRefusal()) {
        return {*refusal, static_cast<std::uint8_t>(portOut_ & kByteMask)};
    }
    // The SET buttons show the byte written, as if pressed to compose it.
    for (int k = 0; k < kRelayCount; ++k) {
        if (SetState(k) != (((byte >> k) & 1) != 0)) ToggleSetButton(k);
    }
    return Write(reason);
}

ManualOutcome TRelayControl::SetRelay(int relay, bool on, SwitchReason reason) {
    if (const auto refusal = ManualRefusal()) {
        return {*refusal, static_cast<std::uint8_t>(portOut_ & kByteMask)};
    }
    if (relay < 1 || relay > kRelayCount) {
        return {ManualOutcomeKind::NoSuchRelay, static_cast<std::uint8_t>(portOut_ & kByteMask)};
    }
    const std::int32_t bit = 1 << (relay - 1);
    const std::int32_t wanted = on ? (portOut_ | bit) : (portOut_ & ~bit);
    return SetOutput(static_cast<std::uint8_t>(wanted & kByteMask), reason);
}

// ---------------------------------------------------------------- close

TRelayControl::CloseStep TRelayControl::BeginClose() {
    if (baseAddress_ != 0 && closing_ == 0) {
        // First phase: the relays go off now; the output byte, the activation
        // and the indicators stay as they are until the close completes.
        closing_ = 1;
        relaysOffFailed_ = WriteOut(0, SwitchCause::Of(SwitchReason::Stop)) ? 0 : 1;
        if (relaysOffFailed_ != 0) view_.ShowStatus(PortTrouble());
        return CloseStep::RelaysOff;
    }
    return CloseStep::Finish;
}

void TRelayControl::ResumeAfterRefusedClose() {
    // Only the first phase of a close switched the relays off.
    const bool relaysSwitchedOff = closing_ == 1;
    closing_ = 0;
    relaysOffFailed_ = 0;
    if (relaysSwitchedOff) WriteOut(portOut_, SwitchCause::Of(SwitchReason::Resumed));
}

void TRelayControl::FinishClose() {
    port_.CloseDriver();
}

// ---------------------------------------------------------------- helpers

int TRelayControl::FindUnreadableRecord(const RecordList& workList, Clock& clock, char separator) {
    for (std::size_t first = 0; first < workList.size(); first += kRecordLines) {
        const std::size_t last = std::min(workList.size(), first + kRecordLines);
        RecordList one(workList.begin() + static_cast<std::ptrdiff_t>(first),
                       workList.begin() + static_cast<std::ptrdiff_t>(last));
        std::int32_t out = 0;
        if (ExecutePortCommandList(one, out, clock, separator) == kPassInvalid) {
            return static_cast<int>(first / kRecordLines);
        }
    }
    return kNoRecord;
}

}  // namespace tav
