// ReLU and softmax: the worked rows, the gradient stop at zero, large and very negative
// scores, the ReLU handed its own members, the shape check of the ReLU backward, and the ReLU
// against finite differences.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "gradient_check.hpp"
#include "network/activations.hpp"
#include "test_support.hpp"

namespace {

using neural_networks::Activation_ReLU;
using neural_networks::Activation_Softmax;
using test_support::matrix;
using test_support::patterned;
using test_support::same_bits;
using test_support::throws_exactly;
using utils::Matrix;

const float nan = std::numeric_limits<float>::quiet_NaN();

TEST(ReLU, ForwardAndBackwardOfTheWorkedRow) {
    Activation_ReLU<float> relu;
    relu.forward(matrix<float>({{-1, 0, 2}, {-0.5f, 3.5f, nan}}));
    EXPECT_TRUE(same_bits(relu.inputs, matrix<float>({{-1, 0, 2}, {-0.5f, 3.5f, nan}})));
    EXPECT_TRUE(same_bits(relu.output, matrix<float>({{0, 0, 2}, {0, 3.5f, nan}})));
    relu.backward(matrix<float>({{5, 5, 5}, {5, 5, 5}}));
    // An input of exactly 0 stops the gradient; a NaN input lets it through.
    EXPECT_TRUE(same_bits(relu.dinputs, matrix<float>({{0, 0, 5}, {0, 5, 5}})));
}

// The one pass that keeps the input and writes the output reads each element before writing
// it, so the stage may be handed its own output or inputs; a second pass of another size
// resizes both.
TEST(ReLU, ForwardOfItsOwnMembersAndOfAnotherSize) {
    const Matrix<float> worked = matrix<float>({{-1, 0, 2}, {-0.5f, 3.5f, nan}});
    Activation_ReLU<float> relu;
    relu.forward(worked);
    relu.forward(relu.output);
    EXPECT_TRUE(same_bits(relu.inputs, matrix<float>({{0, 0, 2}, {0, 3.5f, nan}})));
    EXPECT_TRUE(same_bits(relu.output, relu.inputs));
    relu.forward(worked);
    relu.forward(relu.inputs);
    EXPECT_TRUE(same_bits(relu.inputs, worked));
    EXPECT_TRUE(same_bits(relu.output, matrix<float>({{0, 0, 2}, {0, 3.5f, nan}})));
    relu.forward(matrix<float>({{-3}}));
    EXPECT_TRUE(same_bits(relu.inputs, matrix<float>({{-3}})));
    EXPECT_TRUE(same_bits(relu.output, matrix<float>({{0}})));
}

TEST(ReLU, BackwardRefusesAGradientOfAnotherShape) {
    Activation_ReLU<float> relu;
    const char* message = "Activation_ReLU::backward: dimension mismatch";
    EXPECT_THAT([&] { relu.backward(matrix<float>({{1, 2}})); }, throws_exactly<std::runtime_error>(message));
    relu.forward(patterned(4, 3));
    relu.backward(patterned(4, 3, 2));
    const Matrix<float> before = relu.dinputs;
    for (const Matrix<float>& wrong : {patterned(3, 3), patterned(4, 4), patterned(5, 3), Matrix<float>()}) {
        EXPECT_THAT([&] { relu.backward(wrong); }, throws_exactly<std::runtime_error>(message));
        EXPECT_TRUE(same_bits(relu.dinputs, before));
    }
}

TEST(ReLU, BackwardMatchesFiniteDifferences) {
    const Matrix<float> X = patterned(4, 5, 31);  // no element within 1e-4 of 0
    const Matrix<float> G = patterned(4, 5, 32);
    Activation_ReLU<float> relu;
    relu.forward(X);
    relu.backward(G);
    const auto dx = gradient_check::central_differences(gradient_check::widened(X.data), [&](const std::vector<double>& x) {
        double total = 0;
        for (std::size_t i = 0; i < x.size(); ++i) total += (x[i] > 0 ? x[i] : 0.0) * static_cast<double>(G.data[i]);
        return total;
    });
    for (std::size_t i = 0; i < dx.size(); ++i) EXPECT_NEAR(dx[i], relu.dinputs.data[i], 1e-6) << i;
}

TEST(Softmax, RowsBecomeDistributions) {
    Activation_Softmax<float> softmax;
    softmax.forward(matrix<float>({{1, 2, 3}, {5, 5, 5}, {1000, 0, 0}, {-3, -1, -2}}));
    const Matrix<float>& p = softmax.output;
    EXPECT_NEAR(p(0, 0), 0.0900306f, 1e-6f);
    EXPECT_NEAR(p(0, 1), 0.244728f, 1e-6f);
    EXPECT_NEAR(p(0, 2), 0.665241f, 1e-6f);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(p(1, j), 1.0f / 3.0f);
    EXPECT_TRUE(same_bits(matrix<float>({{p(2, 0), p(2, 1), p(2, 2)}}), matrix<float>({{1, 0, 0}})));
    // A row with nothing above 0 is shifted by its own largest element.
    EXPECT_NEAR(p(3, 0), 0.0900306f, 1e-6f);
    EXPECT_NEAR(p(3, 1), 0.665241f, 1e-6f);
    EXPECT_NEAR(p(3, 2), 0.244728f, 1e-6f);
}

// Scores far below zero used to underflow every exponential to 0 and divide the row by 0;
// shifted by the row's own maximum, the largest becomes exp(0) = 1.
TEST(Softmax, VeryNegativeRowsStayDistributions) {
    Activation_Softmax<float> softmax;
    softmax.forward(matrix<float>({{-200, -200, -200}, {-104, -110, -300}, {-1000, -999, -1001}}));
    for (std::size_t i = 0; i < 3; ++i) {
        float sum = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_GE(softmax.output(i, j), 0.0f);
            EXPECT_LE(softmax.output(i, j), 1.0f);
            sum += softmax.output(i, j);
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6f) << i;
    }
    EXPECT_FLOAT_EQ(softmax.output(0, 0), 1.0f / 3.0f);
    EXPECT_NEAR(softmax.output(2, 1), 0.665241f, 1e-6f);
}

TEST(Softmax, ShapesIncludingEmpty) {
    Activation_Softmax<float> softmax;
    softmax.forward(patterned(300, 3));
    EXPECT_EQ(softmax.output.rows(), 300u);
    EXPECT_EQ(softmax.output.cols(), 3u);
    for (std::size_t i = 0; i < 300; ++i) {
        EXPECT_NEAR(softmax.output(i, 0) + softmax.output(i, 1) + softmax.output(i, 2), 1.0f, 1e-6f);
    }
    softmax.forward(Matrix<float>(0, 3, 0.0f));
    EXPECT_EQ(softmax.output.rows(), 0u);
    EXPECT_EQ(softmax.output.cols(), 3u);
}

}  // namespace
