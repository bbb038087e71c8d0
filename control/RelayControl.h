#pragma once
// TRelayControl: the program's rules, without a window. It holds the output
// byte, the byte composed with the SET buttons, the mode, the activation and
// close flags, the first tick and the scheduler's work list; it runs the
// scheduler pass of each tick and acts on its result, activates and
// deactivates, guards the manual outputs and carries the two phases of a close.
// It writes the port itself and tells a ControlView what to show; the main
// window is one view, the service runner another.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "history/SwitchHistory.h"
#include "schedule/Clock.h"
#include "schedule/Mode.h"
#include "schedule/RecordList.h"
#include "schedule/Scheduler.h"

namespace tav {

class TPortIO;

// A fatal report that names no single record.
inline constexpr int kNoRecord = -1;

// What a status message tells, apart from its words: a view decides on the
// kind, and shows the text made from it.
enum class StatusKind {
    Activated,       // "Activated..."
    Deactivated,     // "Deactivated..."
    ModifyRelays,    // a SET button changed the composed byte
    Written,         // Write sent the composed byte
    AllOff,          // Clear All sent 0
    AllOn,           // Set All sent every relay on
    SystemError,     // a pass met a record it cannot read
    PortError,       // the selected LPT cannot be used
    PortWriteError,  // writes to the selected LPT started to fail
    PortOk,          // the selected LPT is usable again
    PortWaiting,     // the selected LPT is waited for
};

// A status message: its kind and the words shown for it, made from the kind
// (and, for the port's kinds, the LPT number) by MakeStatus alone.
struct ControlStatus {
    StatusKind kind;
    std::string text;
};
ControlStatus MakeStatus(StatusKind kind, int lptNumber = 0);

// What the controller has to show. Every call comes after the state it shows
// has changed; the defaults show nothing.
class ControlView {
public:
    virtual ~ControlView() = default;
    // The eight indicators from `portOut`; `allOff` shows every relay in the
    // all-off picture whatever the byte holds.
    virtual void ShowOutput(std::int32_t /*portOut*/, bool /*allOff*/) {}
    // The message of the status bar.
    virtual void ShowStatus(const ControlStatus& /*status*/) {}
    // The Activate button's light.
    virtual void ShowActive(bool /*active*/) {}
    // Whether the mode can be chosen (the Mode menu).
    virtual void EnableModeChoice(bool /*enabled*/) {}
    // Whether the Activate button can be used.
    virtual void EnableActivation(bool /*enabled*/) {}
    // The selected port became usable, or stopped waiting, without a new
    // selection.
    virtual void PortChanged() {}
    // The mode label and the menu's check marks.
    virtual void ShowMode(Mode /*mode*/) {}
    // The SET button of relay index `k` (0..7) shows `on`.
    virtual void ShowSetButton(int /*k*/, bool /*on*/) {}
    // A byte went to the port (the port's state may have changed).
    virtual void PortWritten(std::uint8_t /*value*/) {}
    // A scheduler pass met a record it cannot read and stopped the system.
    // `recordNumber` is the record's place in the list as the editor numbers
    // it (its first line / 9, from 0); kNoRecord when no single record could
    // be named.
    virtual void ReportFatal(std::string_view /*text*/, int /*recordNumber*/) {}
};

// The fixed texts the controller shows; MakeStatus puts them to their kinds.
namespace control_text {
inline constexpr std::string_view kActivated = "Activated...";
inline constexpr std::string_view kDeactivated = "Deactivated...";
inline constexpr std::string_view kModifyRelays = "Modify relays...";
inline constexpr std::string_view kWrite = "Write relay data";
inline constexpr std::string_view kClearAll = "All relays OFF";
inline constexpr std::string_view kSetAll = "All Relays ON";
inline constexpr std::string_view kSystemError = "System error...";
inline constexpr std::string_view kFatal = kFatalText;
// Followed by the LPT number.
inline constexpr std::string_view kPortError = "Port Error: LPT ";
inline constexpr std::string_view kPortWriteError = "Port write error: LPT ";
inline constexpr std::string_view kPortOk = "Port OK: LPT ";
inline constexpr std::string_view kPortWaiting = "Waiting for LPT ";

// The fatal message with the record it names: "Fatal error in time data.
// Record 2." (numbered from 0); the message alone for kNoRecord.
std::string FatalText(int recordNumber);
}  // namespace control_text

// What an output by hand came to. The rule is the same for the window's
// buttons and a remote command: it acts only while active and not in Timer
// mode; a byte it sends that does not reach the port is never taken for
// written.
enum class ManualOutcomeKind {
    Written,           // the byte reached the port
    NotWritten,        // the byte was sent but did not reach a usable port (the status tells why)
    RefusedInactive,   // nothing done: the system is not active
    RefusedTimerMode,  // nothing done: Timer mode takes no output by hand
    NoSuchRelay,       // nothing done: the board has no relay of that number
};
struct ManualOutcome {
    ManualOutcomeKind kind;
    // The output byte afterwards (unchanged when refused).
    std::uint8_t portOut;
    // The rule acted (written or not): what these calls returned as a bool.
    bool Acted() const {
        return kind == ManualOutcomeKind::Written || kind == ManualOutcomeKind::NotWritten;
    }
    // True when it acted, so `if (control.SetAll())` and `taken = control.Write()` read as before.
    operator bool() const { return Acted(); }  // NOLINT(google-explicit-constructor)
};

// What a start runs with once its settings are read.
struct StartUpChoice {
    // The mode as the settings file numbers it; any number but 1, 2 and 3 is
    // Both.
    std::int32_t modeNumber = 0;
    // Activate at once.
    bool autoActive = false;
};

class TRelayControl {
public:
    inline static constexpr std::int32_t kAllRelays = 0xFF;

