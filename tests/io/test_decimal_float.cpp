// io::read_decimal_float reads short decimals without std::from_chars; those must be the very
// doubles (and so floats) std::from_chars gives, the independent reference here.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "io/decimal_float.hpp"  // io::read_decimal_float, io::detail::read_short_decimal

#include <vector>

namespace {

// Texts of every shape the short reading takes or declines: 0 to 17 digits around an optional
// point, signs, and exponents of 0 to 3 digits with or without a sign (so powers of ten near
// and beyond the exact range of a double).
std::string random_decimal(std::mt19937_64& draw) {
    std::string text = draw() % 2 == 0 ? "-" : "";
    const auto digits = [&](std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) text += static_cast<char>('0' + draw() % 10);
    };
    digits(draw() % 10);
    if (draw() % 3 != 0) {
        text += '.';
        digits(draw() % 9);
    }
    if (draw() % 3 == 0) {
        text += draw() % 2 == 0 ? 'e' : 'E';
        const std::uint64_t sign = draw() % 3;
        text += sign == 0 ? "" : sign == 1 ? "-" : "+";
        digits(draw() % 4);
    }
    return text;
}

TEST(DecimalFloat, ShortDecimalsAreTheDoublesOfFromChars) {
    const std::uint64_t seed = 20261220;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 draw(seed);
    const int count = 200000;
    int short_ones = 0;
    for (int n = 0; n < count; ++n) {
        const std::string text = random_decimal(draw);
        double ours = 0.0;
        if (!io::detail::read_short_decimal(text, ours)) continue;
        ++short_ones;
        double reference = 0.0;
        const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), reference);
        ASSERT_TRUE(result.ec == std::errc() && result.ptr == text.data() + text.size()) << text;
        ASSERT_EQ(0, std::memcmp(&ours, &reference, sizeof ours)) << text;
        float value = 0.0f;
        ASSERT_EQ(io::read_decimal_float(text, value), io::Decimal_Float_Fault::none) << text;
        const float narrowed = static_cast<float>(reference);
        ASSERT_EQ(0, std::memcmp(&value, &narrowed, sizeof value)) << text;
    }
    EXPECT_GT(short_ones, 0);  // the texts take both ways
    EXPECT_LT(short_ones, count);
}

// A text as the table reader hands it over: in a buffer, followed by sixteen bytes that are
// part of no number but look like one (digits and points), so that a reading which looked past
// the text's end would take them.
struct Padded_Text {
    explicit Padded_Text(const std::string& text) : bytes(text.begin(), text.end()) {
        const char tail[] = "9.99999999999999";
        bytes.insert(bytes.end(), tail, tail + 16);
    }
    std::string_view view() const { return std::string_view(bytes.data(), bytes.size() - 16); }
    std::vector<char> bytes;
};

// Both short ways, padded or not, against std::from_chars: a text either way reads or declines
// alike, and one that reads is from_chars's double bit for bit.
void expect_short_ways_agree(const std::string& text) {
    SCOPED_TRACE("'" + text + "'");
    double plain = 0.0, padded = 0.0, reference = 0.0;
    const bool plain_read = io::detail::read_short_decimal(text, plain);
    const bool padded_read = io::detail::read_short_decimal<io::detail::Padded::yes>(Padded_Text(text).view(), padded);
    ASSERT_EQ(plain_read, padded_read);
    if (!plain_read) return;
    const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), reference);
    ASSERT_TRUE(result.ec == std::errc() && result.ptr == text.data() + text.size());
    EXPECT_EQ(0, std::memcmp(&plain, &reference, sizeof plain));
    EXPECT_EQ(0, std::memcmp(&padded, &reference, sizeof padded));
}

