#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <thread>
#include <vector>

#include "instance/HandOff.h"

namespace tav {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRetryPause{20};

struct HandleCloser {
    HANDLE handle = nullptr;
    explicit HandleCloser(HANDLE h = nullptr) : handle(h) {}
    ~HandleCloser() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;
};

std::string ErrorText(DWORD error) {
    return "error " + std::to_string(error);
}

// The user's security identifier, of the process `process`'s token.
std::vector<unsigned char> TokenUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    const HandleCloser closer(token);
    DWORD size = 0;
    GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD length = GetLengthSid(user->User.Sid);
    const auto* sid = static_cast<const unsigned char*>(user->User.Sid);
    return std::vector<unsigned char>(sid, sid + length);
}

std::string SidText(std::vector<unsigned char>& sid) {
    char* text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidA(sid.data(), &text)) return {};
    std::string result(text);
    LocalFree(text);
    return result;
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// The pipe's name for this user, or empty when the user cannot be told.
std::wstring PipeName(const std::string& name, std::string& sidText) {
    std::vector<unsigned char> sid = TokenUser(GetCurrentProcess());
    sidText = SidText(sid);
    if (sidText.empty()) return {};
    return Wide("\\\\.\\pipe\\tav4100-" + name + "-" + sidText);
}

DWORD MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<DWORD>(left.count());
}

// One overlapped read or write of exactly `size` bytes on `pipe` by the
// deadline; an operation still pending then is cancelled.
bool Transfer(HANDLE pipe, HANDLE event, bool write, char* data, DWORD size,
              Clock::time_point deadline) {
    while (size > 0) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event;
        ResetEvent(event);
        DWORD done = 0;
        const BOOL at_once = write ? WriteFile(pipe, data, size, nullptr, &overlapped)
                                   : ReadFile(pipe, data, size, nullptr, &overlapped);
        if (!at_once && GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(event, MillisecondsLeft(deadline)) != WAIT_OBJECT_0) {
            CancelIo(pipe);
            GetOverlappedResult(pipe, &overlapped, &done, TRUE);
            return false;
        }
        if (!GetOverlappedResult(pipe, &overlapped, &done, FALSE) || done == 0) return false;
        data += done;
        size -= done;
    }
    return true;
}

}  // namespace

struct HandOffPoint::Handle {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE connected = nullptr;  // signalled when a later copy connects
    HANDLE io = nullptr;         // for reads and writes
    OVERLAPPED connect = {};
    bool copyThere = false;  // a later copy taken, until it is answered
    ~Handle() {
        if (pipe != INVALID_HANDLE_VALUE) {
            CancelIo(pipe);
            CloseHandle(pipe);
        }
        if (connected != nullptr) CloseHandle(connected);
        if (io != nullptr) CloseHandle(io);
    }
    // Waits for the next later copy.
    bool Listen() {
        connect = {};
        connect.hEvent = connected;
        ResetEvent(connected);
        if (ConnectNamedPipe(pipe, &connect)) {
            SetEvent(connected);
            return true;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) SetEvent(connected);
        return error == ERROR_IO_PENDING || error == ERROR_PIPE_CONNECTED;
    }
    void LetGo() {
        DisconnectNamedPipe(pipe);
        copyThere = false;
        Listen();
    }
};

HandOffPoint::HandOffPoint(const std::string& name) : handle_(std::make_unique<Handle>()) {
    std::string sid;
    const std::wstring pipeName = PipeName(name, sid);
    if (pipeName.empty()) {
        problem_ = "the user's security identifier cannot be read";
        return;
    }
    // The user alone, full access; no one else, not even the administrators.
    const std::string sddl = "D:P(A;;GA;;;" + sid + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        problem_ = "the hand-off pipe's access list cannot be made: " + ErrorText(GetLastError());
        return;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    handle_->pipe = CreateNamedPipeW(
        pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
        0, &attributes);
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (handle_->pipe == INVALID_HANDLE_VALUE) {
        problem_ = "the hand-off pipe cannot be made (another process may hold its name): " +
                   ErrorText(error);
        return;
    }
    handle_->connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    handle_->io = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (handle_->connected == nullptr || handle_->io == nullptr || !handle_->Listen()) {
        problem_ = "the hand-off pipe cannot wait for a copy: " + ErrorText(GetLastError());
        return;
    }
    open_ = true;
}

HandOffPoint::~HandOffPoint() = default;

std::intptr_t HandOffPoint::WaitHandle() const {
    return reinterpret_cast<std::intptr_t>(handle_->connected);
}

