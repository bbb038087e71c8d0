#include "base/Hex.h"

#include <cstdio>

namespace tav {

std::string HexText(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string ByteText(std::uint8_t byte) {
    return HexText(byte, 2);
}

}  // namespace tav
