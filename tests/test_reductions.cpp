// Element-wise maps and reductions: special values (-0, NaN, bounds, overflow), the two
// families of axis words, running maxima from the first element, arg-max, means and accuracy.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "numerics/maps.hpp"
#include "numerics/reductions.hpp"
#include "test_support.hpp"

namespace {

using test_support::matrix;
using test_support::same_bits;
using test_support::throws_exactly;
using test_support::vector;
using utils::Matrix;
using utils::Vector;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

TEST(Maps, AbsAndClipKeepNegativeZeroAndNaN) {
    const Matrix<float> a = numerics::matabs(matrix<float>({{-2.0f, -0.0f, 3.0f, nan}}));
    EXPECT_TRUE(same_bits(a, matrix<float>({{2.0f, -0.0f, 3.0f, nan}})));

    const Matrix<float> low = numerics::matclip_low(matrix<float>({{-2.0f, -0.0f, 0.0f, 3.0f, nan}}), 0.0f);
    EXPECT_TRUE(same_bits(low, matrix<float>({{0.0f, -0.0f, 0.0f, 3.0f, nan}})));

    const Matrix<float> clipped = numerics::matclip(matrix<float>({{0.05f, 0.1f, 0.5f, 0.9f, 0.95f, nan}}), 0.1f, 0.9f);
    EXPECT_TRUE(same_bits(clipped, matrix<float>({{0.1f, 0.1f, 0.5f, 0.9f, 0.9f, nan}})));

    // Unordered bounds: the upper test comes first.
    Matrix<float> unordered = matrix<float>({{0.0f, 0.5f, 1.0f}});
    numerics::inplace_matclip(unordered, 0.8f, 0.2f);
    EXPECT_TRUE(same_bits(unordered, matrix<float>({{0.8f, 0.2f, 0.2f}})));
}

TEST(Maps, ExpIsTheLibraryExponential) {
    const Matrix<float> in = matrix<float>({{0.0f, 1.0f, -3.5f}, {100.0f, -200.0f, 0.0f}});
    const Matrix<float> e = numerics::matexp(in);
    ASSERT_EQ(e.rows(), 2u);
    ASSERT_EQ(e.cols(), 3u);
    EXPECT_EQ(e(0, 0), 1.0f);
    EXPECT_TRUE(same_bits(e(0, 1), test_support::library_exp(1.0f)));
    EXPECT_TRUE(same_bits(e(0, 2), test_support::library_exp(-3.5f)));
    EXPECT_EQ(e(1, 0), inf);
    EXPECT_EQ(e(1, 1), 0.0f);
}

TEST(Maps, ScalarFunctions) {
    EXPECT_EQ(numerics::max(1.0f, 2.0f), 2.0f);
    EXPECT_EQ(numerics::max(2.0f, 1.0f), 2.0f);
    EXPECT_TRUE(std::isnan(numerics::max(nan, 1.0f)));  // b wins only when b > a
    EXPECT_EQ(numerics::max(1.0f, nan), 1.0f);
    EXPECT_TRUE(std::signbit(numerics::abs(-0.0f)));
    EXPECT_EQ(numerics::abs(-2.5f), 2.5f);
}

TEST(Reductions, AxisSums) {
    EXPECT_TRUE(same_bits(numerics::matsum(matrix<float>({{1, 2, 3}, {4, 5, 6}}), "row"), vector<float>({5, 7, 9})));
    EXPECT_TRUE(same_bits(numerics::matsum(matrix<float>({{1, 2, 3}, {4, 5, 6}}), "col"), vector<float>({6, 15})));
    // Terms in ascending order: 1e8 swallows the 1 that comes after it.
    EXPECT_TRUE(same_bits(numerics::matsum(matrix<float>({{1e8f, 1.0f, -1e8f}}), "col"), vector<float>({0.0f})));
    EXPECT_TRUE(same_bits(numerics::matsum(matrix<float>({{1e8f}, {1.0f}, {-1e8f}}), "row"), vector<float>({0.0f})));
    EXPECT_EQ(numerics::matsum(Matrix<float>(0, 3, 0.0f), "row").data, std::vector<float>(3, 0.0f));
}

// The into form starts every sum at 0 whatever the kept vector held (NaN of the same size, or
// another size), and a wrong axis word leaves it as it was.
TEST(Reductions, AxisSumsIntoAKeptVector) {
    const Matrix<float> m = matrix<float>({{1, 2, 3}, {4, 5, 6}});
    for (const Vector<float>& kept : {Vector<float>(3, nan), Vector<float>(2, nan), Vector<float>(7, 1.0f)}) {
        Vector<float> column_sums = kept, row_sums = kept;
        numerics::matsum_into(m, "row", column_sums);
        numerics::matsum_into(m, "col", row_sums);
        EXPECT_TRUE(same_bits(column_sums, vector<float>({5, 7, 9})));
        EXPECT_TRUE(same_bits(row_sums, vector<float>({6, 15})));
    }
    Vector<float> untouched(2, nan);
    EXPECT_THAT([&] { numerics::matsum_into(m, "rows", untouched); },
                throws_exactly<std::runtime_error>("matsum: choose sum by: 'row' or 'col'"));
    EXPECT_TRUE(same_bits(untouched, Vector<float>(2, nan)));
}

TEST(Reductions, AxisMaximaStartAtTheFirstElement) {
    const Matrix<float> m = matrix<float>({{2, 7, 7}, {-3, -1, -2}});
    EXPECT_TRUE(same_bits(numerics::matmax(m, "rows"), vector<float>({7, -1})));
    EXPECT_TRUE(same_bits(numerics::matmax(m, "cols"), vector<float>({2, 7, 7})));
    EXPECT_TRUE(same_bits(numerics::matmax(matrix<float>({{-5}, {-4}, {-6}}), "cols"), vector<float>({-4})));
    // A NaN becomes the running value and gives way to the next element.
    EXPECT_TRUE(same_bits(numerics::matmax(matrix<float>({{nan, 1, 3}, {1, nan, 0}, {1, 2, nan}}), "rows"),
                          vector<float>({3, 0, nan})));
    // No elements: 0.
    EXPECT_TRUE(same_bits(numerics::matmax(Matrix<float>(2, 0, 0.0f), "rows"), vector<float>({0, 0})));
    EXPECT_TRUE(same_bits(numerics::matmax(Matrix<float>(0, 2, 0.0f), "cols"), vector<float>({0, 0})));
}

TEST(Reductions, AxisWordsOfTheOtherFamilyAreRejected) {
    const Matrix<float> m = matrix<float>({{1, 2, 3}, {4, 5, 6}});
    for (const char* option : {"rows", "cols", "Row", " row", ""}) {
        SCOPED_TRACE(option);
        EXPECT_THAT([&] { (void)numerics::matsum(m, option); }, throws_exactly<std::runtime_error>("matsum: choose sum by: 'row' or 'col'"));
    }
    for (const char* option : {"row", "col", "Rows", "rows ", ""}) {
        SCOPED_TRACE(option);
        EXPECT_THAT([&] { (void)numerics::matmax(m, option); }, throws_exactly<std::runtime_error>("max: choose 'rows or 'cols'"));
    }
}

TEST(Reductions, SumOfAllElementsAndMeans) {
    EXPECT_EQ(numerics::matsum_coeff(matrix<float>({{1, 2, 3}, {4, 5, 6}})), 21.0f);
    EXPECT_EQ(numerics::matsum_coeff(Matrix<float>()), 0.0f);
    EXPECT_EQ(numerics::vecmean(vector<float>({1, 2, 3, 4})), 2.5f);
    EXPECT_TRUE(std::isnan(numerics::vecmean(Vector<float>())));
}

TEST(Reductions, AccuracyCountsEqualPositions) {
    EXPECT_EQ((numerics::vecmean_equal<float>(vector<long>({0, 1, 2, 2}), vector<long>({0, 2, 2, 1}))), 0.5f);
    EXPECT_TRUE(std::isnan(numerics::vecmean_equal<float>(Vector<long>(), Vector<long>())));
    EXPECT_EQ(numerics::vecmean_equal<float>(Vector<long>(300, 1), Vector<long>(300, 1)), 1.0f);
    EXPECT_THAT([] { (void)numerics::vecmean_equal<float>(Vector<long>(3, 0), Vector<long>(4, 0)); },
                throws_exactly<std::runtime_error>("vecmean_equal: dimension mismatch"));
}

TEST(Reductions, ArgmaxTakesTheFirstLargestOfEveryRow) {
    const Matrix<float> m = matrix<float>({{0.2f, 0.5f, 0.5f}, {-1, -2, -3}, {-3, -1, -2}, {nan, 1, 2}});
    EXPECT_EQ(numerics::matargmax_row<long>(m).data, (std::vector<long>{1, 0, 1, 0}));
    EXPECT_EQ(numerics::matargmax_row<long>(matrix<long>({{3, -1, 7}, {-5, -4, -9}})).data, (std::vector<long>{2, 1}));
    EXPECT_EQ(numerics::matargmax_row<long>(Matrix<float>(2, 0, 0.0f)).data, (std::vector<long>{0, 0}));

    // The in-place form writes every row, so no stale index survives.
    Vector<long> out = vector<long>({9, 9, 9, 9});
    const long* storage = out.data.data();
    numerics::inplace_matargmax_row(m, out);
    EXPECT_EQ(out.data, (std::vector<long>{1, 0, 1, 0}));
    EXPECT_EQ(out.data.data(), storage);  // the right size is not resized
    Vector<long> wrong_size = vector<long>({5});
    numerics::inplace_matargmax_row(m, wrong_size);
    EXPECT_EQ(wrong_size.data, (std::vector<long>{1, 0, 1, 0}));
}

}  // namespace