// The word and vector readings' edges: eight and nine bytes after the sign (one word or two),
// sixteen bytes, 15 and 16 digits, the point first, last, twice or alone, a sign alone or
// doubled, the exponent's powers at 22 and 23 either way, and bytes that are no digits.
TEST(DecimalFloat, ShortWaysAgreeAtTheirEdges) {
    const std::string cases[] = {
        "0", "-0", "7", "-7", ".5", "-.5", "5.", "-5.", ".", "-", "-.", "--1", "+1", "1-",
        "12345678", "-12345678", "1234567.", ".1234567", "0.847434", "-0.03059", "123456789", "-123456789",
        "0.0290408", "-0.0290408", "1234567.8", "12345678.9", "123456789012345", "-123456789012345",
        "1234567890123456", "0.12345678901234", "0.123456789012345", ".123456789012345", "12345678901234.5",
        "1234567890123.45", "9999999999999999", "999999999999999.", "0000000000000001", "000000000000001.5",
        "1.2.3", "1..2", "..", "1e5", "1e22", "1e23", "1e-22", "1e-23", "12e21", "1.5e-21", "1.5e-22",
        "5.00800e+06", "8.59947e-14", "1E+3", "2e", "2e+", "1 ", " 1", "1,5", "1/2", "1:2", "0x1", "nan",
        "inf", "12a", "a12", "1234567a", "12345678a", "١",
    };
    for (const std::string& text : cases) expect_short_ways_agree(text);
    const std::string with_zero_byte("1\0" "2", 3);  // a zero byte inside is no digit
    expect_short_ways_agree(with_zero_byte);
}

// Numbers with an exponent read in one vector: at most sixteen bytes, at most 15 digits, one to
// three exponent digits, and a power of ten net of the fraction's digits within 10^22 either way.
// Those at the edges are taken and are from_chars's doubles; those just beyond are left to the
// other ways, which still agree with from_chars.
TEST(DecimalFloat, ExponentsInOneVectorAtTheirEdges) {
    const std::string taken[] = {
        "5.00800e+06", "8.59947e-14", "-2.76914E+15", "1e22", "1e-22", "-1E+22", "1.5e23", "1.25e-20", "-0e5",
        "0E0", "1e000", "1e022", "1.e5", ".5e1", "-.5E-1", "12345678901234e8", "-1234567890123e9",
        "0.00000000001e10", "9.99999999999e22", "1e+0", "7e-0",
    };
    const std::string left[] = {
        "1e23", "1e-23", "1.5e24", "1.25e-21", "1e0000", "1234567890123456e1", "123456789012345e7", "-123456789012345e7",
        "1.23456789012345e5", "1e", "1e+", "1e-", "e5", "-e5", ".e1", "1e5e5", "1e5.0", "1ee5", "1e--5", "1e+-5",
        "1.2.3e4", "1e 5", "+1e5", " 1e5", "1e5 ", "--1e5", "1e5-", "0x1e5", "1e\x80",
    };
    for (const std::string& text : taken) {
        SCOPED_TRACE("'" + text + "'");
#if defined(__SSSE3__) && defined(__x86_64__)
        double read = 0.0, reference = 0.0;
        ASSERT_TRUE(io::detail::read_padded_decimal(Padded_Text(text).view(), read));
        const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), reference);
        ASSERT_TRUE(result.ec == std::errc() && result.ptr == text.data() + text.size());
        EXPECT_EQ(0, std::memcmp(&read, &reference, sizeof read));
#endif
        expect_short_ways_agree(text);
    }
    for (const std::string& text : left) {
        SCOPED_TRACE("'" + text + "'");
        double read = 0.0;
        EXPECT_FALSE(io::detail::read_padded_decimal(Padded_Text(text).view(), read));
        expect_short_ways_agree(text);
    }
}

// The padded way over the random shapes of the test above, each in every length from 0 to 18
// characters cut from it, so that every place of the point and the end meets every word edge.
TEST(DecimalFloat, PaddedShortWayAgreesOnEveryCut) {
    const std::uint64_t seed = 20261221;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 draw(seed);
    for (int n = 0; n < 20000; ++n) {
        const std::string text = random_decimal(draw);
        for (std::size_t size = 1; size <= text.size() && size <= 18; ++size) {
            expect_short_ways_agree(text.substr(0, size));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
