#pragma once
// What becomes of a toggling record's countdown text over the passes that run
// it down while the record stays on: each pass reads it, subtracts 0.1 and
// writes the result back as number text (CountDown in schedule/RecordStep.h),
// and the pass whose result is 0 or less flips the toggle phase. The engine
// asks how many passes a text lasts and what it reads after some of them,
// without running every pass.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tav::preview {

// Countdowns of t tenths of a second with 1 <= t < this are run down in closed
// form (Countdowns::After, whose comment gives the reason and the bound);
// others pass by pass.
inline constexpr std::int64_t kMaxClosedTenths = 1'000'000'000'000'000;  // 10^15

class Countdowns {
public:
    explicit Countdowns(char separator) : separator_(separator) {}

    // The pass (counted from 1 after the text was written) that flips, or
    // that cannot read the text (then `fails` is set), looking at most `limit`
    // passes ahead; -1 for neither within them.
    std::int64_t NextChange(const std::string& text, std::int64_t limit, bool& fails);

    // The text after j passes (0 <= j, and before the pass that flips or
    // cannot read it).
    std::string After(const std::string& text, std::int64_t j);

    // How many passes were run one by one to answer: the work done beyond
    // the closed form.
    std::int64_t Stepped() const { return stepped_; }

private:
    // What is known of the passes that run one text down.
    struct RunDown {
        bool known = false;
        // The text reads as the double nearest to units/10^decimals, with
        // 1 <= units < kMaxClosedTenths and 1 <= decimals <= 15: After is
        // closed for the first `exact` passes, each taking `unitStep` units
        // (one tenth) off. Whole tenths (decimals 1) last `units` passes.
        bool closed = false;
        std::int64_t units = 0;
        int decimals = 1;
        std::int64_t unitStep = 1;
        std::int64_t exact = 0;
        // Run pass by pass otherwise: how many passes have been run from the
        // text, the text after them, and what was found.
        std::int64_t stepped = 0;
        std::string text;
        std::int64_t flipAfter = -1;  // the pass (1-based) that flips; -1 none yet
        std::int64_t failAt = -1;     // the pass that cannot read the text; -1 none
        bool stuck = false;           // the text no longer changes: it never flips
    };

    // The text the passes write for units/10^decimals.
    std::string UnitsText(const RunDown& run, std::int64_t units) const;
    RunDown& Of(const std::string& text);
    void Step(RunDown& run, std::int64_t limit);

    char separator_;
    std::unordered_map<std::string, RunDown> runs_;
    std::int64_t stepped_ = 0;
};

}  // namespace tav::preview
