#pragma once
// A back end that plays a scripted driver and records, in one sequence, every
// call the component makes to it and every pause it takes.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/PortIO.h"

namespace tav::test {

using RequestBytes = std::array<std::uint8_t, sizeof(DriverRequest)>;

inline RequestBytes BytesOf(const DriverRequest& request) {
    RequestBytes bytes{};
    std::memcpy(bytes.data(), &request, sizeof request);
    return bytes;
}

// Twelve little-endian words as the driver sees them on the wire.
inline RequestBytes WordsToBytes(const std::array<std::uint32_t, 12>& words) {
    RequestBytes bytes{};
    for (std::size_t w = 0; w < words.size(); ++w) {
        for (std::size_t b = 0; b < 4; ++b) {
            bytes[w * 4 + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
        }
    }
    return bytes;
}

struct DriverScript {
    // What the driver does.
    bool loads = true;
    std::optional<std::array<std::uint16_t, 3>> table;  // nothing: function 26 maps nothing
    std::uint32_t token = 0x00C0FFEE;                   // MappedPointer of the table
    bool resolves = true;  // false: the back end cannot resolve the token it got
    // Written into Reserved9 by every answer, to show the record goes back whole.
    std::optional<std::uint32_t> scribble;

    // What the component did, in order: "reset", "load", "unload open",
    // "unload closed", "call 12", "direct 0x378=5", "pause 100".
    std::vector<std::string> events;
    struct Call {
        std::uint32_t function = 0;
        RequestBytes sent{};
    };
    std::vector<Call> calls;

    std::vector<std::string> EventsSince(std::size_t first) const {
        return {events.begin() + static_cast<std::ptrdiff_t>(first), events.end()};
    }
    TPortIO::Sleeper Sleeper() {
        return [this](std::chrono::milliseconds pause) {
            events.push_back("pause " + std::to_string(pause.count()));
        };
    }
};

class ScriptedBackend final : public PortBackend {
public:
    explicit ScriptedBackend(std::shared_ptr<DriverScript> script) : script_(std::move(script)) {}

    void ResetState() override { script_->events.push_back("reset"); }
    bool LoadDriver() override {
        script_->events.push_back("load");
        return script_->loads;
    }
    void UnloadDriver(bool deviceOpen) override {
        script_->events.push_back(deviceOpen ? "unload open" : "unload closed");
    }
    void DriverCall(std::uint32_t function, DriverRequest& request) override {
        script_->events.push_back("call " + std::to_string(function));
        script_->calls.push_back({function, BytesOf(request)});
        if (function == kMapMemoryFunction) {
            request.MappedPointer = script_->table ? script_->token : 0;
        }
        if (script_->scribble) request.Reserved9 = *script_->scribble;
    }
    const std::uint16_t* MappedTable(std::uint32_t mappedPointer) override {
        if (!script_->table || !script_->resolves || mappedPointer != script_->token)
            return nullptr;
        return script_->table->data();
    }
    void DirectWrite(std::uint16_t address, std::uint8_t value) override {
        script_->events.push_back("direct " + std::to_string(address) + "=" +
                                  std::to_string(value));
    }

private:
    std::shared_ptr<DriverScript> script_;
};

}  // namespace tav::test