    // What a tick does: exactly one of the three.
    enum class TickStep {
        RequestClose,  // a close is pending: ask for it again
        StartUp,       // the first tick: run the start-up sequence
        Run,           // show the clock, then RunPass
    };
    // What a close request comes to.
    enum class CloseStep {
        RelaysOff,  // first phase: the relays were switched off; refuse, ask again next tick
        Finish,     // second phase, or no port: ask about the records, write the settings, close
    };

    // `port` is used as it is: the caller opens and selects it. `separator` is
    // the decimal separator of the records' number texts.
    TRelayControl(TPortIO& port, Clock& clock, char separator, ControlView& view);

    // State.
    std::int32_t PortOut() const { return portOut_; }
    std::int32_t SetBits() const { return setBits_; }
    bool SetState(int k) const { return setStates_[static_cast<std::size_t>(k)] != 0; }
    Mode CurrentMode() const { return mode_; }
    bool Active() const { return active_ != 0; }
    bool Closing() const { return closing_ != 0; }
    bool FirstTick() const { return firstTick_ != 0; }
    std::int32_t BaseAddress() const { return baseAddress_; }
    const RecordList& WorkList() const { return workList_; }
    // The decimal separator of the number texts from here on (a reloaded
    // project may use another).
    void SetSeparator(char separator) { separator_ = separator; }

    // ---- the tick
    TickStep NextTick() const;
    // The pass of a running tick: while active, one scheduler pass over the
    // work list; a switch repaints and writes, an unreadable record stops the
    // system with every relay off. Returns the pass's result (kPassUnchanged
    // while inactive).
    int RunPass();

    // ---- start-up
    // The start-up order of the first tick, the same for every program: the
    // first tick is over and every relay shows OFF (BeginStartUp), the driver
    // is opened, then `prepare` reads what the start needs (settings,
    // project) and selects the port (SetUpPort); last, the start it returns is
    // made with `records`, read only then (FinishStartUp). When `prepare`
    // returns nothing the start waits (for a port, say) and the caller makes it
    // later with FinishStartUp. True when the start was made.
    bool StartUp(const RecordList& records,
                 const std::function<std::optional<StartUpChoice>()>& prepare);
    // The same, the records moved into the work list instead of copied; they
    // are left as they are when the start waits.
    bool StartUp(RecordList&& records,
                 const std::function<std::optional<StartUpChoice>()>& prepare);
    // The steps of StartUp.
    // Clears the first tick, takes Both and shows every relay OFF.
    void BeginStartUp();
    // Selects the settings' mode (any number but 1, 2 and 3 is Both), clears
    // the SET buttons' byte and activates when `autoActive`.
    void FinishStartUp(std::int32_t modeNumber, bool autoActive, const RecordList& records);
    void FinishStartUp(std::int32_t modeNumber, bool autoActive, RecordList&& records);

    // ---- the port
    // Selects LPT `lptNumber`; true when the selected port can be used (the
    // driver is open and the port there and free). The base address is then
    // the port's, otherwise 0 and the status tells the port error, or that
    // the port is waited for. Relays that the program switched on at a port it
    // leaves are switched off there first; while active, a port newly taken
    // gets the output byte at once, so the relays follow the selection.
    bool SetUpPort(std::uint8_t lptNumber);
    // Called every tick: a selected port that was waited for is taken up once
    // it can be used, as SetUpPort would, or its error is told. True when the
    // port's state changed.
    bool FollowPort();
    // Whether the Activate button can be used: while active (an active system
    // can always be switched off), after a stop until the mode choice is back,
    // and whenever the port can be used.
    bool ActivationAllowed() const;

    // Writes the output byte again as it stands, for a port whose writes
    // failed and that may be back; true when the byte reached it. The port's
    // return is told as any write's is.
    bool RewriteOutput() { return WriteOut(portOut_, SwitchCause::Of(SwitchReason::Port)); }

