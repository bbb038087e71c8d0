#include <windows.h>

#include "app/settings/CodePage.h"

namespace tav {

namespace {

std::wstring Wide(UINT codePage, std::string_view bytes, DWORD flags) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, flags, bytes.data(), size, wide.data(), length);
    return wide;
}

class AnsiCodePage final : public CodePage {
public:
    std::optional<std::string> FromUtf8(std::string_view utf8) const override {
        if (utf8.empty()) return std::string();
        const std::wstring wide = Wide(CP_UTF8, utf8, MB_ERR_INVALID_CHARS);
        if (wide.empty()) return std::nullopt;
        // No look-alikes ("ź" as "z"): a character without its own place in
        // the code page is a failure, not a guess.
        BOOL usedDefault = FALSE;
        const int size = static_cast<int>(wide.size());
        const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size,
                                               nullptr, 0, nullptr, &usedDefault);
        if (length <= 0 || usedDefault) return std::nullopt;
        std::string bytes(static_cast<std::size_t>(length), '\0');
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, bytes.data(), length,
                            nullptr, &usedDefault);
        // Only what reads back the same counts as held.
        if (usedDefault || Wide(CP_ACP, bytes, 0) != wide) return std::nullopt;
        return bytes;
    }

    std::string ToUtf8(std::string_view bytes) const override {
        const std::wstring wide = Wide(CP_ACP, bytes, 0);
        if (wide.empty()) return {};
        const int size = static_cast<int>(wide.size());
        const int length =
            WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
        if (length <= 0) return {};
        std::string utf8(static_cast<std::size_t>(length), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
        return utf8;
    }
};

}  // namespace

const CodePage& SystemCodePage() {
    static const AnsiCodePage codePage;
    return codePage;
}

}  // namespace tav
