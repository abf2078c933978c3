// Broadcast arithmetic: direction by option word or by shape, the exact option matching, the
// length tests of every kernel, element-wise and scalar division, and scaling.
#include <cmath>
#include <functional>
#include <stdexcept>

#include "numerics/broadcast.hpp"
#include "test_support.hpp"

namespace {

using test_support::matrix;
using test_support::same_bits;
using test_support::throws_exactly;
using test_support::vector;
using utils::Matrix;
using utils::Vector;

// Two rows by three columns, so a vector of three fits only along the rows and one of two only
// down the columns, and "auto" has one possible reading for each. The tests share these constants,
// so a test that works in place first takes its own copy.
const Matrix<float> m23 = matrix<float>({{1, 2, 3}, {4, 5, 6}});
const Vector<float> v2 = vector<float>({10, 20});
const Vector<float> v3 = vector<float>({10, 20, 30});

TEST(Broadcast, RowAndColumnDirections) {
    // With "row", element c of the vector goes to column c of each row: 4 + 10 = 14 and 6 + 30 =
    // 36. With "col", element r goes to the whole of row r: 4 + 20 = 24 and 6 + 20 = 26.
    const Matrix<float> by_row = matrix<float>({{11, 22, 33}, {14, 25, 36}});
    const Matrix<float> by_col = matrix<float>({{11, 12, 13}, {24, 25, 26}});
    EXPECT_TRUE(same_bits(numerics::matadd(m23, v3, "row"), by_row));
    EXPECT_TRUE(same_bits(numerics::matadd(m23, v3, "auto"), by_row));
    EXPECT_TRUE(same_bits(numerics::matadd(m23, v2, "col"), by_col));
    EXPECT_TRUE(same_bits(numerics::matadd(m23, v2, "auto"), by_col));
    EXPECT_TRUE(same_bits(numerics::matadd_rowvec(m23, v3), by_row));
    EXPECT_TRUE(same_bits(numerics::matadd_colvec(m23, v2), by_col));
    EXPECT_TRUE(same_bits(numerics::matsubtract(m23, v3, "row"), matrix<float>({{-9, -18, -27}, {-6, -15, -24}})));
    EXPECT_TRUE(same_bits(numerics::matsubtract(m23, v2, "auto"), matrix<float>({{-9, -8, -7}, {-16, -15, -14}})));
    // The divisors are powers of two, so the quotients are exact in float and can be compared bit
    // for bit: 3 / 4 = 0.75, 5 / 2 = 2.5, 6 / 4 = 1.5.
    EXPECT_TRUE(same_bits(numerics::matdiv(m23, vector<float>({1, 2, 4}), "row"), matrix<float>({{1, 1, 0.75f}, {4, 2.5f, 1.5f}})));
    EXPECT_TRUE(same_bits(numerics::matdiv(m23, vector<float>({2, 4}), "col"), matrix<float>({{0.5f, 1, 1.5f}, {1, 1.25f, 1.5f}})));

    Matrix<float> in_place = m23;
    // Each subtraction is undone by the matching addition. Small whole numbers are exact in float
    // (1 - 10 = -9, then -9 + 10 = 1), so the matrix must come back to the very bits of m23. With
    // values that round, this comparison could fail.
    numerics::inplace_matsubtract_colvec(in_place, v2);
    numerics::inplace_matadd_colvec(in_place, v2);
    numerics::inplace_matsubtract_rowvec(in_place, v3);
    numerics::inplace_matadd_rowvec(in_place, v3);
    EXPECT_TRUE(same_bits(in_place, m23));
}

TEST(Broadcast, SoftmaxShapedColumnSubtraction) {
    const Matrix<float> scores = test_support::patterned(300, 3);
    const Matrix<float> before = scores;
    Vector<float> per_row(300, 0.0f);
    // Each row gets a different value, from 0 up to 149.5 for row 299, so a row shifted by another
    // row's element would show.
    for (std::size_t r = 0; r < 300; ++r) per_row[r] = static_cast<float>(r) * 0.5f;
    const Matrix<float> shifted = numerics::matsubtract(scores, per_row, "col");
    for (std::size_t r = 0; r < 300; ++r) {
        // ASSERT ends the test at the first wrong element instead of reporting up to 900 of them.
        for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(shifted(r, c), scores(r, c) - per_row[r]);
    }
    EXPECT_TRUE(same_bits(scores, before));
}

TEST(Broadcast, EmptyMatrixWithAutoIsAColumnBroadcast) {
    // The empty vector's length equals the row count of 0 but not the column count of 3, so "auto"
    // has only the column reading. The result must keep its three columns although it holds no
    // elements.
    const Matrix<float> result = numerics::matadd(Matrix<float>(0, 3, 0.0f), Vector<float>(), "auto");
    EXPECT_EQ(result.rows(), 0u);
    EXPECT_EQ(result.cols(), 3u);
}

TEST(Broadcast, DivisionByZeroGivesInfinitiesNotErrors) {
    // Row 0 is divided by 0 and row 1 by 1, which gives 1 / 0 = infinity, 0 / 0 = NaN and 3 / 1 =
    // 3. NaN compares unequal even to itself, hence isnan rather than an equality test.
    const Matrix<float> q = numerics::matdiv(matrix<float>({{1, 0}, {2, 3}}), vector<float>({0, 1}), "col");
    EXPECT_TRUE(std::isinf(q(0, 0)));
    EXPECT_TRUE(std::isnan(q(0, 1)));
    EXPECT_EQ(q(1, 1), 3.0f);
}

TEST(Broadcast, ElementWiseAndScalarDivision) {
    // These divisors also give exact quotients, such as 3 / 8 = 0.375 and 6 / 3 = 2, so both the
    // returning and the in-place form can be held to the same bits.
    const Matrix<float> b = matrix<float>({{2, 4, 8}, {1, 5, 3}});
    const Matrix<float> expected = matrix<float>({{0.5f, 0.5f, 0.375f}, {4, 1, 2}});
    EXPECT_TRUE(same_bits(numerics::matdiv(m23, b), expected));
    Matrix<float> a = m23;
    numerics::inplace_matdiv(a, b);
    EXPECT_TRUE(same_bits(a, expected));

    Matrix<float> halves = m23;
    numerics::inplace_matdiv(halves, 2.0f);
    EXPECT_TRUE(same_bits(halves, matrix<float>({{0.5f, 1, 1.5f}, {2, 2.5f, 3}})));
    Matrix<float> by_zero = matrix<float>({{1, -1, 0}});
    numerics::inplace_matdiv(by_zero, 0.0f);
    // The middle test looks only at the sign: -1 / 0 is negative infinity, which is below zero,
    // whereas a NaN would fail the comparison.
    EXPECT_TRUE(std::isinf(by_zero(0, 0)) && by_zero(0, 1) < 0 && std::isnan(by_zero(0, 2)));
}

TEST(Broadcast, ScalarMultiplication) {
    Matrix<long> one_hot = matrix<long>({{0, 1}, {1, 0}});
    numerics::inplace_matscalar(one_hot, 1L);
    EXPECT_EQ(one_hot.data, (std::vector<long>{0, 1, 1, 0}));
    numerics::inplace_matscalar(one_hot, -1L);
    EXPECT_EQ(one_hot.data, (std::vector<long>{0, -1, -1, 0}));
    // A matrix without elements must pass through scaling unchanged and without an exception.
    Matrix<long> empty;
    numerics::inplace_matscalar(empty, -1L);
    EXPECT_TRUE(empty.data.empty());
}

// One row of the failure table. std::function lets lambdas with different captures share one
// array.
struct Failure_Case {
    const char* name;
    std::function<void(Matrix<float>&)> call;  // given a copy of m23 to change
    const char* message;
};

// Every failure names its exact message and changes nothing: neither the matrix a form
// would change in place nor its const arguments.
TEST(Broadcast, FailuresThrowExactMessagesBeforeChangingAnything) {
    // Two rows and two columns: v2 fits both ways, so "auto" must refuse to choose.
    const Matrix<float> square = matrix<float>({{1, 2}, {3, 4}});
    // Length four matches neither the two rows nor the three columns of m23.
    const Vector<float> v4 = vector<float>({1, 2, 3, 4});
    // The lambdas capture the local matrix and vector by reference, so the table must not outlive
    // this test. Several returning forms are expected to report the name of the in-place kernel,
    // so rewording a kernel's message also affects their cases. For matdiv, "auto" is refused even
    // though v3 would fit as a row.
    const Failure_Case cases[] = {
        {"add_col_wrong_length", [&](Matrix<float>& m) { (void)numerics::matadd(m, v3, "col"); }, "inplace_matadd_colvec: dimension mismatch"},
        {"add_row_wrong_length", [&](Matrix<float>& m) { (void)numerics::matadd(m, v2, "row"); }, "inplace_matadd_rowvec: dimension mismatch"},
        {"add_auto_no_fit", [&](Matrix<float>& m) { (void)numerics::matadd(m, v4, "auto"); }, "matadd: undefined fault - auto"},
        {"add_auto_square", [&](Matrix<float>&) { (void)numerics::matadd(square, v2, "auto"); }, "matadd: too many options for dimensions"},
        {"subtract_col_wrong_length", [&](Matrix<float>& m) { (void)numerics::matsubtract(m, v3, "col"); }, "inplace_matsubtract_colvec: dimension mismatch"},
        {"subtract_row_wrong_length", [&](Matrix<float>& m) { (void)numerics::matsubtract(m, v2, "row"); }, "inplace_matsubtract_rowvec: dimension mismatch"},
        {"subtract_auto_no_fit", [&](Matrix<float>& m) { (void)numerics::matsubtract(m, v4, "auto"); }, "matsubtract: undefined fault - auto"},
        {"subtract_auto_square", [&](Matrix<float>&) { (void)numerics::matsubtract(square, v2, "auto"); }, "matsubtract: too many options for dimensions"},
        {"inplace_add_row", [&](Matrix<float>& m) { numerics::inplace_matadd_rowvec(m, v2); }, "inplace_matadd_rowvec: dimension mismatch"},
        {"inplace_add_col", [&](Matrix<float>& m) { numerics::inplace_matadd_colvec(m, v3); }, "inplace_matadd_colvec: dimension mismatch"},
        {"inplace_subtract_row", [&](Matrix<float>& m) { numerics::inplace_matsubtract_rowvec(m, v2); }, "inplace_matsubtract_rowvec: dimension mismatch"},
        {"inplace_subtract_col", [&](Matrix<float>& m) { numerics::inplace_matsubtract_colvec(m, v3); }, "inplace_matsubtract_colvec: dimension mismatch"},
        {"div_auto", [&](Matrix<float>& m) { (void)numerics::matdiv(m, v3, "auto"); }, "matdiv: choose div by: 'row' or 'col'"},
        {"div_row_short", [&](Matrix<float>& m) { (void)numerics::matdiv(m, v2, "row"); }, "matdiv: vector too short"},
        {"div_col_short", [&](Matrix<float>& m) { (void)numerics::matdiv(m, vector<float>({1}), "col"); }, "matdiv: vector too short"},
        {"div_shapes", [&](Matrix<float>& m) { (void)numerics::matdiv(m, Matrix<float>(3, 2, 1.0f)); }, "inplace_matdiv: rows and cols are not the same'"},
        {"inplace_div_shapes", [&](Matrix<float>& m) { numerics::inplace_matdiv(m, Matrix<float>(2, 2, 1.0f)); }, "inplace_matdiv: rows and cols are not the same'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps a change made by one call from reaching the next.
        Matrix<float> m = m23;
        EXPECT_THAT([&] { c.call(m); }, throws_exactly<std::runtime_error>(c.message));
        // Checked after the throw: a kernel that wrote some elements before testing the length
        // would leave m different from m23.
        EXPECT_TRUE(same_bits(m, m23));
    }
    EXPECT_TRUE(same_bits(v2, vector<float>({10, 20})));
    EXPECT_TRUE(same_bits(v3, vector<float>({10, 20, 30})));
}

// Option words are compared whole and case-sensitively.
TEST(Broadcast, OptionWordsMatchExactly) {
    // v3 has the right length for "row", so the option word is the only reason for these calls to
    // fail.
    for (const char* option : {"rows", "Row", " row", "row ", "", "cols", "AUTO"}) {
        // The quotes make the empty word and the leading or trailing space visible in a failure
        // report.
        SCOPED_TRACE(std::string("'") + option + "'");
        EXPECT_THAT([&] { (void)numerics::matadd(m23, v3, option); },
                    throws_exactly<std::runtime_error>("matadd: undefined fault - defined method"));
        EXPECT_THAT([&] { (void)numerics::matsubtract(m23, v3, option); },
                    throws_exactly<std::runtime_error>("matsubtract: undefined fault - defined method"));
        // matdiv answers an unknown word with the same message as "auto", while matadd and
        // matsubtract have a separate one for unknown words.
        EXPECT_THAT([&] { (void)numerics::matdiv(m23, v3, option); },
                    throws_exactly<std::runtime_error>("matdiv: choose div by: 'row' or 'col'"));
    }
}

}  // namespace
