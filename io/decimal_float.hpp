// io::read_decimal_float: the float a decimal number written in a data file stands for.
//
// The text is rounded to the nearest double and that double to the nearest float, the path a
// table read as doubles and cast to float32 takes, so both sides of the project get the same
// bits (a direct decimal-to-float rounding differs on values near a halfway point between two
// floats). The number is read independently of the locale.
//
// Accepted: spaces and tabs around the number, an optional sign, digits with an optional
// decimal point (`1`, `-0.5`, `.5`, `5.`, `+2`), an optional exponent (`1e-3`, `2E+4`). A value
// too small for a double reads as zero of its sign, as it would as a float. Refused: an empty
// text, anything else (hexadecimal, digit separators, a comma as the decimal point), NaN and
// infinity, and a value whose float is not finite (beyond the float range).
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace io {

enum class Decimal_Float_Fault { none, empty, not_a_number, not_finite, out_of_range };

namespace detail {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// `digits` is a whole decimal number that std::from_chars found outside the double range: is it
// below the smallest double (true) or above the largest? Decided by the power of ten of its
// first significant digit, which is negative for an underflow and far above zero for an overflow.
inline bool is_underflow(std::string_view digits) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = digits[0] == '-' ? 1 : 0;
    long long power = -1;  // of the first significant digit
    bool significant = false;
    for (; i < digits.size() && is_digit(digits[i]); ++i) {
        significant = significant || digits[i] != '0';
        if (significant) ++power;
    }
    if (i < digits.size() && digits[i] == '.') {
        if (!significant) power = 0;
        for (++i; i < digits.size() && is_digit(digits[i]); ++i) {
            if (!significant) {
                --power;
                significant = digits[i] != '0';
            }
        }
    }
    long long exponent = 0;
    if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
        ++i;
        const bool negative = i < digits.size() && digits[i] == '-';
        if (i < digits.size() && (digits[i] == '-' || digits[i] == '+')) ++i;
        for (; i < digits.size(); ++i) {
            if (exponent < 1000000000LL) exponent = exponent * 10 + (digits[i] - '0');  // saturates
        }
        if (negative) exponent = -exponent;
    }
    return power + exponent < 0;
}

}  // namespace detail

inline Decimal_Float_Fault read_decimal_float(std::string_view text, float& value) {
    while (!text.empty() && detail::is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && detail::is_blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return Decimal_Float_Fault::empty;
    // std::from_chars takes no plus sign; one before a digit or a point is the number's own.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);

    double wide = 0.0;
    const char* const end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, wide, std::chars_format::general);
    if (result.ptr != end || result.ec == std::errc::invalid_argument) return Decimal_Float_Fault::not_a_number;
    if (result.ec == std::errc::result_out_of_range) {
        if (!detail::is_underflow(text)) return Decimal_Float_Fault::out_of_range;
        wide = text[0] == '-' ? -0.0 : 0.0;
    }
    if (!std::isfinite(wide)) return Decimal_Float_Fault::not_finite;  // the text was NaN or infinity
    const float narrow = static_cast<float>(wide);
    if (!std::isfinite(narrow)) return Decimal_Float_Fault::out_of_range;
    value = narrow;
    return Decimal_Float_Fault::none;
}

}  // namespace io
