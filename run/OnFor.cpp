#include "run/OnFor.h"

namespace tav::run {

void OnForTimers::Taken(const remote::Command& command, Time now) {
    using Kind = remote::Command::Kind;
    if (command.kind == Kind::AllOn || command.kind == Kind::AllOff) {
        timers_.fill(std::nullopt);
        return;
    }
    if (command.relay < 1 || command.relay > kRelayCount) return;
    std::optional<Timer>& timer = timers_[static_cast<std::size_t>(command.relay - 1)];
    if (command.kind == Kind::RelayOnFor) {
        timer = Timer{now + command.duration, command.duration};
    } else {
        timer.reset();
    }
}

std::vector<OnForTimers::Ended> OnForTimers::Due(Time now) {
    std::vector<Ended> due;
    for (std::size_t k = 0; k < timers_.size(); ++k) {
        if (timers_[k] && timers_[k]->end <= now) {
            due.push_back({static_cast<int>(k) + 1, timers_[k]->duration});
            timers_[k].reset();
        }
    }
    return due;
}

const std::optional<OnForTimers::Timer>& OnForTimers::Of(int relay) const {
    static const std::optional<Timer> kNone;
    if (relay < 1 || relay > kRelayCount) return kNone;
    return timers_[static_cast<std::size_t>(relay - 1)];
}

std::optional<int> OnForTimers::First() const {
    std::optional<int> first;
    for (std::size_t k = 0; k < timers_.size(); ++k) {
        if (!timers_[k]) continue;
        if (!first || timers_[k]->end < timers_[static_cast<std::size_t>(*first - 1)]->end) {
            first = static_cast<int>(k) + 1;
        }
    }
    return first;
}

}  // namespace tav::run
