// The fast kernels against the plain loop they replace, bit for bit. The reference below is the
// literal product: C filled with 0, then i outer, k middle, j inner, one single-precision
// product and one addition per term. Every kernel must give its exact bits for every shape and
// team size, including shapes that end inside a vector or a register tile and teams larger
// than the number of rows or of elements.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "containers/matrix.hpp"
#include "numerics/matmul.hpp"  // the three kernels, matmul_auto, transpose, the in-place product forms

namespace {

using utils::Matrix;

Matrix<float> reference_product(const Matrix<float>& a, const Matrix<float>& b) {
    Matrix<float> c(a.rows(), b.cols(), 0.0f);
    for (std::size_t i = 0; i < a.rows(); ++i) {
        for (std::size_t k = 0; k < a.cols(); ++k) {
            const float a_ik = a(i, k);
            for (std::size_t j = 0; j < b.cols(); ++j) c(i, j) = c(i, j) + b(k, j) * a_ik;
        }
    }
    return c;
}

// Values of mixed sign and magnitude, with exact zeros, negative zeros and subnormals mixed in,
// so that products round, cancel and meet every kind of operand the training run produces.
Matrix<float> operand(std::size_t rows, std::size_t cols, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::uniform_int_distribution<int> kind(0, 15);
    Matrix<float> m(rows, cols, 0.0f);
    for (float& x : m.data) {
        switch (kind(generator)) {
            case 0: x = 0.0f; break;
            case 1: x = -0.0f; break;
            case 2: x = value(generator) * 1e-39f; break;
            default: x = value(generator) * std::exp2(static_cast<float>(kind(generator) - 8)); break;
        }
    }
    return m;
}

bool same_bits(const Matrix<float>& x, const Matrix<float>& y) {
    // memcmp must not see the null pointer of an empty matrix.
    return x.rows() == y.rows() && x.cols() == y.cols() && x.data.size() == y.data.size() &&
           (x.data.empty() || std::memcmp(x.data.data(), y.data.data(), x.data.size() * sizeof(float)) == 0);
}

struct Shape {
    const char* name;
    std::size_t n, m, p;
};

// The run's six products, the edges (empty, no terms with whole vectors of columns, 1x1), odd sizes, and sizes on either side of the
// vector width (4, 8 or 16 floats), the wide tile (4 rows x 4 vectors), the narrow tile
// (up to 64 rows, 4 columns) and the narrow kernel's k chunk (32). Then the packed path's
// boundaries: its tile of 6 rows (a rectangle of up to 6 rows stays unpacked), its panel of 32
// or 64 columns, the fewest terms it packs (16), its k block of 512 terms (the sums carried in
// C from block to block; the terms cut into blocks of equal length, so 513 is two blocks and
// 1025 three) and its column block of 1024, each just under, at and just over, with odd edges
// and 1-wide results, and both blocks crossed at once; sizes about half a block (255 to 530);
// and last columns that fill half a vector or more (a partial vector of the packed path) or
// less (the narrow form). Then the products of few terms (1 to 4, each row's values of a held
// while b's rows stay in registers): at 1 and at 4 terms and just over (5), with panels of 2, 3
// or 4 vectors and single vectors left over, one vector wide, and columns left for the narrow
// form.
const Shape shapes[] = {
    {"forward_1", 300, 2, 64},  {"forward_2", 300, 64, 3},  {"backward_2_weights", 64, 300, 3},
    {"backward_2_inputs", 300, 3, 64}, {"backward_1_weights", 2, 300, 64}, {"backward_1_inputs", 300, 64, 2},
    {"no_rows", 0, 5, 7},       {"no_inner", 6, 0, 9},      {"no_inner_wide", 6, 0, 40},      {"no_columns", 7, 5, 0},
    {"one_by_one", 1, 1, 1},    {"odd", 13, 7, 11},         {"row_vector", 1, 33, 47},
    {"column_vector", 67, 31, 1}, {"lanes_minus_one", 9, 5, 15}, {"lanes_plus_one", 9, 5, 17},
    {"tile_straddle", 5, 33, 65}, {"panel_remainder", 6, 4, 112}, {"narrow_tall", 129, 65, 4},
    {"narrow_five", 70, 3, 5},  {"wide_and_rest", 17, 9, 83}, {"square", 96, 96, 96},
    {"packed_rows_at_tile", 6, 40, 64}, {"packed_rows_over_tile", 7, 40, 64}, {"packed_rows_two_tiles_and_one", 13, 20, 65},
    {"packed_terms_under", 20, 15, 48}, {"packed_terms_at", 20, 16, 48}, {"packed_one_wide", 50, 300, 1},
    {"packed_one_row", 1, 300, 96}, {"packed_panel_under", 11, 17, 63}, {"packed_panel_over", 11, 17, 65},
    {"packed_panel_two_and_rest", 9, 31, 129}, {"terms_255", 14, 255, 80}, {"terms_256", 8, 256, 64},
    {"terms_257", 11, 257, 33}, {"k_block_over_by_one", 9, 513, 17}, {"columns_511", 7, 17, 511},
    {"columns_512", 8, 16, 512}, {"columns_529", 13, 19, 529}, {"half_blocks_together", 97, 300, 530},
    {"k_block_under", 14, 511, 80}, {"k_block_at", 8, 512, 64}, {"k_block_over", 11, 514, 33},
    {"k_blocks_three", 9, 1025, 17}, {"column_block_under", 7, 17, 1023}, {"column_block_at", 8, 16, 1024},
    {"column_block_over", 13, 19, 1041}, {"blocks_together", 25, 1030, 1041},
    {"partial_vector_ten", 50, 64, 10}, {"partial_vector_half", 20, 30, 72}, {"partial_vector_under_half", 20, 30, 71},
    {"partial_vector_after_blocks", 13, 257, 523}, {"partial_vector_after_column_block", 13, 513, 1035},
    {"few_terms_one", 9, 1, 64}, {"few_terms_four", 11, 4, 100}, {"few_terms_five", 10, 5, 64},
    {"few_terms_panels_and_singles", 7, 3, 45}, {"few_terms_one_vector", 5, 2, 4}, {"few_terms_one_row", 1, 2, 80},
};

class Kernel_Reference : public ::testing::TestWithParam<Shape> {
protected:
    void TearDown() override { omp_set_num_threads(default_team); }
    const int default_team = omp_get_max_threads();
};

TEST_P(Kernel_Reference, EveryKernelGivesTheReferenceBitsForEveryTeamSize) {
    const Shape s = GetParam();
    const Matrix<float> a = operand(s.n, s.m, 11u);
    const Matrix<float> b = operand(s.m, s.p, 12u);
    const Matrix<float> expected = reference_product(a, b);

    EXPECT_TRUE(same_bits(numerics::matmul(a, b), expected));
    // 1, 2, 3 and 7 cut the rows and elements unevenly; 16 and 400 exceed the rows of several
    // shapes, and 400 exceeds their elements, so some threads get empty shares.
    for (int team : {1, 2, 3, 7, 16, 400}) {
        SCOPED_TRACE("team " + std::to_string(team));
        omp_set_num_threads(team);
        EXPECT_TRUE(same_bits(numerics::matmul_rows_omp(a, b), expected));
        EXPECT_TRUE(same_bits(numerics::matmul_collapse_omp(a, b), expected));
        EXPECT_TRUE(same_bits(numerics::matmul_auto(a, b), expected));
    }
}

// Special values travel through a lane as through the plain loop: an infinity times 0 is NaN in
// its element only, and a NaN operand spoils its own row or column. One source of NaN at a
// time: where two different NaNs meet, which one survives depends on how the compiler orders
// the operands of a commutative operation, in the reference as much as in the kernels.
TEST_P(Kernel_Reference, SpecialValuesStayInTheirElements) {
    const Shape s = GetParam();
    for (const bool infinity_in_a : {true, false}) {
        SCOPED_TRACE(infinity_in_a ? "infinity in a" : "NaN in b");
        Matrix<float> a = operand(s.n, s.m, 21u);
        Matrix<float> b = operand(s.m, s.p, 22u);
        if (infinity_in_a && !a.data.empty()) a.data[a.data.size() / 2] = std::numeric_limits<float>::infinity();
        if (!infinity_in_a && !b.data.empty()) b.data[0] = std::numeric_limits<float>::quiet_NaN();
        const Matrix<float> expected = reference_product(a, b);

        EXPECT_TRUE(same_bits(numerics::matmul(a, b), expected));
        for (int team : {1, 3, 16}) {
            SCOPED_TRACE("team " + std::to_string(team));
            omp_set_num_threads(team);
            EXPECT_TRUE(same_bits(numerics::matmul_rows_omp(a, b), expected));
            EXPECT_TRUE(same_bits(numerics::matmul_collapse_omp(a, b), expected));
        }
    }
}

// The into forms overwrite every element of the result they are given: one of the right
// shape full of NaN (a stale element would show), and one of another shape.
TEST_P(Kernel_Reference, IntoFormsOverwriteWhateverTheResultHeld) {
    const Shape s = GetParam();
    const Matrix<float> a = operand(s.n, s.m, 41u);
    const Matrix<float> b = operand(s.m, s.p, 42u);
    const Matrix<float> expected = reference_product(a, b);
    Matrix<float> expected_transpose(a.cols(), a.rows(), 0.0f);
    for (std::size_t i = 0; i < a.rows(); ++i) {
        for (std::size_t j = 0; j < a.cols(); ++j) expected_transpose(j, i) = a(i, j);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Matrix<float>& held : {Matrix<float>(s.n, s.p, nan), Matrix<float>(3, 70, 7.0f)}) {
        for (int team : {1, 3}) {
            omp_set_num_threads(team);
            Matrix<float> c = held, d = held, t = held;
            numerics::matmul_into(a, b, c);
            numerics::matmul_auto_into(a, b, d);
            numerics::transpose_into(a, t);
            EXPECT_TRUE(same_bits(c, expected)) << "team " << team << ", held " << held.rows() << " x " << held.cols();
            EXPECT_TRUE(same_bits(d, expected)) << "team " << team << ", held " << held.rows() << " x " << held.cols();
            EXPECT_TRUE(same_bits(t, expected_transpose)) << "held " << held.rows() << " x " << held.cols();
        }
    }
}

// The transpose moves values in register squares and element by element at the edges; every
// element must land in its place, whatever the shape's remainder.
TEST_P(Kernel_Reference, TransposeMovesEveryElementToItsPlace) {
    const Shape s = GetParam();
    for (const Matrix<float>& a : {operand(s.n, s.m, 31u), operand(s.m, s.p, 32u)}) {
        Matrix<float> expected(a.cols(), a.rows(), 0.0f);
        for (std::size_t i = 0; i < a.rows(); ++i) {
            for (std::size_t j = 0; j < a.cols(); ++j) expected(j, i) = a(i, j);
        }
        EXPECT_TRUE(same_bits(numerics::transpose(a), expected)) << a.rows() << " x " << a.cols();
    }
}

// A product into a result full of NaN and into one of another shape: the bits of expected both
// times, whatever the result held before.
template <typename Product>
void expect_into_kept_results(const Shape& s, const Matrix<float>& expected, const std::string& what,
                              const Product& product) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Matrix<float>& kept : {Matrix<float>(s.n, s.p, nan), Matrix<float>(3, 70, 7.0f)}) {
        Matrix<float> c = kept;
        product(c);
        EXPECT_TRUE(same_bits(c, expected)) << what << ", kept " << kept.rows() << " x " << kept.cols();
    }
}

