#pragma once
// Relays switched on for a while by a command ("relay 3 on-for 30m"): the
// runner holds each one's end on its monotonic clock, apart from the project,
// and switches the relay off when the time is up. Any later command for the
// relay ends its time: on, off, toggle, a new on-for (which starts afresh),
// all on and all off. The clock's readings are passed in.

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "remote/Topics.h"

namespace tav::run {

class OnForTimers {
public:
    using Time = std::chrono::steady_clock::time_point;
    struct Timer {
        Time end;
        std::chrono::seconds duration;  // as it was asked for
    };

    // `command` was carried out at `now`.
    void Taken(const remote::Command& command, Time now);
    struct Ended {
        int relay = 0;  // 1..8
        std::chrono::seconds duration{0};
        friend bool operator==(const Ended&, const Ended&) = default;
    };
    // The relays (lowest first) whose time is up at `now`; their timers are
    // gone.
    std::vector<Ended> Due(Time now);
    // The timer of relay `relay` (1..8), if it has one.
    const std::optional<Timer>& Of(int relay) const;
    // The relay whose time ends first, if any has a timer.
    std::optional<int> First() const;

private:
    std::array<std::optional<Timer>, kRelayCount> timers_{};
};

}  // namespace tav::run