    // ---- modes and activation
    void SelectMode(Mode mode);
    // Activates (copying `records` unless Manual) or deactivates.
    void ToggleActive(const RecordList& records);
    // The same, an activation taking the records over instead of copying them.
    void ToggleActive(RecordList&& records);
    // While active, a fresh activation copy of `records` whose first pass runs
    // at once and is written whatever it finds, so relays that stay on do not
    // blink; inactive, the same as activating. In Manual and Both mode the
    // relays switched by hand are kept: only the relays the running records
    // hold are dropped before that first pass, so a reload switches only what
    // the new schedule changes. In Timer mode the byte is the schedule's alone.
    void Reactivate(const RecordList& records);
    // The same, the fresh copy taken over instead of copied.
    void Reactivate(RecordList&& records);

    // ---- relay output by hand
    void ToggleSetButton(int k);
    // The rule of output by hand: each acts only while active and not in
    // Timer mode, and says what it came to (true as a bool when it acted). A
    // byte that did not reach the port shows the port's trouble instead of
    // the message of its own.
    // Write sends the byte the SET buttons compose; ClearAll 0; SetAll every
    // relay on; the SET buttons stay as they are.
    // `reason` is what the switch history tells.
    ManualOutcome Write(SwitchReason reason = SwitchReason::Manual);
    ManualOutcome ClearAll(SwitchReason reason = SwitchReason::Manual);
    ManualOutcome SetAll(SwitchReason reason = SwitchReason::Manual);
    // The relays as `byte` has them: the SET buttons are set to it, and it is
    // written as Write writes it. The rule of a remote command, and of
    // commands that waited together and are folded into one byte.
    ManualOutcome SetOutput(std::uint8_t byte, SwitchReason reason = SwitchReason::Manual);
    // Relay `relay` (1..kRelayCount) on or off, the others as the output byte
    // holds them (SetOutput of that byte); a toggle is
    // SetRelay(n, !RelayOn(n)).
    ManualOutcome SetRelay(int relay, bool on, SwitchReason reason = SwitchReason::Manual);
    // Whether relay `relay` (1..kRelayCount) is on in the output byte.
    bool RelayOn(int relay) const { return ((portOut_ >> (relay - 1)) & 1) != 0; }

    // Every byte that reaches the port from now on is told to `history`
    // with its reason; nullptr keeps none.
    void KeepHistory(SwitchHistory* history) { history_ = history; }

    // ---- close
    CloseStep BeginClose();
    // After a refused second phase: a pending close is dropped and, when the
    // first phase had switched the relays off, they get the output byte back.
    void ResumeAfterRefusedClose();
    // The first phase's 0 did not reach the port: relays may stay on after
    // the close. The status has told the port's trouble.
    bool RelaysOffFailed() const { return relaysOffFailed_ != 0; }
    // The close was allowed: the driver is closed.
    void FinishClose();

    // Numbers the first record of `workList` that a pass cannot read (from 0,
    // as the editor does), or kNoRecord when every record reads on its own.
    static int FindUnreadableRecord(const RecordList& workList, Clock& clock, char separator);

private:
    // The bodies of the overloads above, copying or moving the records.
    template <typename Records>
    bool StartUpWith(Records&& records,
                     const std::function<std::optional<StartUpChoice>()>& prepare);
    template <typename Records>
    void FinishStartUpWith(std::int32_t modeNumber, bool autoActive, Records&& records);
    template <typename Records>
    void ToggleActiveWith(Records&& records);
    template <typename Records>
    void ReactivateWith(Records&& records);
    // A pass met a record it cannot read: inactive, every relay off, told.
    void StopOnUnreadableRecord();
    // Why output by hand is refused now, if it is.
    std::optional<ManualOutcomeKind> ManualRefusal() const;
    ManualOutcome Output(std::int32_t value, StatusKind status, SwitchReason reason);
    // The one way to the port: the low 16 bits of the base address and the
    // low 8 of `value`. A write that starts or stops failing is told once.
    // True when the byte reached the selected port; then it is told to the
    // history with `cause`.
    bool WriteOut(std::int32_t value, const SwitchCause& cause);
    // Writes to the selected, usable port fail now.
    bool PortFailing() const;
    // What the message says after a write that did not get through.
    ControlStatus PortTrouble() const;
    // The selected port is waited for.
    bool PortWaiting() const;
    void ShowActivation();
    ControlStatus PortStatus(StatusKind kind) const;

    TPortIO& port_;
    Clock& clock_;
    char separator_;
    ControlView& view_;

    std::int32_t portOut_ = 0;
    std::int32_t setBits_ = 0;
    std::int32_t baseAddress_ = 0;
    Mode mode_ = Mode::None;
    std::uint8_t firstTick_ = 1;
    std::uint8_t active_ = 0;
    std::uint8_t closing_ = 0;
    std::uint8_t modeChoice_ = 1;       // the Mode menu is enabled
    std::uint8_t relaysMayBeOn_ = 0;    // a byte other than 0 was sent to the selected port
    std::uint8_t waitingForPort_ = 0;   // the selected port is waited for
    std::uint8_t relaysOffFailed_ = 0;  // the close's first phase did not reach the port
    std::array<std::uint8_t, kRelayCount> setStates_{};
    RecordList workList_;
    SwitchHistory* history_ = nullptr;
};

}  // namespace tav