std::optional<std::string> HandOffPoint::Take(std::chrono::milliseconds patience) {
    if (!open_) return std::nullopt;
    if (handle_->copyThere) handle_->LetGo();
    if (WaitForSingleObject(handle_->connected, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD ignored = 0;
    if (!GetOverlappedResult(handle_->pipe, &handle_->connect, &ignored, FALSE) &&
        GetLastError() != ERROR_PIPE_CONNECTED) {
        handle_->LetGo();
        return std::nullopt;
    }
    const Clock::time_point deadline = Clock::now() + patience;
    unsigned char size[4];
    if (!Transfer(handle_->pipe, handle_->io, false, reinterpret_cast<char*>(size), sizeof size,
                  deadline)) {
        handle_->LetGo();
        return std::nullopt;
    }
    const std::size_t length =
        size[0] | (size[1] << 8) | (size[2] << 16) | (static_cast<std::size_t>(size[3]) << 24);
    std::string path(length, '\0');
    if (length == 0 || length > kHandOffPathLimit ||
        !Transfer(handle_->pipe, handle_->io, false, path.data(), static_cast<DWORD>(length),
                  deadline)) {
        handle_->LetGo();
        return std::nullopt;
    }
    handle_->copyThere = true;
    return path;
}

void HandOffPoint::Answer(bool taken, const std::string& reason) {
    if (!handle_->copyThere) return;
    std::string answer = (taken ? "+" : "-") + reason;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
    if (Transfer(handle_->pipe, handle_->io, true, answer.data(), static_cast<DWORD>(answer.size()),
                 deadline)) {
        // Disconnecting throws away what the copy has not read yet: its close
        // (a read that fails) says it has.
        char rest;
        Transfer(handle_->pipe, handle_->io, false, &rest, 1, deadline);
    }
    handle_->LetGo();
}

HandOverResult HandOver(const std::string& name, const std::string& path,
                        std::chrono::milliseconds reach, std::chrono::milliseconds answerPatience) {
    HandOverResult result;
    if (path.empty() || path.size() > kHandOffPathLimit) {
        result.problem = "the project's path is empty or too long";
        return result;
    }
    Clock::time_point deadline = Clock::now() + reach;
    std::string sid;
    const std::wstring pipeName = PipeName(name, sid);
    if (pipeName.empty()) {
        result.problem = "the user's security identifier cannot be read";
        return result;
    }
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        pipe = CreateFileW(
            pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        // Not made yet (a running copy still starting), or busy with another copy.
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) ||
            Clock::now() + kRetryPause >= deadline) {
            result.problem = "the running copy cannot be reached: " + ErrorText(error);
            return result;
        }
        if (error == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(pipeName.c_str(), MillisecondsLeft(deadline));
        } else {
            std::this_thread::sleep_for(kRetryPause);
        }
    }
    const HandleCloser pipeCloser(pipe);
    deadline = Clock::now() + answerPatience;
    // Nothing is sent to a pipe whose server is not this very user.
    ULONG serverId = 0;
    if (!GetNamedPipeServerProcessId(pipe, &serverId)) {
        result.problem = "the hand-off pipe's server cannot be told: " + ErrorText(GetLastError());
        return result;
    }
    const HandleCloser server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId));
    std::vector<unsigned char> serverSid =
        server.handle != nullptr ? TokenUser(server.handle) : std::vector<unsigned char>();
    std::vector<unsigned char> ownSid = TokenUser(GetCurrentProcess());
    if (serverSid.empty() || ownSid.empty() || !EqualSid(serverSid.data(), ownSid.data())) {
        result.problem = "the hand-off pipe is not held by this user";
        return result;
    }
    // The running copy may bring its window to the front.
    AllowSetForegroundWindow(serverId);
    const HandleCloser event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (event.handle == nullptr) {
        result.problem = "no event for the hand-off: " + ErrorText(GetLastError());
        return result;
    }
    const auto size = static_cast<std::uint32_t>(path.size());
    char header[4] = {static_cast<char>(size), static_cast<char>(size >> 8),
                      static_cast<char>(size >> 16), static_cast<char>(size >> 24)};
    std::string sent = path;
    if (!Transfer(pipe, event.handle, true, header, sizeof header, deadline) ||
        !Transfer(pipe, event.handle, true, sent.data(), static_cast<DWORD>(sent.size()),
                  deadline)) {
        result.problem = "the running copy did not take the project's path";
        return result;
    }
    std::string answer;
    for (;;) {
        char buffer[512];
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event.handle;
        ResetEvent(event.handle);
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            break;  // the running copy closed: the answer is whole
        }
        if (WaitForSingleObject(event.handle, MillisecondsLeft(deadline)) != WAIT_OBJECT_0) {
            CancelIo(pipe);
            GetOverlappedResult(pipe, &overlapped, &got, TRUE);
            result.problem = "the running copy did not answer in time";
            return result;
        }
        if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE) || got == 0) break;
        answer.append(buffer, got);
        // The answer comes in one write, which the running copy keeps open
        // until it has been read.
        break;
    }
    if (answer == "+") {
        result.taken = true;
    } else if (!answer.empty() && answer[0] == '-') {
        result.problem = answer.size() > 1 ? answer.substr(1) : "the running copy refused it";
    } else {
        result.problem = "the running copy gave no answer";
    }
    return result;
}

}  // namespace tav
