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

namespace {
// The time of `at`, with its date when it is not on the day of `today`.
std::string WhenText(DateTime at, DateTime today) {
    const std::string full = DateTimeText(at);
    const bool sameDay = DateTimeText(std::floor(at)) == DateTimeText(std::floor(today));
    return sameDay ? full.substr(11) : full;
}
}  // namespace

std::string MomentText(const Moment& moment, DateTime today, const RelayNames& names) {
    return WhenText(FromMs(moment.at), today) + " " + RelayTextInLine(moment.relay, names) +
           (moment.on ? " ON" : " OFF");
}

std::string SwitchText(const SwitchEntry& entry, DateTime today, const RelayNames& names) {
    return WhenText(entry.at, today) + " " + RelayTextInLine(entry.relay, names) +
           (entry.on ? " ON, " : " OFF, ") + SwitchReasonText(entry);
}

TimelinePast PastTimeline(const SwitchHistory& history, Ms now, Ms span) {
    TimelinePast past;
    past.from = now - span;
    past.keptFrom = std::max(past.from, ToMs(history.KeptSince()));
    std::array<std::optional<Ms>, kRelayCount> onSince{};
    for (int k = 0; k < kRelayCount; ++k) {
        if (((history.ByteAtStart() >> k) & 1) != 0)
            onSince[static_cast<std::size_t>(k)] = ToMs(history.KeptSince());
    }
    const auto close = [&](std::size_t k, Ms end) {
        const Ms begin = std::max(*onSince[k], past.from);
        end = std::min(end, now);
        if (end >= past.from && end >= begin) past.lanes[k].push_back({begin, end});
        onSince[k].reset();
    };
    for (const SwitchEntry& entry : history.Entries()) {
        const auto k = static_cast<std::size_t>(entry.relay - 1);
        if (k >= onSince.size()) continue;
        const Ms at = ToMs(entry.at);
        if (entry.on) {
            if (!onSince[k]) onSince[k] = at;
        } else if (onSince[k]) {
            close(k, at);
        }
    }
    for (std::size_t k = 0; k < onSince.size(); ++k) {
        if (onSince[k]) close(k, now);
    }
    return past;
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

namespace {
// The past of the timeline and the list of what switched, over the last day.
void AddHistory(ScheduleView& view, SwitchHistory history, DateTime now) {
    history.DropBefore(now);
    view.timeline.past = PastTimeline(history, ToMs(now));
    const Ms from = ToMs(now) - kDayMs;
    for (auto it = history.Entries().rbegin(); it != history.Entries().rend(); ++it) {
        if (ToMs(it->at) < from) break;
        view.switched.push_back(*it);
    }
}
}  // namespace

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
    view.timeline.names = input.names;
    if (input.history) AddHistory(view, *input.history, input.now);
    return view;
}

}  // namespace tav::overview
