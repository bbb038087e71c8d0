#pragma once
// The system's ANSI code page, in which the settings file's lines are kept:
// the code page of Windows' "A" functions there, UTF-8 on other systems (as
// Qt's 8-bit local encoding is there).

#include <optional>
#include <string>
#include <string_view>

namespace tav {

class CodePage {
public:
    virtual ~CodePage() = default;
    // `utf8` in the code page; nullopt when some character has no place in it
    // (and would be written as a look-alike or a question mark).
    virtual std::optional<std::string> FromUtf8(std::string_view utf8) const = 0;
    // Bytes in the code page as UTF-8.
    virtual std::string ToUtf8(std::string_view bytes) const = 0;
};

// The system's own.
const CodePage& SystemCodePage();

}  // namespace tav
