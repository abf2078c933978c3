// io::read_decimal_float reads short decimals without std::from_chars; those must be the very
// doubles (and so floats) std::from_chars gives, the independent reference here.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "io/decimal_float.hpp"  // io::read_decimal_float, io::detail::read_short_decimal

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

}  // namespace
