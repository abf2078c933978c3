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
#include <cstring>
#include <string_view>
#include <system_error>

#if defined(__SSSE3__) && defined(__x86_64__)
#include <tmmintrin.h>
#endif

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

// The powers of ten a double holds exactly (one table, not a copy per call).
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The sign of a number, by whether it has a minus: a multiply instead of a branch on it.
inline constexpr double signs[] = {1.0, -1.0};
inline constexpr std::uint64_t digit_scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Whether a text is followed by at least sixteen bytes that may be read (of any value).
enum class Padded { no, yes };

// Up to eight bytes of text from `p` (which holds `available` more, at least one), the first in
// the lowest byte and zeros past the end, so that a number is read a word at a time: one load
// when the text is padded, else without touching a byte beyond it. A zero byte is no digit, so
// a run of digits stops there.
template <Padded padded>
inline std::uint64_t text_word(const char* p, std::size_t available) {
    const auto word_at = [](const char* at) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        return word;
    };
    if (padded == Padded::yes || available >= 8) {
        const std::size_t kept = available < 8 ? available : 8;  // without a branch: lengths vary
        return word_at(p) & (~std::uint64_t{0} >> (64 - 8 * kept));
    }
    const auto byte = [p](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
    if (available >= 4) {  // two overlapping halves: the bytes they share are the same
        std::uint32_t low = 0, high = 0;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + available - 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        low = __builtin_bswap32(low);
        high = __builtin_bswap32(high);
#endif
        return low | (static_cast<std::uint64_t>(high) << (8 * (available - 4)));
    }
    return byte(0) | byte(available / 2) << (8 * (available / 2)) | byte(available - 1) << (8 * (available - 1));
}

// How many of a word's bytes, from the first, are decimal digits (0 to 8).
inline int leading_digits(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t values = word ^ (ones * '0');  // a digit's byte becomes 0 to 9
    // A byte's top bit: set when its value is 10 or more (no carry crosses bytes: at most 0xF5).
    const std::uint64_t no_digit = (((values & (ones * 0x7F)) + ones * (0x80 - 10)) | values) & (ones * 0x80);
    return no_digit == 0 ? 8 : __builtin_ctzll(no_digit) / 8;
}

// The integer the first `count` (0 to 8) bytes of a word spell, all of them digits: the
// digits are paired, the pairs paired, and so on, in three multiplies.
inline std::uint64_t digits_value(std::uint64_t word, int count) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    // The digits at the top of the word, zeros (leading zeros of the number) below them; none
    // for a count of 0 (a shift of 64 done as two of 32).
    std::uint64_t values = (word ^ (ones * '0')) << (4 * (8 - count)) << (4 * (8 - count));
    values = (values * 10 + (values >> 8)) & 0x00FF00FF00FF00FFULL;
    values = (values * 100 + (values >> 16)) & 0x0000FFFF0000FFFFULL;
    return (values * 10000 + (values >> 32)) & 0xFFFFFFFFULL;
}

// A run of digits at text[i...], of at most sixteen: appended to `digits` (which wraps around
// for a longer number, then refused by its digit count) and counted in `count`; returns where
// the run stops.
template <Padded padded>
inline std::size_t read_digit_run(const char* text, std::size_t size, std::size_t i, std::uint64_t& digits,
                                  int& count) {
    for (int word = 0; word < 2 && i < size; ++word) {
        const std::uint64_t bytes = text_word<padded>(text + i, size - i);
        const int run = leading_digits(bytes);
        if (run == 0) break;
        digits = digits * digit_scales[run] + digits_value(bytes, run);
        count += run;
        i += static_cast<std::size_t>(run);
        if (run < 8) break;
    }
    return i;
}

// The word of the first `count` (0 to 8) bytes: a shift of 64 is done as two of 32.
inline std::uint64_t low_bytes(std::uint64_t word, std::size_t count) {
    return word & ~(~std::uint64_t{0} << (4 * count) << (4 * count));
}

// A word with the byte at `at` (0 to 7) taken out and those above it moved down; the word
// itself for 8.
inline std::uint64_t without_byte(std::uint64_t word, std::size_t at) {
    return low_bytes(word, at) | ((word >> 8) & ~low_bytes(~std::uint64_t{0}, at));
}

