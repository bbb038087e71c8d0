#include "preview/Recorder.h"

namespace tav::preview {

Recorder::OpenStretch& Recorder::Of(std::size_t record) {
    if (record >= open_.size()) open_.resize(record + 1);
    return open_[record];
}

void Recorder::Open(std::size_t record, int relay, Ms at) {
    const auto lane = static_cast<std::size_t>(relay - 1);
    Of(record) = {lane, result_.lanes[lane].size()};
    result_.lanes[lane].push_back({at, at, record, false, true});
}

void Recorder::AlreadyOn(std::size_t record, int relay, Ms first) {
    if (options_.collectEvents && options_.collectLanes) Open(record, relay, first);
}

void Recorder::Event(const RecordEvent& event) {
    if (result_.events.size() < options_.eventLimit) {
        result_.events.push_back(event);
    } else {
        ++result_.eventsLeftOut;
    }
}

void Recorder::Switched(Ms at, std::int32_t portOut) {
    if (options_.collectSwitches) {
        result_.switches.push_back({at, static_cast<std::uint8_t>(portOut & 0xFF)});
    }
}

void Recorder::SwitchedOn(std::size_t record, int relay, Ms at) {
    if (!options_.collectEvents) return;
    Event({at, record, relay, RecordEvent::Kind::On});
    if (options_.collectLanes) Open(record, relay, at);
}

void Recorder::Expired(std::size_t record, int relay, Ms at) {
    if (!options_.collectEvents) return;
    Event({at, record, relay, RecordEvent::Kind::Off});
    if (!options_.collectLanes) return;
    OpenStretch& open = Of(record);
    if (open.index == kNone) return;
    Stretch& stretch = result_.lanes[open.lane][open.index];
    stretch.end = at;
    stretch.open = false;
    open.index = kNone;
}

void Recorder::Flipped(std::size_t record) {
    if (!options_.collectEvents || !options_.collectLanes) return;
    const OpenStretch& open = Of(record);
    if (open.index != kNone) result_.lanes[open.lane][open.index].pulsing = true;
}

void Recorder::Close(Ms end) {
    if (!options_.collectEvents) return;
    for (auto& lane : result_.lanes) {
        for (Stretch& stretch : lane) {
            if (stretch.open) stretch.end = end;
        }
    }
}

}  // namespace tav::preview
