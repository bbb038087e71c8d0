#include "names/RelayNames.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace tav {

namespace {

constexpr char32_t kSpace = U' ';

// The next code point of `text` at `at`, and its length in bytes; nullopt for
// a sequence that is not valid UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;
};
std::optional<Decoded> DecodeAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;  // a continuation byte, or 0xF8..0xFF
    }
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return Decoded{code, length};
}

// Characters that end or break a line somewhere: C0 and C1 controls, DEL and
// the Unicode line and paragraph separators.
bool BreaksText(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

// Invisible characters that change how the text around them reads: the
// bidirectional marks, embeddings, overrides and isolates, and the byte order
// mark.
bool Invisible(char32_t code) {
    return code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0xFEFF;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::optional<std::string> CleanRelayName(std::string_view typed) {
    std::vector<char32_t> codes;
    for (std::size_t at = 0; at < typed.size();) {
        const auto decoded = DecodeAt(typed, at);
        if (!decoded) return std::nullopt;
        at += decoded->length;
        if (Invisible(decoded->code)) continue;
        codes.push_back(BreaksText(decoded->code) ? kSpace : decoded->code);
    }
    // Spaces at either end are dropped before the bound is applied, and again
    // after it, where the cut may leave one at the end.
    std::size_t first = 0;
    while (first < codes.size() && codes[first] == kSpace) ++first;
    std::size_t last = std::min(codes.size(), first + kRelayNameMaxCodePoints);
    while (last > first && codes[last - 1] == kSpace) --last;
    std::string clean;
    for (std::size_t i = first; i < last; ++i) AppendUtf8(clean, codes[i]);
    return clean;
}

std::size_t CodePointCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::string RelayText(int relay, const RelayNames& names) {
    std::string text = "Relay " + std::to_string(relay);
    if (relay >= 1 && relay <= kRelayCount) {
        const std::string& name = names[static_cast<std::size_t>(relay - 1)];
        if (!name.empty()) text += " (" + name + ")";
    }
    return text;
}

std::string RelayTextInLine(int relay, const RelayNames& names) {
    std::string text = RelayText(relay, names);
    text[0] = 'r';
    return text;
}

std::string RelayNameFaultText(RelayNameFault fault, std::string_view option) {
    const std::string quoted = "'" + std::string(option) + "'";
    switch (fault) {
        case RelayNameFault::NoEquals:
            return quoted + " has no '=' between the relay and its name (3=Pump)";
        case RelayNameFault::BadRelay:
            return quoted + " does not begin with a relay 1 to 8 (3=Pump)";
        case RelayNameFault::NotUtf8:
            return quoted + " has a name that is not UTF-8 text";
    }
    return quoted;
}

ParsedRelayName ParseRelayNameOption(std::string_view text) {
    ParsedRelayName parsed;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        parsed.fault = RelayNameFault::NoEquals;
        return parsed;
    }
    const std::string_view relay = text.substr(0, equals);
    if (relay.size() != 1 || relay[0] < '1' || relay[0] > '0' + kRelayCount) {
        parsed.fault = RelayNameFault::BadRelay;
        return parsed;
    }
    auto name = CleanRelayName(text.substr(equals + 1));
    if (!name) {
        parsed.fault = RelayNameFault::NotUtf8;
        return parsed;
    }
    parsed.option = RelayNameOption{relay[0] - '0', std::move(*name)};
    return parsed;
}

std::vector<std::string> FormatRelayNames(const RelayNames& names) {
    std::vector<std::string> lines;
    for (const std::string& name : names) lines.push_back(CleanRelayName(name).value_or(""));
    return lines;
}

RelayNames ParseRelayNames(const std::vector<std::string>& lines) {
    RelayNames names;
    for (std::size_t k = 0; k < names.size() && k < lines.size(); ++k) {
        names[k] = CleanRelayName(lines[k]).value_or("");
    }
    return names;
}

RelayNames ReadRelayNamesFile(const std::filesystem::path& path, std::string* reason) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return {};  // no names: nothing to tell
    const auto lines = ReadLinesFile(path, reason);
    if (!lines) return {};
    return ParseRelayNames(*lines);
}

std::optional<std::string> WriteRelayNamesFile(const std::filesystem::path& path,
                                               const RelayNames& names, Disk& disk) {
    return WriteLinesFile(path, FormatRelayNames(names), disk);
}

}  // namespace tav