// Where the first point of a word is: its place (0 to 7, 8 when there is none) and whether.
inline std::size_t point_place(std::uint64_t word, std::size_t& found) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t points = word ^ (ones * '.');  // a zero byte where a point is
    const std::uint64_t zeros = (points - ones) & ~points & (ones * 0x80);  // exact at the first
    found = zeros != 0 ? 1 : 0;
    const auto place = static_cast<std::size_t>(__builtin_ctzll(zeros | std::uint64_t{1} << 63) / 8);
    return place + (1 - found);  // 7 + 1 without a point (a value, not a branch)
}

// A number of at most eight bytes after its sign, of digits and at most one point (`0.847434`,
// `-12`, `.5`): one word, the point taken out of it, read at once, with no branch on where
// the point is. Returns false, leaving `value`, for any other text (which must not be empty),
// so that read_short_decimal reads it the long way; the double is the one that way gives (the
// same digits over the same power of ten, at most 10^7, in one division: a division by 1 when
// there is no fraction is that way's multiply by 1).
template <Padded padded>
inline bool read_word_decimal(std::string_view text, double& value) {
    const std::size_t negative = text[0] == '-' ? 1 : 0;
    const std::size_t size = text.size() - negative;
    if (size == 0 || size > 8) return false;
    const std::uint64_t word = text_word<padded>(text.data() + negative, size);
    std::size_t has_point = 0;
    const std::size_t point = point_place(word, has_point);
    const std::uint64_t digits = without_byte(word, point);  // the word itself without a point
    const int count = static_cast<int>(size - has_point);
    if (count == 0 || leading_digits(digits) != count) return false;
    const std::size_t fraction_digits = has_point * (size - 1 - point);  // 0 without a point
    const double magnitude = static_cast<double>(digits_value(digits, count)) / exact_powers_of_ten[fraction_digits];
    value = magnitude * signs[negative];  // exact, and -0 for "-0" as the long way gives
    return true;
}

#if defined(__SSSE3__) && defined(__x86_64__)
// Where the digits of a number of `length` bytes (0 to 16) whose point is at `point` (`length`
// without one) go in a vector: the shuffle that moves them to its end and closes the point's
// gap, its lanes before the first digit zero (-128 takes nothing); and the exact power of ten
// of its fraction's digits, with the number's sign (a division by -10^k is that by 10^k negated,
// -0 included). Tables, so that the reading does no arithmetic on places.
struct Digit_Layouts {
    alignas(16) std::int8_t shuffles[17][17][16];
    double fraction_scales[17][17][2];  // by length, point and minus
    int fraction_digits[17][17];
};
inline constexpr Digit_Layouts digit_layouts = [] {
    Digit_Layouts layouts{};
    for (int length = 0; length <= 16; ++length) {
        for (int point = 0; point <= 16; ++point) {
            const int has_point = point < length ? 1 : 0;
            const int fraction_digits = has_point * (length - 1 - point);
            for (int lane = 0; lane < 16; ++lane) {
                const int source = lane + length - 16 - has_point + (has_point != 0 && lane >= 16 - fraction_digits ? 1 : 0);
                layouts.shuffles[length][point][lane] = static_cast<std::int8_t>(source < 0 ? -128 : source);
            }
            layouts.fraction_digits[length][point] = fraction_digits;
            layouts.fraction_scales[length][point][0] = exact_powers_of_ten[layouts.fraction_digits[length][point]];
            layouts.fraction_scales[length][point][1] = -exact_powers_of_ten[layouts.fraction_digits[length][point]];
        }
    }
    return layouts;
}();

// A power of ten p from 10^-22 to 10^22 as a multiply and a divide by exact doubles, one of them
// by 1 (exact): x * up[p + 22] / down[p + 22] is the one correctly rounded operation the long
// way does, with no branch on the power's sign.
struct Power_Scales {
    double up[45];
    double down[45];
};
inline constexpr Power_Scales power_scales = [] {
    Power_Scales scales{};
    for (int power = -22; power <= 22; ++power) {
        scales.up[power + 22] = power > 0 ? exact_powers_of_ten[power] : 1.0;
        scales.down[power + 22] = power < 0 ? exact_powers_of_ten[-power] : 1.0;
    }
    return scales;
}();

