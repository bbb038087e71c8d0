#include "schedule/NumberText.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tav {
namespace {

constexpr int kSignificantDigits = 15;
// Plain notation for decimal exponents (value = 0.d1d2... x 10^e) in this range.
constexpr int kMinPlainExponent = -3;
constexpr int kMaxPlainExponent = 15;
// "-d.dddddddddddddde-308": room enough for to_chars in scientific form.
constexpr std::size_t kScientificBufferSize = 32;
// Number texts longer than this are copied to the heap before conversion.
constexpr std::size_t kStackTextSize = 64;

// Powers of ten that a double holds exactly.
constexpr int kMaxExactPowerOfTen = 22;
constexpr double kPowersOfTen[kMaxExactPowerOfTen + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Up to 19 digits fit an unsigned 64-bit integer without wrapping.
constexpr std::size_t kMaxExactDigits = 19;
constexpr std::uint64_t kIntegerPowersOfTen[kMaxExactDigits + 1] = {1u,
                                                                    10u,
                                                                    100u,
                                                                    1'000u,
                                                                    10'000u,
                                                                    100'000u,
                                                                    1'000'000u,
                                                                    10'000'000u,
                                                                    100'000'000u,
                                                                    1'000'000'000u,
                                                                    10'000'000'000u,
                                                                    100'000'000'000u,
                                                                    1'000'000'000'000u,
                                                                    10'000'000'000'000u,
                                                                    100'000'000'000'000u,
                                                                    1'000'000'000'000'000u,
                                                                    10'000'000'000'000'000u,
                                                                    100'000'000'000'000'000u,
                                                                    1'000'000'000'000'000'000u,
                                                                    10'000'000'000'000'000'000u};
constexpr std::uint64_t kFifteenDigitLimit = 1'000'000'000'000'000;  // 10^15
// Integers up to 2^53 are exact in a double.
constexpr std::uint64_t kMaxExactInteger = std::uint64_t{1} << 53;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Eight digit characters at once, on little-endian machines: whether all
// eight bytes are digits, and their value.
bool AreEightDigits(const char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return (((v & 0xF0F0F0F0F0F0F0F0) | (((v + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
            0x3333333333333333);
}

std::uint32_t EightDigitsValue(const char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    v = (v & 0x0F0F0F0F0F0F0F0F) * 2561 >> 8;
    v = (v & 0x00FF00FF00FF00FF) * 6553601 >> 16;
    return static_cast<std::uint32_t>((v & 0x0000FFFF0000FFFF) * 42949672960001 >> 32);
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Reads digits from p up to end into `value` (wrapping past 19 digits);
// returns the end of the digits.
[[gnu::always_inline]] inline const char* ReadDigits(const char* p, const char* end,
                                                     std::uint64_t& value) {
    if constexpr (kLittleEndian) {
        while (end - p >= 8 && AreEightDigits(p)) {
            value = value * 100'000'000 + EightDigitsValue(p);
            p += 8;
        }
    }
    while (p != end && IsDigit(*p)) {
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
    }
    return p;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The 15 significant digits of a positive finite value, correctly rounded:
// value ~ d1.d2d3...d15 x 10^exponent10.
// `count` is the number of digits left when trailing zeros are dropped.
struct Digits {
    char digit[kSignificantDigits];
    int count = kSignificantDigits;
    int exponent10 = 0;
};

void DigitsByToChars(double value, Digits& out) {
    char buffer[kScientificBufferSize];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::scientific, kSignificantDigits - 1);
    const char* p = buffer;
    int count = 0;
    for (; p != result.ptr && *p != 'e'; ++p) {
        if (IsDigit(*p)) out.digit[count++] = *p;
    }
    int exponent = 0;
    ++p;  // 'e'
    const bool negative = *p == '-';
    for (++p; p < result.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    out.exponent10 = negative ? -exponent : exponent;
    out.count = kSignificantDigits;
    while (out.count > 1 && out.digit[out.count - 1] == '0') --out.count;
}

// Drops the trailing zeros of the decimal digits of `integer` (not zero),
// largest steps first; returns how many were dropped.
int DropTrailingZeros(std::uint64_t& integer) {
    int dropped = 0;
    // The quotient taken first, by a constant, so that each step is a
    // multiplication and not a division instruction.
    const auto step = [&](std::uint64_t unit, int digits) {
        const std::uint64_t quotient = integer / unit;
        if (quotient * unit == integer) {
            integer = quotient;
            dropped += digits;
        }
    };
    step(100'000'000, 8);
    step(10'000, 4);
    step(100, 2);
    step(10, 1);
    return dropped;
}

// The fast form: scale by an exact power of ten so that 15 digits stand
// before the point, and round. The scaling rounds once, by at most half a
// unit in the last place; when that could move the result across a rounding
// boundary the exact conversion decides.
bool DigitsByScaling(double value, Digits& out) {
    // 10^k <= value < 10^(k+1); below 1 the estimate may be one off, which
    // the digit count below catches.
    int k = 0;
    if (value >= 1.0) {
        while (k < kMaxExactPowerOfTen && value >= kPowersOfTen[k + 1]) ++k;
        if (k >= kMaxExactPowerOfTen) return false;
    } else {
        int m = 1;
        while (m <= kMaxExactPowerOfTen && value * kPowersOfTen[m] < 1.0) ++m;
        if (m > kMaxExactPowerOfTen) return false;
        k = -m;
    }
    const int shift = kSignificantDigits - 1 - k;  // scaled = value x 10^shift
    if (shift > kMaxExactPowerOfTen || shift < -kMaxExactPowerOfTen) return false;
    const double scaled = shift >= 0 ? value * kPowersOfTen[shift] : value / kPowersOfTen[-shift];
    // Below 10^16 here: the conversion is floor, without a library call.
    const auto wholeInteger = static_cast<std::uint64_t>(scaled);
    const auto whole = static_cast<double>(wholeInteger);
    const double fraction = scaled - whole;  // exact
    // One unit in the last place of `scaled`: twice its largest error.
    const auto exponentBits = std::bit_cast<std::uint64_t>(scaled) & 0x7FF0000000000000;
    const double margin = std::bit_cast<double>(exponentBits - (std::uint64_t{52} << 52));
    if (std::fabs(fraction - 0.5) <= margin) return false;
    std::uint64_t integer = wholeInteger + (fraction > 0.5 ? 1 : 0);
    int exponent = k;
    if (integer == kFifteenDigitLimit) {  // 9.99...95 rounded up to 10.0
        integer /= 10;
        ++exponent;
    }
    // Not 15 digits: the estimate of k was off.
    if (integer >= kFifteenDigitLimit || integer < kFifteenDigitLimit / 10) return false;
    // At most 14 zeros follow the first digit, which is not zero.
    const int count = kSignificantDigits - DropTrailingZeros(integer);
    int i = count;
    for (; i >= 2; i -= 2) {
        std::memcpy(out.digit + i - 2, kDigitPairs + 2 * (integer % 100), 2);
        integer /= 100;
    }
    if (i == 1) out.digit[0] = static_cast<char>('0' + integer);
    out.count = count;
    out.exponent10 = exponent;
    return true;
}

// The exact conversion of a text already checked to be number text, for the
// texts the fast form cannot take (more than 15 digits, large exponents).
// `point` is the decimal point's place in `text` or null.
[[gnu::noinline]] std::optional<double> ParseCheckedText(std::string_view text, const char* point,
                                                         bool plus) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    double value = 0.0;
    std::from_chars_result result{};
    const bool needsCopy = plus || (point != nullptr && *point != '.');
    if (!needsCopy) {
        result = std::from_chars(begin, end, value);
        if (result.ec != std::errc{} || result.ptr != end) return std::nullopt;
        return value;
    }
    // from_chars reads neither a '+' nor another decimal point.
    const std::string_view body = plus ? text.substr(1) : text;
    const std::size_t bodyPoint = point == nullptr
                                      ? std::string_view::npos
                                      : static_cast<std::size_t>(point - begin) - (plus ? 1 : 0);
    char stackText[kStackTextSize];
    std::string heapText;
    char* copy = stackText;
    if (body.size() > kStackTextSize) {
        heapText.assign(body);
        copy = heapText.data();
    } else {
        std::memcpy(stackText, body.data(), body.size());
    }
    if (bodyPoint != std::string_view::npos) copy[bodyPoint] = '.';
    result = std::from_chars(copy, copy + body.size(), value);
    if (result.ec != std::errc{} || result.ptr != copy + body.size()) return std::nullopt;
    return value;
}

// Tenths of a second: the countdown lines the scheduler rewrites on every
// pass, a one-decimal duration minus 0.1. When `magnitude` lies within one
// unit in its last place of the decimal t/10, that decimal is its rounding to
// 15 significant digits: both errors together stay below a third of a unit in
// the 16th digit, well inside the half unit in the 15th that rounding allows.
// t below 10^14 has at most 15 digits. Any other value: false.
constexpr double kMinTenths = 0.1;
constexpr double kMaxTenths = 1e13;

bool FormatTenths(std::string& out, bool negative, double magnitude, char separator) {
    if (!(magnitude >= kMinTenths && magnitude < kMaxTenths)) return false;
    const auto tenths = static_cast<std::uint64_t>(magnitude * 10.0 + 0.5);
    const double nearest = static_cast<double>(tenths) / 10.0;  // one correct rounding
    const double unit = std::nextafter(magnitude, kMaxTenths) - magnitude;
    if (std::fabs(magnitude - nearest) > unit) return false;

    char text[kScientificBufferSize];
    char* p = text;
    if (negative) *p++ = '-';
    p = std::to_chars(p, text + sizeof text, tenths / 10).ptr;
    if (const auto tenth = static_cast<char>(tenths % 10); tenth != 0) {
        *p++ = separator;
        *p++ = static_cast<char>('0' + tenth);
    }
    out.assign(text, p);
    return true;
}

}  // namespace

void FormatNumberTo(std::string& out, double value, char separator) {
    out.clear();
    if (std::isnan(value)) {
        out = "NAN";
        return;
    }
    if (std::isinf(value)) {
        out = value < 0 ? "-INF" : "INF";
        return;
    }
    if (value == 0.0) {
        out = "0";
        return;
    }
    const bool negative = value < 0;
    const double magnitude = std::fabs(value);
    if (FormatTenths(out, negative, magnitude, separator)) return;
    Digits digits;
    if (!DigitsByScaling(magnitude, digits)) DigitsByToChars(magnitude, digits);
    const int count = digits.count;
    const char* const d = digits.digit;

    // Longest text: "-0.000" and 15 digits, or "-d.ddddddddddddddE-308".
    char text[kScientificBufferSize];
    char* p = text;
    if (negative) *p++ = '-';
    const int e = digits.exponent10 + 1;  // of the form 0.ddd x 10^e
    if (e >= kMinPlainExponent && e <= kMaxPlainExponent) {
        if (e >= 1) {
            for (int i = 0; i < e; ++i) *p++ = i < count ? d[i] : '0';
            if (count > e) {
                *p++ = separator;
                for (int i = e; i < count; ++i) *p++ = d[i];
            }
        } else {
            *p++ = '0';
            *p++ = separator;
            for (int i = 0; i < -e; ++i) *p++ = '0';
            for (int i = 0; i < count; ++i) *p++ = d[i];
        }
    } else {
        *p++ = d[0];
        if (count > 1) {
            *p++ = separator;
            for (int i = 1; i < count; ++i) *p++ = d[i];
        }
        *p++ = 'E';
        p = std::to_chars(p, text + sizeof text, digits.exponent10).ptr;
    }
    out.assign(text, p);
}

std::string FormatNumber(double value, char separator) {
    std::string out;
    FormatNumberTo(out, value, separator);
    return out;
}

namespace {

// Plain number texts of up to this many characters hold at most 19 digits,
// which an unsigned 64-bit integer holds without wrapping.
constexpr std::size_t kMaxPlainTextSize = 19;

// The form the program writes for date-times and countdowns: an optional
// minus sign, digits, at most one decimal point (`separator` or '.') and
// digits, nothing else, at most kMaxPlainTextSize characters, the digits
// making an integer of at most 2^53. Then the value is that integer over an
// exact power of ten, one correctly rounded division. Any other text: false,
// and the general reader decides.
[[gnu::always_inline]] inline bool ParsePlainText(std::string_view text, char separator,
                                                  double& value) {
    if (text.empty() || text.size() > kMaxPlainTextSize) return false;
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool minus = *p == '-';
    if (minus) ++p;
    const char* const digitsBegin = p;
    std::uint64_t mantissa = 0;
    for (; p != end; ++p) {
        const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
        if (digit > 9) break;
        mantissa = mantissa * 10 + digit;
    }
    std::size_t digitCount = static_cast<std::size_t>(p - digitsBegin);
    std::size_t fractionDigits = 0;
    if (p != end && (*p == separator || *p == '.')) {
        ++p;
        const char* const fractionBegin = p;
        for (; p != end; ++p) {
            const auto digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
            if (digit > 9) break;
            mantissa = mantissa * 10 + digit;
        }
        fractionDigits = static_cast<std::size_t>(p - fractionBegin);
        digitCount += fractionDigits;
    }
    if (p != end || digitCount == 0 || mantissa > kMaxExactInteger) return false;
    // At most 18 fraction digits: an exact power of ten.
    const double magnitude = static_cast<double>(mantissa) / kPowersOfTen[fractionDigits];
    value = minus ? -magnitude : magnitude;
    return true;
}

}  // namespace

bool ParseNumberTo(std::string_view text, char separator, double& value) {
    if (ParsePlainText(text, separator, value)) return true;
    text = TrimBlanks(text);
    // The form: [sign] digits [point digits] [(E|e) [sign] digits], at least
    // one mantissa digit, the point being `separator` or '.'. The digits are
    // gathered on the way for the fast conversion below.
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    const bool plus = p != end && *p == '+';
    const bool minus = p != end && *p == '-';
    if (plus || minus) ++p;
    std::uint64_t mantissa = 0;
    const char* const integerBegin = p;
    p = ReadDigits(p, end, mantissa);
    std::size_t mantissaDigits = static_cast<std::size_t>(p - integerBegin);
    std::size_t fractionDigits = 0;
    const char* point = nullptr;
    if (p != end && (*p == separator || *p == '.')) {
        point = p++;
        // Gathered apart from the integer digits, so that the two run side
        // by side in the processor, and joined when the sum cannot wrap.
        std::uint64_t fraction = 0;
        const char* const fractionBegin = p;
        p = ReadDigits(p, end, fraction);
        fractionDigits = static_cast<std::size_t>(p - fractionBegin);
        mantissaDigits += fractionDigits;
        if (mantissaDigits <= kMaxExactDigits) {
            mantissa = mantissa * kIntegerPowersOfTen[fractionDigits] + fraction;
        }
    }
    if (mantissaDigits == 0) return false;
    int exponent = 0;
    bool exponentTooLarge = false;
    if (p != end) {
        if (*p != 'E' && *p != 'e') return false;
        ++p;
        bool negativeExponent = false;
        if (p != end && (*p == '+' || *p == '-')) {
            negativeExponent = *p == '-';
            ++p;
        }
        const char* const exponentBegin = p;
        for (; p != end && IsDigit(*p); ++p) {
            if (exponent < 100'000) {
                exponent = exponent * 10 + (*p - '0');
            } else {
                exponentTooLarge = true;
            }
        }
        if (p == exponentBegin || p != end) return false;
        if (negativeExponent) exponent = -exponent;
    }

    // Both the digits and the power of ten exact: one correctly rounded
    // multiplication or division gives the correctly rounded value.
    if (!exponentTooLarge && mantissaDigits <= kMaxExactDigits && mantissa <= kMaxExactInteger) {
        const int power = exponent - static_cast<int>(fractionDigits);
        if (power >= -kMaxExactPowerOfTen && power <= kMaxExactPowerOfTen) {
            const auto m = static_cast<double>(mantissa);
            const double magnitude =
                power >= 0 ? m * kPowersOfTen[power] : m / kPowersOfTen[-power];
            value = minus ? -magnitude : magnitude;
            return true;
        }
    }

    const std::optional<double> exact = ParseCheckedText(text, point, plus);
    if (!exact) return false;
    value = *exact;
    return true;
}

std::optional<double> ParseNumber(std::string_view text, char separator) {
    double value = 0.0;
    if (!ParseNumberTo(text, separator, value)) return std::nullopt;
    return value;
}

std::optional<std::int32_t> ParseInteger(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end && IsBlank(*p)) ++p;
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end) return std::nullopt;
    // Magnitudes up to 2^31 for a negative value, 2^31 - 1 otherwise.
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    const std::int64_t limit = negative ? kLimit : kLimit - 1;
    std::int64_t value = 0;
    for (; p != end; ++p) {
        if (!IsDigit(*p)) return std::nullopt;
        value = value * 10 + (*p - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string NotAFloatMessage(std::string_view text) {
    std::string message = "'";
    message.append(text);
    message += "' is not a valid floating point value";
    return message;
}

std::string NotAnIntegerMessage(std::string_view text) {
    std::string message = "'";
    message.append(text);
    message += "' is not a valid integer value";
    return message;
}

}  // namespace tav
