// The matrix product: the three kernels and the dispatch agree bit for bit for every shape
// and team size, the dispatch rule at its boundaries, the nesting guard, the failure messages,
// transpose and the row-wise dot product.
#include <omp.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "numerics/matmul.hpp"
#include "test_support.hpp"

namespace {

using numerics::Matmul_Kernel;
using test_support::matrix;
using test_support::patterned;
using test_support::same_bits;
using test_support::Team_Size;
using test_support::throws_exactly;
using utils::Matrix;

// The 2 by 2 product pins the plain arithmetic: 1*5 + 2*7 = 19 in the first cell and 3*6 + 4*8 =
// 50 in the last. The single-cell product after it pins the order of summation, which exact small
// integers cannot show.
TEST(Matmul, SerialKernelSumsInAscendingK) {
    EXPECT_TRUE(same_bits(numerics::matmul(matrix<float>({{1, 2}, {3, 4}}), matrix<float>({{5, 6}, {7, 8}})),
                          matrix<float>({{19, 22}, {43, 50}})));
    // 1e8 + 1 rounds back to 1e8, so only k = 0, 1, 2 in that order gives 0 (not 1).
    const Matrix<float> a = matrix<float>({{1e8f, 1.0f, -1e8f}});
    const Matrix<float> b = matrix<float>({{1.0f}, {1.0f}, {1.0f}});
    // Floats near 1e8 are 8 apart, so the 1 is lost and the last term cancels to 0. The parallel
    // kernels must give the same 0, so neither may reorder or split the sum over k.
    EXPECT_EQ(numerics::matmul(a, b)(0, 0), 0.0f);
    EXPECT_EQ(numerics::matmul_rows_omp(a, b)(0, 0), 0.0f);
    EXPECT_EQ(numerics::matmul_collapse_omp(a, b)(0, 0), 0.0f);
}

// An n by m matrix is multiplied by an m by p one. Sharing m makes each entry a valid product, so
// mismatches are tested elsewhere.
struct Shape {
    std::size_t n, m, p;
};

// Every kernel, and the dispatch, against the serial kernel: same shape, same bits.
TEST(Matmul, KernelsAgreeBitForBitForEveryShapeAndTeam) {
    // Zero in each position covers an empty result (n or p is 0) and a sum without terms (m is 0).
    // The thin and the odd sizes give rows or columns that do not divide evenly among the threads.
    const Shape shapes[] = {{0, 0, 0}, {3, 0, 4},  {0, 5, 3},   {4, 5, 0},   {1, 1, 1},    {300, 2, 64}, {300, 64, 3},
                            {2, 300, 64}, {64, 300, 3}, {300, 3, 64}, {300, 64, 2}, {7, 13, 5}, {17, 1, 33}, {5, 9, 1},
                            {1, 37, 1}, {33, 17, 65}};
    // 400 is more than the largest row count, 300, so a split by rows leaves some threads without
    // work.
    for (int team : {1, 2, 3, 7, 16, 400}) {
        Team_Size team_size(team);
        for (const Shape& s : shapes) {
            SCOPED_TRACE(std::to_string(s.n) + "x" + std::to_string(s.m) + " by " + std::to_string(s.m) + "x" +
                         std::to_string(s.p) + ", team " + std::to_string(team));
            const Matrix<float> a = patterned(s.n, s.m, 1);
            const Matrix<float> b = patterned(s.m, s.p, 2);
            const Matrix<float> serial = numerics::matmul(a, b);
            // These are assertions rather than expectations because the serial product is the
            // reference for the three comparisons below, which would prove little if its own shape
            // were wrong.
            ASSERT_EQ(serial.rows(), s.n);
            ASSERT_EQ(serial.cols(), s.p);
            EXPECT_TRUE(same_bits(numerics::matmul_rows_omp(a, b), serial));
            EXPECT_TRUE(same_bits(numerics::matmul_collapse_omp(a, b), serial));
            // Which kernel runs here changes with the team: 300 by 3 results have W = 900, which
            // is at least 8 * 16 but below 4 * 400, so they go from the collapsed kernel to the
            // serial one.
            EXPECT_TRUE(same_bits(numerics::matmul_auto(a, b), serial));
        }
    }
}

// A 3 by 0 matrix times a 0 by 4 one is still 3 by 4, and each element is an empty sum. A kernel
// must therefore write or initialize its result even though its inner loop never runs.
TEST(Matmul, EmptyInnerDimensionGivesZeros) {
    const Matrix<float> a(3, 0, 0.0f), b(0, 4, 0.0f);
    for (const auto& product : {numerics::matmul(a, b), numerics::matmul_rows_omp(a, b), numerics::matmul_collapse_omp(a, b)}) {
        EXPECT_TRUE(same_bits(product, Matrix<float>(3, 4, 0.0f)));
    }
}

// One row of the dispatch table: the arguments of choose_matmul_kernel in call order, then the
// kernel it must return. The name only labels a failure.
struct Dispatch_Case {
    const char* name;
    std::size_t R, P, T;
    bool allowed;
    Matmul_Kernel expected;
};

TEST(Matmul, DispatchRuleAtItsBoundaries) {
    // With W = R * P, the expected kernels follow these limits: collapsed from W = 8T, rows from W
    // = 4T if P is at most 4, serial otherwise or when not allowed. For 300 by 3, W is 900: 8
    // threads need 64 for the collapsed kernel, 150 threads need 600 for rows and 1200 for
    // collapsed, and 300 threads need 1200 even for rows.
    const Dispatch_Case cases[] = {
        {"first_layer_8_threads", 300, 64, 8, true, Matmul_Kernel::collapse_omp},
        {"second_layer_8_threads", 300, 3, 8, true, Matmul_Kernel::collapse_omp},
        {"second_layer_150_threads", 300, 3, 150, true, Matmul_Kernel::rows_omp},
        {"second_layer_300_threads", 300, 3, 300, true, Matmul_Kernel::serial},
        {"W_4T_one_thread", 1, 4, 1, true, Matmul_Kernel::rows_omp},
        {"W_5_P_5", 1, 5, 1, true, Matmul_Kernel::serial},
        {"W_8T_one_thread", 1, 8, 1, true, Matmul_Kernel::collapse_omp},
        {"below_4T", 15, 1, 4, true, Matmul_Kernel::serial},
        {"at_4T", 16, 1, 4, true, Matmul_Kernel::rows_omp},
        {"below_8T", 31, 1, 4, true, Matmul_Kernel::rows_omp},
        {"at_8T", 32, 1, 4, true, Matmul_Kernel::collapse_omp},
        {"R_equals_T_P_4", 4, 4, 4, true, Matmul_Kernel::rows_omp},
        {"R_below_T", 3, 6, 4, true, Matmul_Kernel::serial},
        {"P_above_4", 4, 5, 4, true, Matmul_Kernel::serial},
        {"not_allowed", 300, 64, 8, false, Matmul_Kernel::serial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numerics::choose_matmul_kernel(c.R, c.P, c.T, c.allowed), c.expected);
    }
}

// Run body on thread 0 of an active team of two and return what it returned.
bool on_thread_zero_of_a_team_of_two(int max_active_levels, const std::function<bool()>& body) {
    // Both settings outlive this call, so they are saved here and put back after the region. The
    // body must not throw, since an exception may not leave an OpenMP parallel region.
    const int previous_levels = omp_get_max_active_levels();
    const int previous_dynamic = omp_get_dynamic();
    // With dynamic adjustment on, the runtime could deliver a team of one, which does not count as
    // an active level, and the guard would then be asked the wrong question.
    omp_set_dynamic(0);
    omp_set_max_active_levels(max_active_levels);
    bool result = false;
#pragma omp parallel num_threads(2)
    {
        // Only thread 0 writes the shared result, and the barrier that ends the region makes it
        // visible to the return below, so no lock is needed.
        if (omp_get_thread_num() == 0) result = body();
    }
    omp_set_max_active_levels(previous_levels);
    omp_set_dynamic(previous_dynamic);
    return result;
}

TEST(Matmul, GuardRefusesANestedRegionThatCouldNotBeActive) {
    EXPECT_TRUE(omp_config::omp_parallel_allowed());
    // The team of two already uses the one active level permitted, so a further region would run
    // on a single thread. With a limit of 2 one level is left, and the next line expects true.
    EXPECT_FALSE(on_thread_zero_of_a_team_of_two(1, [] { return omp_config::omp_parallel_allowed(); }));
    EXPECT_TRUE(on_thread_zero_of_a_team_of_two(2, [] { return omp_config::omp_parallel_allowed(); }));

    // Inside the region, a product that would go to the collapsed kernel goes to the serial one:
    // its mismatch message tells which kernel ran.
    Team_Size team(8);
    // The inner dimensions 4 and 5 differ on purpose. The outer ones give W = 300 * 64 = 19200,
    // far above 8 * 8 = 64, so outside a region the choice is the collapsed kernel.
    const Matrix<float> a(300, 4, 1.0f), b(5, 64, 1.0f);
    EXPECT_THAT([&] { (void)numerics::matmul_auto(a, b); }, throws_exactly<std::runtime_error>("matmul_collapse_omp: dim mismatch"));
    EXPECT_TRUE(on_thread_zero_of_a_team_of_two(1, [&] {
        // The exception is caught inside the body because it could not cross the region's end.
        // Returning normally, without a throw, counts as a failure.
        try {
            (void)numerics::matmul_auto(a, b);
        } catch (const std::runtime_error& error) {
            return std::string(error.what()) == "matmul: dimension mismatch";
        }
        return false;
    }));
}

TEST(Matmul, MismatchesThrowTheKernelsMessageUntouched) {
    const Matrix<float> a = patterned(3, 4), b = patterned(5, 2);
    // Copies taken before the calls, compared at the end to show that a refused product leaves its
    // operands as they were.
    const Matrix<float> a_before = a, b_before = b;
    EXPECT_THAT([&] { (void)numerics::matmul(a, b); }, throws_exactly<std::runtime_error>("matmul: dimension mismatch"));
    EXPECT_THAT([&] { (void)numerics::matmul_rows_omp(a, b); }, throws_exactly<std::runtime_error>("matmul_rows_omp: dim mismatch"));
    EXPECT_THAT([&] { (void)numerics::matmul_collapse_omp(a, b); },
                throws_exactly<std::runtime_error>("matmul_collapse_omp: dim mismatch"));
    {
        // 6 is at least 4 * 1 but below 8 * 1, and the product has 2 columns, within the limit of
        // 4 for rows. The braces end this team's lifetime before the next one starts.
        Team_Size team(1);  // W = 6: the row kernel
        EXPECT_THAT([&] { (void)numerics::matmul_auto(a, b); }, throws_exactly<std::runtime_error>("matmul_rows_omp: dim mismatch"));
    }
    {
        Team_Size team(2);  // W = 6 < 8: serial
        EXPECT_THAT([&] { (void)numerics::matmul_auto(a, b); }, throws_exactly<std::runtime_error>("matmul: dimension mismatch"));
    }
    EXPECT_TRUE(same_bits(a, a_before));
    EXPECT_TRUE(same_bits(b, b_before));
}

TEST(Matmul, TransposeSwapsRowsAndColumns) {
    const Matrix<float> a = patterned(3, 5);
    const Matrix<float> t = numerics::transpose(a);
    ASSERT_EQ(t.rows(), 5u);
    ASSERT_EQ(t.cols(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // A non-square 3 by 5 input makes swapped indices or swapped extents visible, which a
        // square one could hide.
        for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(t(j, i), a(i, j));
    }
    EXPECT_TRUE(same_bits(numerics::transpose(t), a));
    // An empty matrix must still swap its extents, 0 by 4 to 4 by 0, although there is no element
    // to move.
    const Matrix<float> empty = numerics::transpose(Matrix<float>(0, 4, 0.0f));
    EXPECT_EQ(empty.rows(), 4u);
    EXPECT_EQ(empty.cols(), 0u);
}

TEST(Matmul, MatdotRowIsOneDotProductPerRow) {
    // Row i of the first matrix is multiplied with row i of the second, not with a column: 1*5 +
    // 2*6 = 17 and 3*7 + 4*8 = 53.
    EXPECT_TRUE(same_bits(numerics::matdot_row(matrix<float>({{1, 2}, {3, 4}}), matrix<float>({{5, 6}, {7, 8}})),
                          test_support::vector<float>({17, 53})));
    // A one-hot row picks out a single element unchanged, here 0.7f at index 1.
    EXPECT_TRUE(same_bits(numerics::matdot_row(matrix<float>({{0.1f, 0.7f, 0.2f}}), matrix<float>({{0, 1, 0}})),
                          test_support::vector<float>({0.7f})));
    // Three rows without columns give three empty sums, so the result has length 3 and holds
    // zeros.
    EXPECT_TRUE(same_bits(numerics::matdot_row(Matrix<float>(3, 0, 0.0f), Matrix<float>(3, 0, 0.0f)),
                          utils::Vector<float>(3, 0.0f)));
    const Matrix<float> a = patterned(2, 3);
    // The first matrix differs from a in its row count only, the second in its column count only,
    // so each check is exercised alone. The expected text is the one the serial kernel uses.
    for (const Matrix<float>& other : {patterned(3, 3), patterned(2, 2)}) {
        EXPECT_THAT([&] { (void)numerics::matdot_row(a, other); }, throws_exactly<std::runtime_error>("matmul: dimension mismatch"));
    }
}

}  // namespace
