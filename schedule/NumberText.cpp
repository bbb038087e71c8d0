#include "schedule/NumberText.h"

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
    // Correctly rounded to 15 significant digits: "d.dddddddddddddde+XX".
    char buffer[kScientificBufferSize];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::scientific, kSignificantDigits - 1);
    const char* p = buffer;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[kSignificantDigits];
    int count = 0;
    for (; p != result.ptr && *p != 'e'; ++p) {
        if (IsDigit(*p)) digits[count++] = *p;
    }
    int exponent10 = 0;  // of the form d.ddd x 10^exponent10
    if (p != result.ptr) {
        ++p;  // 'e'
        const bool negativeExponent = *p == '-';
        ++p;  // the sign, always written
        for (; p != result.ptr; ++p) exponent10 = exponent10 * 10 + (*p - '0');
        if (negativeExponent) exponent10 = -exponent10;
    }
    while (count > 1 && digits[count - 1] == '0') --count;

    if (negative) out.push_back('-');
    const int e = exponent10 + 1;  // of the form 0.ddd x 10^e
    if (e >= kMinPlainExponent && e <= kMaxPlainExponent) {
        if (e >= 1) {
            for (int i = 0; i < e; ++i) out.push_back(i < count ? digits[i] : '0');
            if (count > e) {
                out.push_back(separator);
                out.append(digits + e, static_cast<std::size_t>(count - e));
            }
        } else {
            out.push_back('0');
            out.push_back(separator);
            out.append(static_cast<std::size_t>(-e), '0');
            out.append(digits, static_cast<std::size_t>(count));
        }
        return;
    }
    out.push_back(digits[0]);
    if (count > 1) {
        out.push_back(separator);
        out.append(digits + 1, static_cast<std::size_t>(count - 1));
    }
    out.push_back('E');
    char exponentText[8];
    const auto written =
        std::to_chars(exponentText, exponentText + sizeof exponentText, exponent10);
    out.append(exponentText, written.ptr);
}

std::string FormatNumber(double value, char separator) {
    std::string out;
    FormatNumberTo(out, value, separator);
    return out;
}

std::optional<double> ParseNumber(std::string_view text, char separator) {
    text = TrimBlanks(text);
    // Check the form first: [sign] digits [point digits] [(E|e) [sign] digits],
    // at least one mantissa digit, the point being `separator` or '.'.
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool plus = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        plus = text[i] == '+';
        ++i;
    }
    std::size_t mantissaDigits = 0;
    std::size_t point = std::string_view::npos;
    for (; i < n; ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            ++mantissaDigits;
        } else if ((c == separator || c == '.') && point == std::string_view::npos) {
            point = i;
        } else {
            break;
        }
    }
    if (mantissaDigits == 0) return std::nullopt;
    if (i < n) {
        if (text[i] != 'E' && text[i] != 'e') return std::nullopt;
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        for (; i < n && IsDigit(text[i]); ++i) ++exponentDigits;
        if (exponentDigits == 0 || i != n) return std::nullopt;
    }

    double value = 0.0;
    std::from_chars_result result{};
    const bool needsCopy = plus || (point != std::string_view::npos && text[point] != '.');
    if (!needsCopy) {
        result = std::from_chars(text.data(), text.data() + n, value);
        if (result.ec != std::errc{} || result.ptr != text.data() + n) return std::nullopt;
        return value;
    }
    // from_chars reads neither a '+' nor another decimal point.
    const std::string_view body = plus ? text.substr(1) : text;
    const std::size_t bodyPoint = point == std::string_view::npos ? point : point - (plus ? 1 : 0);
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

std::optional<std::int32_t> ParseInteger(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // "+-5" is no integer; from_chars would read the minus.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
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
