#include "overview/Schedule.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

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

namespace {

// What makes a record the record it is: its first six lines, and how many
// lines it has when the end of the list cuts it short.
std::vector<std::string> Identity(const RecordList& list, std::size_t first) {
    const std::size_t lines = std::min(kRecordLines, list.size() - first);
    const std::size_t kept = std::min(lines, static_cast<std::size_t>(kStateLine));
    std::vector<std::string> key(list.begin() + static_cast<std::ptrdiff_t>(first),
                                 list.begin() + static_cast<std::ptrdiff_t>(first + kept));
    if (lines < kRecordLines) key.push_back("\n" + std::to_string(lines));
    return key;
}

}  // namespace

std::vector<std::optional<std::size_t>> PairWithRunning(const RecordList& records,
                                                        const RecordList& running) {
    std::map<std::vector<std::string>, std::deque<std::size_t>> waiting;
    for (std::size_t first = 0; first < running.size(); first += kRecordLines) {
        waiting[Identity(running, first)].push_back(first / kRecordLines);
    }
    std::vector<std::optional<std::size_t>> pairs;
    for (std::size_t first = 0; first < records.size(); first += kRecordLines) {
        std::optional<std::size_t> pair;
        const auto it = waiting.find(Identity(records, first));
        if (it != waiting.end() && !it->second.empty()) {
            pair = it->second.front();
            it->second.pop_front();
        }
        pairs.push_back(pair);
    }
    return pairs;
}

std::string RecordName(const ScheduleView& view, std::size_t record) {
    if (!view.fromRunningCopy) return "record " + std::to_string(record);
    const std::optional<std::size_t> own =
        record < view.editorRecord.size() ? view.editorRecord[record] : std::nullopt;
    if (own) return "record " + std::to_string(*own);
    return "record " + std::to_string(record) + " of the running copy (no longer in the editor)";
}

ScheduleView ComputeSchedule(const ScheduleInput& input) {
    ScheduleView view;
    const std::size_t count = (input.records.size() + kRecordLines - 1) / kRecordLines;
    view.statuses = ClassifyRecords(input.records, input.now, input.separator);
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
        runningStatuses = ClassifyRecords(input.running, input.now, input.separator);
        view.runningRecord = PairWithRunning(input.records, input.running);
        view.running.resize(count);
        view.editorRecord.resize(runningStatuses.size());
        for (std::size_t r = 0; r < count; ++r) {
            if (!view.runningRecord[r]) continue;
            view.running[r] = runningStatuses[*view.runningRecord[r]];
            view.editorRecord[*view.runningRecord[r]] = r;
        }
        for (std::size_t r = 0; r < runningStatuses.size(); ++r) {
            if (view.editorRecord[r]) continue;
            view.runningOnly.push_back(
                {r, DescribeRecord(input.running, r * kRecordLines, input.separator),
                 runningStatuses[r]});
        }
    }
    // The record the passes stop the system on first, in the copy that runs.
    const std::vector<RecordStatus>& sourceStatuses =
        input.active ? runningStatuses : view.statuses;
    view.stoppingRecord = FirstToStop(sourceStatuses);
    if (view.stoppingRecord) view.stopping = sourceStatuses[*view.stoppingRecord];

    const Ms from = ToMs(input.now);
    const preview::Span span{from, from + input.length, kPassIntervalMs};
    preview::Options options;
    options.collectSwitches = false;
    options.collectEvents = true;
    options.separator = input.separator;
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
