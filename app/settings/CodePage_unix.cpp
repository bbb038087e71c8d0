#include "app/settings/CodePage.h"

namespace tav {

namespace {

// File names are kept as they are: UTF-8, the local 8-bit encoding Qt uses.
class Utf8CodePage final : public CodePage {
public:
    std::optional<std::string> FromUtf8(std::string_view utf8) const override {
        return std::string(utf8);
    }
    std::string ToUtf8(std::string_view bytes) const override { return std::string(bytes); }
};

}  // namespace

const CodePage& SystemCodePage() {
    static const Utf8CodePage codePage;
    return codePage;
}

}  // namespace tav
