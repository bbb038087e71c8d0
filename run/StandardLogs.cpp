#include "run/StandardLogs.h"

#include <chrono>

#include "run/Texts.h"

namespace tav::run {

namespace {

using Steady = std::chrono::steady_clock;

// How long the last lines are given to go out at the end.
constexpr auto kFinalDrain = std::chrono::seconds(1);

}  // namespace

StandardLogs::StandardLogs(Clock& clock, const StandardStreams& streams)
    : clock_(clock),
      out_(kStandardOutput, streams.outPrefixes,
           [this] { return LocalTimeText(clock_.Now()) + ' '; }),
      err_(kStandardError, streams.errPrefixes),
      oneStream_(streams.oneStream) {}

void StandardLogs::Line(Priority priority, const std::string& text) {
    out_.Line(priority, text);
}

void StandardLogs::Problem(Priority priority, const std::string& text) {
    if (!oneStream_) err_.Line(priority, std::string(kProgram) + ": " + text);
    out_.Line(priority, text);
}

void StandardLogs::Drain() {
    const auto deadline = Steady::now() + kFinalDrain;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    };
    out_.Drain(left());
    err_.Drain(left());
}

}  // namespace tav::run
