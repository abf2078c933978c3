// The spiral data set: shapes and labels, the exact coordinates (double-precision cos and sin,
// rounded as the generator fixes), the number and order of draws, and the resize rules.
#include <cmath>
#include <random>

#include "containers/matrix.hpp"
#include "network/spiral_data.hpp"
#include "test_support.hpp"

namespace {

using neural_networks::create_spital_data;
using utils::Matrix;

constexpr unsigned seed = 7u;

TEST(SpiralData, ShapesAndLabelsByRow) {
    utils::rng().seed(seed);
    Matrix<float> X;
    Matrix<long> y;
    create_spital_data(100, 3, X, y);
    ASSERT_EQ(X.rows(), 300u);
    ASSERT_EQ(X.cols(), 2u);
    ASSERT_EQ(y.rows(), 300u);
    ASSERT_EQ(y.cols(), 1u);
    for (std::size_t row = 0; row < 300; ++row) ASSERT_EQ(y(row, 0), static_cast<long>(row / 100)) << row;
    for (std::size_t row : {0u, 100u, 200u}) {  // radius 0: the point is its noise alone
        EXPECT_LE(std::fabs(X(row, 0)), 0.15f);
        EXPECT_LE(std::fabs(X(row, 1)), 0.15f);
    }
    for (float coordinate : X.data) EXPECT_LE(std::fabs(coordinate), 1.15f);
}

// Each coordinate is r * cos(2.5 t) (or sin) plus its noise, added in double and rounded once;
// t = 4 + r + 4c is itself rounded to float. The x noise is drawn before the y noise.
TEST(SpiralData, CoordinatesAndDrawOrder) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    utils::rng().seed(seed);
    Matrix<float> X;
    Matrix<long> y;
    create_spital_data(5, 2, X, y);

    std::mt19937 reference(seed);
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t j = 0; j < 5; ++j) {
            const float r = static_cast<float>(j) / 5.0f;
            const auto t = static_cast<float>(4.0 + static_cast<double>(r) + 4.0 * static_cast<double>(c));
            const float ux = std::uniform_real_distribution<float>(-0.15f, 0.15f)(reference);
            const float uy = std::uniform_real_distribution<float>(-0.15f, 0.15f)(reference);
            const auto x = static_cast<float>(static_cast<double>(r) * std::cos(2.5 * static_cast<double>(t)) + static_cast<double>(ux));
            const auto yc = static_cast<float>(static_cast<double>(r) * std::sin(2.5 * static_cast<double>(t)) + static_cast<double>(uy));
            EXPECT_TRUE(test_support::same_bits(X(c * 5 + j, 0), x)) << c << "," << j;
            EXPECT_TRUE(test_support::same_bits(X(c * 5 + j, 1), yc)) << c << "," << j;
        }
    }
    EXPECT_EQ(utils::rng(), reference);  // exactly 2n draws
}

TEST(SpiralData, SecondCallDrawsNewFeaturesSameLabels) {
    utils::rng().seed(seed);
    Matrix<float> X1, X2;
    Matrix<long> y1, y2;
    create_spital_data(10, 3, X1, y1);
    create_spital_data(10, 3, X2, y2);
    EXPECT_FALSE(test_support::same_bits(X1, X2));
    EXPECT_EQ(y1.data, y2.data);
}

TEST(SpiralData, ShapedTargetsAreOverwrittenNotResized) {
    utils::rng().seed(seed);
    Matrix<float> X(30, 2, 99.0f);
    const float* storage = X.data.data();
    Matrix<long> y(30, 3, 7);
    create_spital_data(10, 3, X, y);
    EXPECT_EQ(X.data.data(), storage);
    for (float coordinate : X.data) EXPECT_LT(std::fabs(coordinate), 2.0f);
    ASSERT_EQ(y.cols(), 3u);  // only column 0 is written
    for (std::size_t row = 0; row < 30; ++row) {
        EXPECT_EQ(y(row, 0), static_cast<long>(row / 10));
        EXPECT_EQ(y(row, 1), 7);
        EXPECT_EQ(y(row, 2), 7);
    }
}

TEST(SpiralData, LabelsWithoutColumnsGetOne) {
    utils::rng().seed(seed);
    Matrix<float> X;
    Matrix<long> y(6, 0, 0);
    create_spital_data(2, 3, X, y);
    ASSERT_EQ(y.rows(), 6u);
    ASSERT_EQ(y.cols(), 1u);
    EXPECT_EQ(y.data, (std::vector<long>{0, 0, 1, 1, 2, 2}));
}

TEST(SpiralData, NoSamplesDrawNothing) {
    utils::rng().seed(seed);
    const std::mt19937 before = utils::rng();
    for (auto sizes : {std::pair<std::size_t, std::size_t>{0, 3}, {100, 0}}) {
        Matrix<float> X;
        Matrix<long> empty_labels;
        Matrix<long> old_labels(4, 1, 5);
        create_spital_data(sizes.first, sizes.second, X, empty_labels);
        create_spital_data(sizes.first, sizes.second, X, old_labels);
        EXPECT_EQ(X.rows(), 0u);
        EXPECT_EQ(X.cols(), 2u);
        EXPECT_EQ(empty_labels.rows(), 0u);
        EXPECT_EQ(empty_labels.cols(), 0u);  // already had n = 0 rows
        EXPECT_EQ(old_labels.rows(), 0u);
        EXPECT_EQ(old_labels.cols(), 1u);
    }
    EXPECT_EQ(utils::rng(), before);
}

}  // namespace
