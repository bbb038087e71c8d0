#include "preview/Countdown.h"

#include <algorithm>
#include <cmath>

#include "schedule/NumberText.h"
#include "schedule/RecordStep.h"

namespace tav::preview {

std::int64_t Countdowns::NextChange(const std::string& text, std::int64_t limit, bool& fails) {
    RunDown& run = Of(text);
    fails = false;
    if (run.closed) return run.tenths <= limit ? run.tenths : -1;
    Step(run, limit);
    if (run.failAt >= 0 && run.failAt <= limit) {
        fails = true;
        return run.failAt;
    }
    if (run.flipAfter >= 0 && run.flipAfter <= limit) return run.flipAfter;
    return -1;
}

// The closed form. Let the text read as x_t, the double nearest to t/10, for a
// whole t with 1 <= t < 10^15. Then the text after j passes (j < t) is the
// number text of (t-j)/10, read back as x_(t-j), and the t-th pass flips.
//
// One pass from x_t: |x_t - t/10| <= u(t/10)/2, where u(v) is the spacing of
// the doubles at v (at most 2^-52 v); the 0.1 subtracted is off from 1/10 by
// at most u(0.1)/2 <= u((t-1)/10)/2; the subtraction rounds once more, by at
// most u((t-1)/10)/2; and u(t/10) <= 2 u((t-1)/10). So the result r is within
// 2 u((t-1)/10) <= 2 * 2^-52 (t-1)/10 of (t-1)/10.
//
// The number text has 15 significant digits. (t-1)/10 has at most 15 (t-1 is
// below 10^15), so it is one of the 15-digit numbers, whose neighbours lie at
// least 10^-15 (t-1)/10 away (the spacing of 15-digit numbers at v is
// 10^(floor(log10 v) - 14), more than 10^-15 v), and rounding r to 15 digits
// gives (t-1)/10 itself when the error is below half of that. The closing
// inequality:
//
//     2 * 2^-52  (= 4.44e-16)  <  10^-15 / 2  (= 5e-16).
//
// The written text is then exactly that of (t-1)/10, which reads back as
// x_(t-1): the same statement one tenth lower. For t = 1 the read value is the
// double nearest to 0.1, and subtracting that same double gives exactly 0,
// which flips.
//
// Why 10^15: below it t/10 has at most the 15 significant digits written,
// and t stays inside the doubles' exact integers (2^53 ~ 9e15), so x_t * 10
// rounds to t and t/10 computed in doubles is x_t (the test in Of). Every
// duration the editor takes (at most 15 characters, one decimal) is below it,
// and 10^15 passes are far more than a span of the years 1..9999 holds at
// 100 ms (about 3.2e12). A longer text cannot be written with one decimal:
// from 10^14 on, a pass's 0.1 is lost in the rounding to 15 digits and the
// text stays as it is, which one pass shows (Step: stuck).
//
// Texts that are not whole tenths (hand-made) are run down pass by pass; but
// never further than they can run out within the passes asked about: a pass
// takes at most 0.1 and a rounding unit off a text (LowerBound), so a text
// that holds more than that many times the passes asked about is answered
// without running it.
//
// Each text handed out is still checked against one real pass from the one
// before it; were that ever to differ, the text is run down pass by pass.
std::string Countdowns::After(const std::string& text, std::int64_t j) {
    if (j == 0) return text;
    RunDown& run = Of(text);
    if (run.closed && j < run.tenths) {
        std::string result = TenthsText(run.tenths - j);
        std::string check = j == 1 ? text : TenthsText(run.tenths - j + 1);
        if (CountDown(check, separator_) == CountdownStep::Running && check == result) {
            return result;
        }
        run.closed = false;  // never seen; run it down pass by pass instead
    }
    // A text that a pass no longer changes stays as it is, however many
    // passes follow.
    if (!run.closed) {
        Step(run, std::min<std::int64_t>(j, 2));
        if (run.stuck && j >= run.stepped - 1) return run.text;
    }
    std::string result = text;
    for (std::int64_t i = 0; i < j; ++i) {
        ++stepped_;
        if (CountDown(result, separator_) != CountdownStep::Running) break;
    }
    return result;
}

namespace {

// At least how many more passes a text that reads `value` runs before it
// flips: each pass takes 0.1 off (the double nearest to it, off by less than
// 10^-17), and the subtraction and the rounding to 15 digits add at most
// 10^-14 of the value; so at most 0.1 + 10^-17 + 10^-14 value per pass.
std::int64_t LowerBound(double value) {
    if (!(value > 0.0)) return 0;
    const double most = 0.1 + 1e-17 + 1e-14 * value;
    const double passes = std::floor(value / most) - 1.0;
    if (!(passes > 0.0)) return 0;
    return passes >= 9e18 ? std::int64_t{9'000'000'000'000'000'000}
                          : static_cast<std::int64_t>(passes);
}

}  // namespace

std::string Countdowns::TenthsText(std::int64_t tenths) const {
    return FormatNumber(static_cast<double>(tenths) / 10.0, separator_);
}

Countdowns::RunDown& Countdowns::Of(const std::string& text) {
    RunDown& run = runs_[text];
    if (!run.known) {
        run.known = true;
        run.text = text;
        double value = 0.0;
        if (ParseNumberTo(text, separator_, value) && value > 0.0 &&
            value < static_cast<double>(kMaxClosedTenths) / 10.0) {
            const std::int64_t t = std::llround(value * 10.0);
            if (t >= 1 && t < kMaxClosedTenths && static_cast<double>(t) / 10.0 == value) {
                run.closed = true;
                run.tenths = t;
            }
        }
    }
    return run;
}

void Countdowns::Step(RunDown& run, std::int64_t limit) {
    // Once the text has been read (a text written by a pass always reads
    // again), one that cannot run out within the limit is left as it is.
    const auto cannotRunOut = [&] {
        double value = 0.0;
        return ParseNumberTo(run.text, separator_, value) &&
               LowerBound(value) > limit - run.stepped;
    };
    if (run.stepped > 0 && cannotRunOut()) return;
    while (run.flipAfter < 0 && run.failAt < 0 && !run.stuck && run.stepped < limit) {
        if (run.stepped == 1 && cannotRunOut()) return;
        const std::string before = run.text;
        const CountdownStep step = CountDown(run.text, separator_);
        ++run.stepped;
        ++stepped_;
        if (step == CountdownStep::Unreadable) {
            run.failAt = run.stepped;
        } else if (step == CountdownStep::RanOut) {
            run.flipAfter = run.stepped;
        } else if (run.text == before) {
            run.stuck = true;
        }
    }
}

}  // namespace tav::preview
