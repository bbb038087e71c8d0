#pragma once
// What the passes of a span leave to be seen in a Result: every pass that
// switched, with the output byte after it, the records' own ON and OFF
// events, and the stretches of the relays' lanes. Written alike by the engine
// and by the pass-by-pass reference, each as far as its options ask.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "preview/Preview.h"

namespace tav::preview {

class Recorder {
public:
    Recorder(Result& result, const Options& options) : result_(result), options_(options) {}

    // Record `record` on relay `relay` is on when the span starts (a running
    // copy): its stretch begins at the first pass, without an event.
    void AlreadyOn(std::size_t record, int relay, Ms first);
    // A pass at `at` switched; `portOut` is the output byte after it.
    void Switched(Ms at, std::int32_t portOut);
    void SwitchedOn(std::size_t record, int relay, Ms at);
    void Expired(std::size_t record, int relay, Ms at);
    // The record's toggle pattern flipped its relay while it was on.
    void Flipped(std::size_t record);
    // The stretches still open end at `end`: the span's last pass, or the
    // pass that could not read a record.
    void Close(Ms end);

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Where a record's open stretch lies: its lane and its place there.
    struct OpenStretch {
        std::size_t lane = 0;
        std::size_t index = kNone;
    };
    OpenStretch& Of(std::size_t record);
    void Event(const RecordEvent& event);
    void Open(std::size_t record, int relay, Ms at);

    Result& result_;
    const Options& options_;
    std::vector<OpenStretch> open_;  // by record number
};

}  // namespace tav::preview
