#pragma once
// The status command's request and answer rules, the same for the unix socket
// and the Windows named pipe: one request line per connection, what makes the
// bytes a client sent a request, a refusal or not yet either, and how a client
// tells an answer it may take from a refusal.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "remote/Topics.h"

namespace tav::remote {

// What a status server is given, and its limits: the same for the socket and
// the pipe, whose servers take them over.
struct StatusServerRules {
    // Gets a request line and gives the answer's text.
    using Handler = std::function<std::string(std::string_view line)>;
    using Log = std::function<void(const std::string& line)>;

    static constexpr std::size_t kMaxClients = 16;
    // Slots one user (account) may hold that is not the instance's own nor
    // the system's.
    static constexpr std::size_t kMaxClientsPerUser = 4;
    // Slots only the instance's own user and the system's may take.
    static constexpr std::size_t kKeptForOwner = 4;
    static constexpr std::chrono::milliseconds kClientPatience{2000};
    // Refusals of one user are logged once, then summed over this time.
    static constexpr std::chrono::seconds kRefusalSummary{60};
};

// What the bytes a client has sent so far hold.
struct RequestRead {
    enum class State {
        More,     // no whole line yet, and not too long: wait for more
        Line,     // `text` is the request line, without its line end
        Refused,  // `text` is the answer that refuses the bytes
    };
    State state = State::More;
    std::string text;
};

inline RequestRead ReadRequest(std::string_view bytes) {
    const std::string tooLong =
        "error: request longer than " + std::to_string(kMaxRequestLine) + " bytes\n";
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
        if (bytes.size() > kMaxRequestLine) return {RequestRead::State::Refused, tooLong};
        return {};
    }
    std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxRequestLine) return {RequestRead::State::Refused, tooLong};
    if (std::any_of(line.begin(), line.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; })) {
        return {RequestRead::State::Refused, "error: the request holds control characters\n"};
    }
    return {RequestRead::State::Line, std::string(line)};
}

// The answer to a client that sent no whole line within the server's patience.
inline std::string NoRequestAnswer(std::chrono::milliseconds patience) {
    return "error: no request within " + std::to_string(patience.count() / 1000) + " s\n";
}

inline constexpr char kBusyAnswer[] = "error: busy, try again\n";

// Whether a client takes an answer as done: the server neither refused the
// client nor found fault with its request.
inline bool AnswerTaken(std::string_view answer) {
    return !answer.starts_with("refused") && !answer.starts_with("error");
}

}  // namespace tav::remote
