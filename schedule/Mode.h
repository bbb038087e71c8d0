#pragma once
// The operating modes: which sources may drive the relays. The numbers are
// those of the settings file and of tav4100-plan's --mode.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tav {

enum class Mode : std::int32_t {
    None = 0,    // before the start-up sequence has chosen one
    Manual = 1,  // the output buttons only; activation copies no records
    Timer = 2,   // the timer records only; the output buttons do nothing
    Both = 3,    // records and output buttons
};

// The mode a settings line or an option names: 1, 2 or 3; nullopt otherwise.
constexpr std::optional<Mode> ModeFromNumber(std::int32_t number) {
    if (number < static_cast<std::int32_t>(Mode::Manual) ||
        number > static_cast<std::int32_t>(Mode::Both)) {
        return std::nullopt;
    }
    return static_cast<Mode>(number);
}

constexpr std::int32_t ModeNumber(Mode mode) {
    return static_cast<std::int32_t>(mode);
}

// Whether activation copies the records into the work list: in every mode
// but Manual.
constexpr bool CopiesRecords(Mode mode) {
    return mode != Mode::Manual;
}

// Whether Write, Clear All and Set All act while the system is active.
constexpr bool TakesManualOutput(Mode mode) {
    return mode != Mode::Timer;
}

// The text of the mode label.
constexpr std::string_view ModeLabelText(Mode mode) {
    switch (mode) {
        case Mode::Manual:
            return "Manual";
        case Mode::Timer:
            return "Timer";
        case Mode::Both:
        case Mode::None:
            break;
    }
    return "Timer/Manual";
}

}  // namespace tav