// transpose(held) . b with held read in place: the bits of the plain product of the transposed
// copy, through every path (the held matrix's columns are the tiles' rows), into a result
// full of NaN and into one of another shape, with an infinity in held as well.
TEST_P(Kernel_Reference, TheProductOfATransposeReadsItInPlace) {
    const Shape s = GetParam();
    const Matrix<float> b = operand(s.m, s.p, 62u);
    for (const bool infinity_in_held : {false, true}) {
        Matrix<float> held = operand(s.m, s.n, 61u);
        if (infinity_in_held && !held.data.empty()) held.data[held.data.size() / 3] = std::numeric_limits<float>::infinity();
        const Matrix<float> expected = reference_product(numerics::transpose(held), b);
        expect_into_kept_results(s, expected, infinity_in_held ? "infinity in held" : "finite held",
                                 [&](Matrix<float>& c) { numerics::matmul_of_transpose_into(held, b, c); });
    }
}

// a . transpose(held) with held read in place: the bits of the plain product by the transposed
// copy, through every path (the held matrix's rows are the packed panels' columns, the narrow
// form's columns read down its rows), into a result full of NaN and into one of another shape,
// with an infinity in held and then a NaN (one source of NaN at a time, as above).
TEST_P(Kernel_Reference, TheProductByATransposeReadsItInPlace) {
    const Shape s = GetParam();
    const Matrix<float> a = operand(s.n, s.m, 63u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float special : {0.0f, std::numeric_limits<float>::infinity(), nan}) {
        Matrix<float> held = operand(s.p, s.m, 64u);
        if (special != 0.0f && !held.data.empty()) held.data[held.data.size() / 3] = special;
        const Matrix<float> expected = reference_product(a, numerics::transpose(held));
        expect_into_kept_results(s, expected, "special value in held " + std::to_string(special),
                                 [&](Matrix<float>& c) { numerics::matmul_by_transpose_into(a, held, c); });
    }
}

