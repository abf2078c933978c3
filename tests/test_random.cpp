// The process-wide generator and its draws: one engine, one output per float draw, matrices
// filled row-major. Each test reseeds the generator and replays the draws on its own engine.
#include <random>

#include "containers/matrix.hpp"
#include "containers/random.hpp"
#include "test_support.hpp"

namespace {

using utils::Matrix;

constexpr unsigned seed = 20261220u;

float reference_draw(std::mt19937& engine, float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(engine);
}

TEST(Random, OneGeneratorForTheWholeProcess) {
    EXPECT_EQ(&utils::rng(), &utils::rng());
}

TEST(Random, DrawsReplayTheEngineOneOutputEach) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    utils::rng().seed(seed);
    std::mt19937 reference(seed);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(test_support::same_bits(utils::random<float>(-0.15f, 0.15f), reference_draw(reference, -0.15f, 0.15f)));
    }
    std::mt19937 counted(seed);
    counted.discard(100);
    EXPECT_EQ(utils::rng(), counted);
}

TEST(Random, DrawsStayInTheirInterval) {
    utils::rng().seed(seed);
    EXPECT_EQ(utils::random<float>(0.25f, 0.25f), 0.25f);
    for (int i = 0; i < 10000; ++i) {
        const float x = utils::random<float>(-0.15f, 0.15f);
        ASSERT_GE(x, -0.15f);
        ASSERT_LE(x, 0.15f);
    }
}

TEST(Random, MatrixFillIsRowMajorOneDrawPerElement) {
    utils::rng().seed(seed);
    std::mt19937 reference(seed);
    Matrix<float> m(5, 7, 3.0f);  // old shape and contents leave no trace
    m.random(2, 64, -1.0f, 1.0f);
    ASSERT_EQ(m.rows(), 2u);
    ASSERT_EQ(m.cols(), 64u);
    for (std::size_t i = 0; i < 2; ++i) {
        for (std::size_t j = 0; j < 64; ++j) ASSERT_TRUE(test_support::same_bits(m(i, j), reference_draw(reference, -1.0f, 1.0f)));
    }
    Matrix<float> second;
    second.random(64, 3, -1.0f, 1.0f);  // the next 192 draws
    reference.discard(192);
    EXPECT_EQ(utils::rng(), reference);

    // The same two shapes filled in the other order give other matrices.
    utils::rng().seed(seed);
    Matrix<float> first_swapped, second_swapped;
    first_swapped.random(64, 3, -1.0f, 1.0f);
    second_swapped.random(2, 64, -1.0f, 1.0f);
    EXPECT_FALSE(test_support::same_bits(second_swapped, m));
}

TEST(Random, EmptyMatrixFillDrawsNothing) {
    utils::rng().seed(seed);
    const std::mt19937 before = utils::rng();
    Matrix<float> m(3, 3, 1.0f);
    m.random(0, 4, -1.0f, 1.0f);
    EXPECT_EQ(m.rows(), 0u);
    EXPECT_EQ(m.cols(), 4u);
    EXPECT_TRUE(m.data.empty());
    m.random(4, 0, -1.0f, 1.0f);
    EXPECT_EQ(m.rows(), 4u);
    EXPECT_TRUE(m.data.empty());
    EXPECT_EQ(utils::rng(), before);
}

}  // namespace
