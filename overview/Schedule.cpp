#include "overview/Schedule.h"

#include <cmath>

#include "preview/Preview.h"

namespace tav::overview {

Ms ToMs(DateTime value) {
    return preview::MomentOfValue(value);
}

DateTime FromMs(Ms t) {
    return preview::ClockValue(t);
}

std::string MomentText(const Moment& moment, DateTime today) {
    const DateTime at = FromMs(moment.at);
    const std::string full = DateTimeText(at);
    const bool sameDay = DateTimeText(std::floor(at)) == DateTimeText(std::floor(today));
    return (sameDay ? full.substr(11) : full) + " relay " + std::to_string(moment.relay) +
           (moment.on ? " ON" : " OFF");
}

ScheduleView ComputeSchedule(const ScheduleInput& input, const std::atomic<bool>* cancel) {
    ScheduleView view;
    const std::size_t count = (input.records.size() + kRecordLines - 1) / kRecordLines;
    view.statuses = ClassifyRecords(input.records, input.now, input.separator, cancel);
    view.cells.reserve(count);
    for (std::size_t first = 0; first < input.records.size(); first += kRecordLines) {
        view.cells.push_back(DescribeRecord(input.records, first, input.separator));
    }
    view.fromRunningCopy = input.active;
    const RecordList* source = &input.records;
    std::int32_t portOut = 0;
    std::vector<RecordStatus> runningStatuses;
    if (input.active) {
        source = &input.running;
        portOut = input.portOut;
        view.runningDiffers = !SameRecords(input.records, input.running);
        runningStatuses = ClassifyRecords(input.running, input.now, input.separator, cancel);
        view.running.resize(count);
        for (std::size_t r = 0; r < count && r < runningStatuses.size(); ++r) {
            view.running[r] = runningStatuses[r];
        }
    }
    // The record the passes stop the system on first, in the copy that runs.
    const std::vector<RecordStatus>& sourceStatuses =
        input.active ? runningStatuses : view.statuses;
    view.stoppingRecord = FirstToStop(sourceStatuses);
    if (view.stoppingRecord) view.stopping = sourceStatuses[*view.stoppingRecord];

    const Ms from = ToMs(input.now);
    const preview::Span span{from, from + input.length, kPassMs};
    preview::Options options;
    options.collectSwitches = false;
    options.collectEvents = true;
    options.separator = input.separator;
    options.cancel = cancel;
    preview::Result result = preview::Run(*source, portOut, span, options);

    view.timeline.from = span.from;
    view.timeline.to = span.to;
    view.timeline.now = from;
    view.timeline.lanes = std::move(result.lanes);
    view.timeline.invalidAt = result.invalidAt;
    for (const preview::RecordEvent& e : result.events) {
        if (view.moments.size() >= kMomentsShown) break;
        view.moments.push_back({e.at, e.relay, e.record, e.kind == preview::RecordEvent::Kind::On});
    }
    return view;
}

}  // namespace tav::overview