// count rows of a table of table_rows, scattered and out of order, the last a repeat of the first.
std::vector<std::size_t> scattered_rows(std::size_t count, std::size_t table_rows) {
    std::vector<std::size_t> rows(count);
    for (std::size_t i = 0; i < count; ++i) rows[i] = (i * 7 + 3) % table_rows;
    if (count >= 2) rows.back() = rows.front();
    return rows;
}

Matrix<float> rows_of(const Matrix<float>& table, const std::vector<std::size_t>& rows) {
    Matrix<float> chosen(rows.size(), table.cols(), 0.0f);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < table.cols(); ++j) chosen(i, j) = table(rows[i], j);
    }
    return chosen;
}

// Chosen rows of a table read where they lie, through every kernel matmul_auto picks (so at
// every team size): the bits of the same product of the rows gathered first, through every
// path, into a result full of NaN and into one of another shape.
TEST_P(Kernel_Reference, TheProductOfChosenRowsReadsThemWhereTheyLie) {
    const Shape s = GetParam();
    const Matrix<float> table = operand(s.n + 5, s.m, 71u);
    const std::vector<std::size_t> rows = scattered_rows(s.n, table.rows());
    const Matrix<float> b = operand(s.m, s.p, 72u);
    const Matrix<float> expected = reference_product(rows_of(table, rows), b);
    for (int team : {1, 3, 16}) {
        omp_set_num_threads(team);
        expect_into_kept_results(s, expected, "rows, team " + std::to_string(team),
                                 [&](Matrix<float>& c) { numerics::matmul_auto_of_rows_into(table, rows, b, c); });
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Kernel_Reference, ::testing::ValuesIn(shapes),
                         [](const ::testing::TestParamInfo<Shape>& shape) { return std::string(shape.param.name); });

// The message of the std::runtime_error the call throws.
template <typename Call>
std::string message_of(Call&& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return std::string(e.what());
    }
    return std::string("no exception");
}