// The integer of at most 15 digits a vector holds at its end, zeros before them (each lane a
// digit's value): paired, the pairs paired, and so on, in a double (exact below 2^53).
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline double vector_digits_value(__m128i at_end) {
    const __m128i pairs = _mm_maddubs_epi16(at_end, _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
    const __m128i fours_16 = _mm_packs_epi32(fours, fours);  // at most 9999: no saturation
    const __m128i eights = _mm_madd_epi16(fours_16, _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
    // The first eight digits times 10^8 plus the last eight, in the low 64 bits.
    const __m128i whole = _mm_add_epi64(_mm_mul_epu32(eights, _mm_set1_epi32(100000000)), _mm_srli_epi64(eights, 32));
    return static_cast<double>(_mm_cvtsi128_si64(whole));
}

// read_word_decimal's work for a padded text of at most sixteen bytes, the sign included, at
// most 15 digits, in one vector: the bytes checked at once, the digits moved to the end of the
// vector past the point's gap in one shuffle, then combined. The same digits over the same exact
// power of ten (at most 10^15) in one division give the same double as the long way. A text
// with an exponent is left to read_vector_exponent_decimal.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool read_vector_decimal(std::string_view text, double& value) {
    const std::size_t length = text.size();
    if (length - 1 > 15) return false;  // 1 to 16 bytes (an empty text wraps around)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));  // padded
    const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const unsigned inside = (1u << length) - 1;
    const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(digits)) & inside;
    const unsigned points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) & inside;
    const __m128i digit_values = _mm_and_si128(values, digits);  // a minus is no digit: zero
    const unsigned negative = text[0] == '-' ? 1 : 0;  // also the bit of the minus's place
    const unsigned count = static_cast<unsigned>(length) - negative - (points != 0 ? 1 : 0);
    // Besides digits, only a minus first and one point; 1 to 15 digits. One branch for all.
    if (((others ^ (points | negative)) | (points & (points - 1)) | (count - 1 > 14 ? 1u : 0u)) != 0) return false;
    const unsigned point = static_cast<unsigned>(__builtin_ctz(points | 1u << length));
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(digit_layouts.shuffles[length][point]));
    const __m128i at_end = _mm_shuffle_epi8(digit_values, shuffle);
    value = vector_digits_value(at_end) / digit_layouts.fraction_scales[length][point][negative];  // exact over exact
    return true;
}

// read_vector_decimal's reading for a number with an exponent (`5.00800e+06`, `8.59947e-14`):
// at most sixteen bytes, the digits and point as there, then e or E, an optional sign and one to
// three digits; the power of ten, net of the fraction's digits, within 10^22 either way (exact),
// applied in one multiply or one division as the long way does. Only the exponent's few bytes
// are read one by one.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool read_vector_exponent_decimal(std::string_view text, double& value) {
    const std::size_t size = text.size();
    if (size - 1 > 15) return false;
    const int length = static_cast<int>(size);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));  // padded
    const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
    const unsigned inside = (1u << length) - 1;
    const unsigned digit_bits = static_cast<unsigned>(_mm_movemask_epi8(digits)) & inside;
    const unsigned letters =  // e or E: the letter's case bit set
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('e')))) &
        inside;
    if (letters == 0) return false;
    const int mantissa = __builtin_ctz(letters);  // the bytes before the exponent
    const unsigned in_mantissa = (1u << mantissa) - 1;
    const unsigned points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) & in_mantissa;
    const unsigned negative = text[0] == '-' ? 1 : 0;
    const unsigned count = static_cast<unsigned>(mantissa) - negative - (points != 0 ? 1 : 0);
    if ((((~digit_bits & in_mantissa) ^ (points | negative)) | (points & (points - 1)) | (count - 1 > 14 ? 1u : 0u)) != 0) {
        return false;
    }
    const char* const data = text.data();
    int i = mantissa + 1;
    const bool minus = i < length && data[i] == '-';
    if (i < length && (data[i] == '-' || data[i] == '+')) ++i;
    const int first = i;
    int exponent = 0;
    for (; i < length && i - first < 3 && (digit_bits >> i & 1u) != 0; ++i) exponent = exponent * 10 + (data[i] - '0');
    if (i == first || i != length) return false;
    const unsigned point = static_cast<unsigned>(__builtin_ctz(points | 1u << mantissa));
    const int power = (minus ? -exponent : exponent) - digit_layouts.fraction_digits[mantissa][point];
    if (power < -22 || power > 22) return false;
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(digit_layouts.shuffles[mantissa][point]));
    const __m128i at_end = _mm_shuffle_epi8(_mm_and_si128(values, digits), shuffle);
    const double magnitude = vector_digits_value(at_end) * power_scales.up[power + 22] / power_scales.down[power + 22];
    value = magnitude * signs[negative];  // exact, and -0 for "-0e5" as the long way gives
    return true;
}
#endif

