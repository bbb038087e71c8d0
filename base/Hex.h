#pragma once
// The hex text of a port byte or address, one spelling for every log line,
// answer and message: "0x" and upper-case digits.

#include <cstdint>
#include <string>

namespace tav {

// `value` in at least `digits` hex digits: HexText(0x378, 3) is "0x378".
std::string HexText(std::uint32_t value, int digits);

// A byte as the relays see it: ByteText(0x81) is "0x81".
std::string ByteText(std::uint8_t byte);

}  // namespace tav
