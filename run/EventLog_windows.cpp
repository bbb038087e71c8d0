#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

// The messages' identifiers, made by windmc from EventMessages.mc.
#include "EventMessages.h"
#include "run/Service.h"

namespace tav::run {

namespace {

std::wstring WideText(std::string_view text) {
    if (text.empty()) return {};
    // Bytes that are not UTF-8 become U+FFFD: the line is still logged.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    }
    return out;
}

}  // namespace

EventLog::EventLog(std::string_view name)
    : handle_(RegisterEventSourceW(nullptr, kEventSource)), prefix_(ServiceName(name) + L": ") {}

EventLog::~EventLog() {
    if (handle_ != nullptr) DeregisterEventSource(handle_);
}

void EventLog::Line(Priority priority, const std::string& text) {
    WORD type = EVENTLOG_INFORMATION_TYPE;
    DWORD id = TAV_EVENT_INFORMATION;
    if (priority == Priority::Error) {
        type = EVENTLOG_ERROR_TYPE;
        id = TAV_EVENT_ERROR;
    } else if (priority == Priority::Warning) {
        type = EVENTLOG_WARNING_TYPE;
        id = TAV_EVENT_WARNING;
    }
    const std::wstring line = prefix_ + WideText(text);
    const wchar_t* strings[] = {line.c_str()};
    if (handle_ == nullptr ||
        !ReportEventW(handle_, type, 0, id, nullptr, 1, 0, strings, nullptr)) {
        ++dropped_;
    }
}

void EventLog::Problem(Priority priority, const std::string& text) {
    Line(priority, text);
}

}  // namespace tav::run