// The reading of a padded text that makes no call, for a reader's innermost loop: one vector, or
// one word without SSSE3. Returns false, leaving `value`, for any other text (read_decimal_float
// reads every text).
inline bool read_padded_decimal(std::string_view text, double& value) {
#if defined(__SSSE3__) && defined(__x86_64__)
    return read_vector_decimal(text, value) || read_vector_exponent_decimal(text, value);
#else
    return !text.empty() && read_word_decimal<Padded::yes>(text, value);
#endif
}

// read_short_decimal's reading of what the one-word or one-vector reading leaves: the digits
// eight at a time, the only per-byte work being the exponent's few. Out of line, so that the
// short reading stays small where it is inlined.
template <Padded padded>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
bool read_decimal_by_words(std::string_view text, double& value) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t i = data[0] == '-' ? 1 : 0;
    std::uint64_t digits = 0;
    int digit_count = 0;
    i = read_digit_run<padded>(data, size, i, digits, digit_count);
    int fraction_digits = 0;
    if (i < size && data[i] == '.') {
        i = read_digit_run<padded>(data, size, i + 1, digits, fraction_digits);
        digit_count += fraction_digits;
    }
    if (digit_count == 0 || digit_count > 15) return false;
    int exponent = 0;
    if (i < size && (data[i] == 'e' || data[i] == 'E')) {
        ++i;
        const bool negative = i < size && data[i] == '-';
        if (i < size && (data[i] == '-' || data[i] == '+')) ++i;
        const std::size_t first = i;
        for (; i < size && is_digit(data[i]) && i - first < 3; ++i) exponent = exponent * 10 + (data[i] - '0');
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
    value = data[0] == '-' ? -magnitude : magnitude;
    return true;
}

// The common case without std::from_chars: at most 15 digits (so the integer they form is exact
// in a double) and a power of ten of at most 22 either way (exact too). One correctly rounded
// multiply or divide of two exact doubles is then the nearest double to the text, the same
// double std::from_chars gives. Returns false, leaving `value`, for any other text (which must
// not be empty). The usual forms take one word or, padded, one vector; the rest are read by words.
template <Padded padded = Padded::no>
inline bool read_short_decimal(std::string_view text, double& value) {
#if defined(__SSSE3__) && defined(__x86_64__)
    if (padded == Padded::yes ? read_padded_decimal(text, value) : read_word_decimal<padded>(text, value)) return true;
#else
    if (read_word_decimal<padded>(text, value)) return true;
#endif
    return read_decimal_by_words<padded>(text, value);
}

}  // namespace detail

inline Decimal_Float_Fault read_decimal_float(std::string_view text, float& value) {
    double wide = 0.0;
    // Most numbers have no blanks and no plus sign: read as they stand, they need no trimming.
    if (!text.empty() && detail::read_short_decimal(text, wide)) {
        value = static_cast<float>(wide);  // at most 10^37: always a finite float
        return Decimal_Float_Fault::none;
    }
    while (!text.empty() && detail::is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && detail::is_blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return Decimal_Float_Fault::empty;
    // std::from_chars takes no plus sign; one before a digit or a point is the number's own.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);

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
