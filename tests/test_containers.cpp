// Matrix and Vector: shapes and flat layout, deep copies, the flat resize rule, column copies,
// the vector operations, and the conversions between label and float matrices.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "containers/matrix.hpp"
#include "test_support.hpp"

namespace {

using test_support::matrix;
using test_support::same_bits;
using test_support::throws_exactly;
using test_support::vector;
using utils::Matrix;
using utils::Vector;

// Exact comparisons pin down the storage rules of the two containers, read both through the public
// data vector and through operator(). Small literal tables supply the input, so the expected
// values can be worked out by hand. Where a call must throw, the exception type and the full
// message are checked, and the tests for multiplication and in-place conversion go on to confirm
// that the operands kept their bits. The tests share no objects, so their order does not matter.
TEST(Containers, DefaultsAreEmpty) {
    const Matrix<float> m;
    EXPECT_EQ(m.rows(), 0u);
    EXPECT_EQ(m.cols(), 0u);
    EXPECT_TRUE(m.data.empty());
    EXPECT_EQ(Vector<long>().size(), 0u);
}

TEST(Containers, FillConstructorAndRowMajorLayout) {
    Matrix<long> m(2, 3, 7);
    EXPECT_EQ(m.data, std::vector<long>(6, 7));
    // Comparing addresses proves that operator() refers to the stored element itself. With 3
    // columns, (1, 0) is flat index 1 * 3 + 0 = 3 and (1, 2) is 1 * 3 + 2 = 5.
    EXPECT_EQ(&m(1, 0), &m.data[3]);
    EXPECT_EQ(&m(1, 2), &m.data[5]);
    EXPECT_EQ(Matrix<float>(0, 5, 1.0f).data.size(), 0u);
    EXPECT_EQ(Vector<float>(4, 2.5f).data, std::vector<float>(4, 2.5f));
}

struct Resize_Case {
    const char* name;
    std::size_t rows, cols;
    std::vector<float> expected;
};

// Flat storage resize: elements keep their flat index, never their (row, column).
TEST(Containers, ResizeKeepsFlatOrder) {
    // Every case starts from the same 2 x 3 matrix holding 0 to 5. The fill value 9 may appear
    // only in slots past the old six, so growing to 3 x 3 adds exactly three of them.
    const Resize_Case cases[] = {
        {"reshape_3x2", 3, 2, {0, 1, 2, 3, 4, 5}},
        {"grow_3x3", 3, 3, {0, 1, 2, 3, 4, 5, 9, 9, 9}},
        {"shrink_1x2", 1, 2, {0, 1}},
        {"same_shape", 2, 3, {0, 1, 2, 3, 4, 5}},
        {"empty", 0, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix<float> m = matrix<float>({{0, 1, 2}, {3, 4, 5}});
        m.resize(c.rows, c.cols, 9.0f);
        EXPECT_EQ(m.rows(), c.rows);
        EXPECT_EQ(m.cols(), c.cols);
        EXPECT_EQ(m.data, c.expected);
    }
    Matrix<float> reshaped = matrix<float>({{0, 1, 2}, {3, 4, 5}});
    // With 2 columns, (1, 0) is flat index 1 * 2 + 0 = 2, so it now reads the value that sat at
    // (0, 2) before.
    reshaped.resize(3, 2, 9.0f);
    EXPECT_EQ(reshaped(1, 0), 2.0f);  // read in the new shape by flat index

    Matrix<long> empty;
    empty.resize(2, 2, 4);
    EXPECT_EQ(empty.data, std::vector<long>(4, 4));

    Vector<float> v = vector<float>({1, 2, 3});
    // Growing from 3 to 5 fills just the two new slots; shrinking to 2 afterwards drops the tail,
    // and its fill value goes unused.
    v.resize(5, 8.0f);
    EXPECT_EQ(v.data, (std::vector<float>{1, 2, 3, 8, 8}));
    v.resize(2, 0.0f);
    EXPECT_EQ(v.data, (std::vector<float>{1, 2}));
}

TEST(Containers, CopiesAreDeepAndMovesTransferStorage) {
    Matrix<float> original = matrix<float>({{1, 2}, {3, 4}});
    Matrix<float> copy(original);
    Matrix<float> assigned;
    assigned = original;
    // The write comes after both the copy construction and the copy assignment, so storage shared
    // by either one would show up as 100.
    original(0, 0) = 100.0f;
    EXPECT_EQ(copy(0, 0), 1.0f);
    EXPECT_EQ(assigned(0, 0), 1.0f);

    // The address is taken before the move, while original still owns the buffer. Finding it again
    // in moved shows that the storage was handed over and no elements were copied.
    const float* storage = original.data.data();
    Matrix<float> moved;
    moved = std::move(original);
    EXPECT_EQ(moved.data.data(), storage);
    EXPECT_EQ(moved.rows(), 2u);

    Vector<float> v = vector<float>({1, 2});
    Vector<float> v_copy(v);
    v[0] = 5.0f;
    EXPECT_EQ(v_copy[0], 1.0f);
}

TEST(Containers, GetColCopiesOneColumnOrThrows) {
    const Matrix<long> m = matrix<long>({{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(m.get_col(1).data, (std::vector<long>{2, 5}));
    // Valid columns are 0 to 2, so 3 is the first index that must be refused.
    EXPECT_THAT([&] { (void)m.get_col(3); }, throws_exactly<std::out_of_range>("Matrix::get_col -> col index"));

    // Without columns even index 0 is out of range, although the matrix has four rows.
    const Matrix<long> no_columns(4, 0, 0);
    for (std::size_t c : {0u, 1u, 100u}) {
        EXPECT_THAT([&] { (void)no_columns.get_col(c); }, throws_exactly<std::out_of_range>("Matrix::get_col -> col index"));
    }
    // The range check looks at the columns alone: index 1 is valid here, and zero rows give an
    // empty vector, not an exception.
    EXPECT_EQ(Matrix<long>(0, 3, 0).get_col(1).size(), 0u);
}

TEST(Containers, AbsNegatesOnlyElementsBelowZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vector<float> v = vector<float>({-2.0f, -0.0f, 3.0f, nan});
    const Vector<float> a = v.abs();
    EXPECT_EQ(a[0], 2.0f);
    EXPECT_TRUE(std::signbit(a[1]));  // -0 does not compare below zero
    EXPECT_EQ(a[2], 3.0f);
    // Comparisons with NaN are false, so it is not below zero and passes through. EXPECT_EQ could
    // not check it, because NaN does not equal itself.
    EXPECT_TRUE(std::isnan(a[3]));
    EXPECT_TRUE(std::signbit(v[1]));  // the source is a const copy
}

TEST(Containers, SumRunsInIndexOrder) {
    EXPECT_EQ(Vector<float>().sum(), 0.0f);
    // 1 is lost when added to 1e8 first; summed from the back it would survive.
    EXPECT_EQ(vector<float>({1.0f, 1e8f, -1e8f}).sum(), 0.0f);
    // The mirror of the case above: -1e8 and 1e8 cancel first, so the 1 survives, while summing
    // from the back would give 0.
    EXPECT_EQ(vector<float>({-1e8f, 1e8f, 1.0f}).sum(), 1.0f);
}

TEST(Containers, MultiplyIsElementWiseAndChecksLengths) {
    const Vector<float> a = vector<float>({1, 2, 3});
    EXPECT_EQ(a.multiply(vector<float>({4, 5, 6})).data, (std::vector<float>{4, 10, 18}));
    EXPECT_EQ(Vector<float>().multiply(Vector<float>()).size(), 0u);

    Vector<float> three = vector<float>({1, 2, 3});
    const Vector<float> four = vector<float>({1, 2, 3, 4});
    // Both calls are expected to fail with this one text, so multiply reports the name of
    // inplace_multiply too.
    const char* message = "utill:Vector.inplace_multiply -> Dimensions does not fit";
    EXPECT_THAT([&] { three.inplace_multiply(four); }, throws_exactly<std::runtime_error>(message));
    EXPECT_THAT([&] { (void)three.multiply(four); }, throws_exactly<std::runtime_error>(message));
    // The lengths must be checked before the first write; a loop that failed partway would leave
    // 1, 4, 9 in three.
    EXPECT_TRUE(same_bits(three, vector<float>({1, 2, 3})));
    EXPECT_TRUE(same_bits(four, vector<float>({1, 2, 3, 4})));
}

TEST(Containers, MatcastConvertsEveryElement) {
    const Matrix<float> empty = utils::matcast<float>(Matrix<long>());
    EXPECT_EQ(empty.rows(), 0u);
    EXPECT_EQ(empty.cols(), 0u);
    EXPECT_TRUE(same_bits(utils::matcast<float>(matrix<long>({{0, 1}, {-1, 3}})), matrix<float>({{0, 1}, {-1, 3}})));
}

TEST(Containers, InplaceMatcastRejectsOtherShapesUntouched) {
    const Matrix<long> src = matrix<long>({{1, 2, 3}, {4, 5, 6}});
    // The 3 x 2 shape holds six elements like src, so comparing element counts would not be
    // enough. The 2 x 2 shape agrees only in rows and the 1 x 3 shape only in columns, so both
    // dimensions have to be checked.
    for (auto shape : {std::pair<std::size_t, std::size_t>{3, 2}, {2, 2}, {1, 3}, {0, 0}}) {
        Matrix<float> dst(shape.first, shape.second, 0.5f);
        const Matrix<float> before = dst;
        EXPECT_THAT([&] { utils::inplace_matcast(src, dst); },
                    throws_exactly<std::runtime_error>("inplace_matcast: dimension mismatch"));
        EXPECT_TRUE(same_bits(dst, before));
    }
    Matrix<float> dst(2, 3, 0.5f);
    utils::inplace_matcast(src, dst);
    EXPECT_TRUE(same_bits(dst, matrix<float>({{1, 2, 3}, {4, 5, 6}})));
}

TEST(Containers, EyeBuildsOneHotRows) {
    // Each label sets a single 1 in its own row: label 2 lands at flat index 2, label 0 at 3 + 0 =
    // 3 and label 1 at 6 + 1 = 7.
    EXPECT_EQ(utils::eye(3L, vector<long>({2, 0, 1})).data, (std::vector<long>{0, 0, 1, 1, 0, 0, 0, 1, 0}));
    // The column count comes from the first argument, so it stays 3 even without a label to read.
    const Matrix<long> none = utils::eye(3L, Vector<long>());
    EXPECT_EQ(none.rows(), 0u);
    EXPECT_EQ(none.cols(), 3u);
    EXPECT_TRUE(none.data.empty());
    const Matrix<long> wide = utils::eye(5L, vector<long>({4, 0}));
    EXPECT_EQ(wide.rows(), 2u);
    EXPECT_EQ(wide.cols(), 5u);
    EXPECT_EQ(wide(0, 4), 1);
}

TEST(Containers, EyeRejectsLabelsOutsideTheColumns) {
    // The values -1 and 3 sit just outside the valid range of 0 to 2, which catches a bound that
    // is off by one at either end.
    for (long bad : {-1L, 3L, 1000L}) {
        SCOPED_TRACE(bad);
        // The bad label stands between two valid ones, so checking only the first or the last
        // label would miss it.
        EXPECT_THAT([&] { (void)utils::eye(3L, vector<long>({0, bad, 1})); },
                    throws_exactly<std::runtime_error>("eye: label out of range"));
    }
    EXPECT_THAT([&] { (void)utils::eye(0L, vector<long>({0})); }, throws_exactly<std::runtime_error>("eye: label out of range"));
}

}  // namespace
