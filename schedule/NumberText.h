#pragma once
// Number text: the text form of a floating-point value in a record line. Written
// with 15 significant digits and the regional decimal separator; read back with
// either that separator or a full stop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

// Writes `value` as number text ("0", "1.4", "38345.75", "1E-5").
std::string FormatNumber(double value, char separator);
// The same into a caller's buffer, which is replaced; for the scheduler's hot path.
void FormatNumberTo(std::string& out, double value, char separator);

// Reads number text: blanks around it, an optional sign, digits with at most one
// decimal separator (`separator` or '.'), an optional exponent. nullopt for any
// other text.
std::optional<double> ParseNumber(std::string_view text, char separator);
// The same, for the scheduler's hot path: true and `value` set, or false and
// `value` unchanged.
bool ParseNumberTo(std::string_view text, char separator, double& value);

// Reads a signed 32-bit decimal integer: leading blanks, an optional sign, then
// digits up to the end. nullopt for anything else, an empty text and overflow.
std::optional<std::int32_t> ParseInteger(std::string_view text);

// The conversion errors' own texts: "'abc' is not a valid floating point value".
std::string NotAFloatMessage(std::string_view text);
std::string NotAnIntegerMessage(std::string_view text);

}  // namespace tav
