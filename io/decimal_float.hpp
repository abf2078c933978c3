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
#include <cstdint>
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

// The common case without std::from_chars: at most 15 digits (so the integer they form is exact
// in a double) and a power of ten of at most 22 either way (exact too). One correctly rounded
// multiply or divide of two exact doubles is then the nearest double to the text, the same
// double std::from_chars gives. Returns false, leaving `value`, for any other text (which must
// not be empty).
inline bool read_short_decimal(std::string_view text, double& value) {
    constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t size = text.size();
    std::size_t i = text[0] == '-' ? 1 : 0;
    std::uint64_t digits = 0;
    int digit_count = 0;
    int fraction_digits = 0;
    for (; i < size && is_digit(text[i]); ++i, ++digit_count) digits = digits * 10 + static_cast<unsigned>(text[i] - '0');
    if (i < size && text[i] == '.') {
        for (++i; i < size && is_digit(text[i]); ++i, ++digit_count, ++fraction_digits) {
            digits = digits * 10 + static_cast<unsigned>(text[i] - '0');
        }
    }
    if (digit_count == 0 || digit_count > 15) return false;
    int exponent = 0;
    if (i < size && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < size && text[i] == '-';
        if (i < size && (text[i] == '-' || text[i] == '+')) ++i;
        const std::size_t first = i;
        for (; i < size && is_digit(text[i]) && i - first < 3; ++i) exponent = exponent * 10 + (text[i] - '0');
        if (i == first) return false;
        if (negative) exponent = -exponent;
    }
    if (i != size) return false;
    const int power = exponent - fraction_digits;
    if (power < -22 || power > 22) return false;
    double magnitude = static_cast<double>(digits);
    if (power < 0) {
        magnitude /= exact_powers_of_ten[-power];
    } else {
        magnitude *= exact_powers_of_ten[power];
    }
    value = text[0] == '-' ? -magnitude : magnitude;
    return true;
}

}  // namespace detail

inline Decimal_Float_Fault read_decimal_float(std::string_view text, float& value) {
    while (!text.empty() && detail::is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && detail::is_blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return Decimal_Float_Fault::empty;
    // std::from_chars takes no plus sign; one before a digit or a point is the number's own.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);

    double wide = 0.0;
    if (detail::read_short_decimal(text, wide)) {
        value = static_cast<float>(wide);  // at most 10^37: always a finite float
        return Decimal_Float_Fault::none;
    }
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