// A result that is also an operand would be overwritten while it is read, and operands of
// mismatched sizes have no product: refused before anything changes.
TEST(IntoForms, RefuseAResultThatIsAnOperand) {
    Matrix<float> a = operand(4, 4, 51u);
    const Matrix<float> before = a;
    EXPECT_EQ(message_of([&] { numerics::matmul_into(a, before, a); }), "matmul: the result cannot be one of the operands");
    EXPECT_EQ(message_of([&] { numerics::matmul_auto_into(before, a, a); }), "matmul: the result cannot be one of the operands");
    EXPECT_EQ(message_of([&] { numerics::transpose_into(a, a); }), "transpose: the result cannot be the operand");
    EXPECT_EQ(message_of([&] { numerics::matmul_of_transpose_into(a, before, a); }),
              "matmul: the result cannot be one of the operands");
    EXPECT_EQ(message_of([&] { numerics::matmul_by_transpose_into(before, a, a); }),
              "matmul: the result cannot be one of the operands");
    EXPECT_TRUE(same_bits(a, before));
    // transpose(a) . b needs as many rows in b as a has: checked before the result is touched.
    Matrix<float> result = operand(2, 3, 52u);
    const Matrix<float> result_before = result;
    EXPECT_EQ(message_of([&] { numerics::matmul_of_transpose_into(a, operand(5, 4, 53u), result); }),
              "matmul: dimension mismatch");
    // a . transpose(b) needs as many columns in b as a has.
    EXPECT_EQ(message_of([&] { numerics::matmul_by_transpose_into(a, operand(4, 5, 54u), result); }),
              "matmul: dimension mismatch");
    EXPECT_TRUE(same_bits(result, result_before));
}

// A row named outside the table would be read outside its storage; rows of another width than
// b's terms have no product. Refused before the result is touched.
TEST(IntoForms, RefuseRowsOutsideTheTable) {
    const Matrix<float> table = operand(5, 4, 55u);
    Matrix<float> result = operand(2, 3, 56u);
    const Matrix<float> result_before = result;
    const std::vector<std::size_t> outside{0, 5}, inside{4, 0};
    EXPECT_EQ(message_of([&] { numerics::matmul_auto_of_rows_into(table, outside, operand(4, 3, 57u), result); }),
              "matmul: a row named is outside the matrix");
    EXPECT_EQ(message_of([&] { numerics::matmul_auto_of_rows_into(table, inside, operand(3, 3, 59u), result); }),
              "matmul: dimension mismatch");
    EXPECT_TRUE(same_bits(result, result_before));
}

// The share formula of the static schedule: blocks are contiguous, cover every iteration once,
// and differ in size by at most one, the larger ones first.
TEST(StaticShare, BlocksTileTheIterationSpaceInOrder) {
    for (std::size_t N : {0u, 1u, 5u, 900u, 19200u}) {
        for (std::size_t t : {1u, 2u, 7u, 15u, 64u, 1000u}) {
            SCOPED_TRACE(std::to_string(N) + " iterations, " + std::to_string(t) + " threads");
            std::size_t next = 0;
            for (std::size_t w = 0; w < t; ++w) {
                const numerics::detail::Static_Share share = numerics::detail::static_share(N, t, w);
                EXPECT_EQ(share.begin, next);
                EXPECT_EQ(share.end - share.begin, N / t + (w < N % t ? 1 : 0));
                next = share.end;
            }
            EXPECT_EQ(next, N);
        }
    }
}

}  // namespace
