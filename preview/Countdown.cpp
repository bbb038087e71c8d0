#include "preview/Countdown.h"

#include <algorithm>
#include <cmath>

#include "schedule/NumberText.h"
#include "schedule/RecordStep.h"

namespace tav::preview {

namespace {
// The most decimals a closed countdown text has: 15 significant digits.
constexpr int kMostDecimals = 15;
// 10^d, exact in doubles.
constexpr double kPowersOfTen[kMostDecimals + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
}  // namespace

std::int64_t Countdowns::NextChange(const std::string& text, std::int64_t limit, bool& fails) {
    RunDown& run = Of(text);
    fails = false;
    if (run.closed && run.decimals == 1) return run.units <= limit ? run.units : -1;
    if (run.closed && run.exact > 0) {
        // Every exact pass leaves more than 0.1: none of them flips. The
        // rest, from less than two tenths, is run pass by pass.
        if (limit <= run.exact) return -1;
        const std::int64_t rest = NextChange(UnitsText(run, run.units - run.exact * run.unitStep),
                                             limit - run.exact, fails);
        return rest < 0 ? -1 : run.exact + rest;
    }
    if (!run.closed && limit >= 1) {
        // A text of more digits than a pass writes, say: from the text its
        // first pass leaves, when that one is closed.
        std::string next = text;
        if (CountDown(next, separator_) == CountdownStep::Running && Of(next).closed) {
            ++stepped_;
            const std::int64_t rest = NextChange(next, limit - 1, fails);
            return rest < 0 ? -1 : 1 + rest;
        }
    }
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
// Texts that are not whole tenths (hand-made, "123456789.123456") are closed
// the same way while they hold at least 0.2: let the text read as the double
// nearest to t/10^d, t whole, 1 <= t < 10^15, d <= 15 decimals. One pass
// leaves (t - 10^(d-1))/10^d, again of at most 15 significant digits, and the
// errors above add up to at most 2^-53 (v + 0.1 + r) for the value v read and
// the result r; with r >= 0.1 that is at most 2^-51 r (= 4.44e-16 r), below
// half the spacing of the 15-digit numbers at r (more than 5e-16 r). So the
// first floor(t / 10^(d-1)) - 1 passes are closed; from the text they leave
// (under 0.2) the last one or two passes are run as the pass runs them.
//
// Other texts (more digits than are written, say) are run down pass by pass;
// but never further than they can run out within the passes asked about: a
// pass takes at most 0.1 and a rounding unit off a text (LowerBound), so a
// text that holds more than that many times the passes asked about is
// answered without running it.
//
// Each text handed out is still checked against one real pass from the one
// before it; were that ever to differ, the text is run down pass by pass.
std::string Countdowns::After(const std::string& text, std::int64_t j) {
    if (j == 0) return text;
    RunDown& run = Of(text);
    if (run.closed && j <= run.exact) {
        std::string result = UnitsText(run, run.units - j * run.unitStep);
        std::string check = j == 1 ? text : UnitsText(run, run.units - (j - 1) * run.unitStep);
        if (CountDown(check, separator_) == CountdownStep::Running && check == result) {
            return result;
        }
        run.closed = false;  // never seen; run it down pass by pass instead
    } else if (run.closed && run.decimals > 1 && run.exact > 0) {
        // Past the exact passes: the rest from the text they leave.
        return After(UnitsText(run, run.units - run.exact * run.unitStep), j - run.exact);
    } else if (!run.closed) {
        std::string next = text;
        if (CountDown(next, separator_) == CountdownStep::Running && Of(next).closed) {
            ++stepped_;
            return After(next, j - 1);
        }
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

std::string Countdowns::UnitsText(const RunDown& run, std::int64_t units) const {
    return FormatNumber(static_cast<double>(units) / kPowersOfTen[run.decimals], separator_);
}

Countdowns::RunDown& Countdowns::Of(const std::string& text) {
    RunDown& run = runs_[text];
    if (!run.known) {
        run.known = true;
        run.text = text;
        double value = 0.0;
        if (ParseNumberTo(text, separator_, value) && value > 0.0 &&
            value < static_cast<double>(kMaxClosedTenths) / 10.0) {
            // The fewest decimals that give the text's value.
            std::int64_t unitStep = 1;
            for (int d = 1; d <= kMostDecimals; ++d, unitStep *= 10) {
                const double scaled = value * kPowersOfTen[d];
                if (!(scaled < static_cast<double>(kMaxClosedTenths))) break;
                const std::int64_t t = std::llround(scaled);
                if (t < 1 || t >= kMaxClosedTenths ||
                    static_cast<double>(t) / kPowersOfTen[d] != value) {
                    continue;
                }
                run.closed = true;
                run.units = t;
                run.decimals = d;
                run.unitStep = unitStep;
                run.exact = d == 1 ? t - 1 : std::max<std::int64_t>(t / unitStep - 1, 0);
                break;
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
