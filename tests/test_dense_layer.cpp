// The dense layer: initial parameters from the generator, the worked forward and backward
// example, failure semantics, and the backward pass against finite differences.
#include <stdexcept>

#include "gradient_check.hpp"
#include "network/dense_layer.hpp"
#include "test_support.hpp"

namespace {

using neural_networks::Dense_Layer;
using test_support::matrix;
using test_support::patterned;
using test_support::same_bits;
using test_support::throws_exactly;
using test_support::vector;
using utils::Matrix;

// The layer is checked in three ways: against hand-worked values, bit for bit against saved
// copies, and against numerically estimated gradients. A forward pass stores its input and its
// output in the layer. The backward pass combines that stored input and the weights with the
// gradient of the output, and leaves dweights, dbiases and dinputs behind, so a matching forward
// pass has to come first. Weights and biases are set directly where a result must not depend on
// the random draw.
TEST(DenseLayer, ConstructionDrawsTheWeightsAndZeroesTheBiases) {
    // The constructor draws from this shared generator, so the seed has to be set first; the
    // reference engine with the same seed then replays the same sequence.
    utils::rng().seed(11u);
    std::mt19937 reference(11u);
    const Dense_Layer<float> layer(2, 64);
    ASSERT_EQ(layer.weights.rows(), 2u);
    ASSERT_EQ(layer.weights.cols(), 64u);
    for (float w : layer.weights.data) {
        // Walking data in flat order also fixes the order of the draws: row by row, one draw per
        // weight. A different order or an extra draw would break the match.
        ASSERT_TRUE(same_bits(w, std::uniform_real_distribution<float>(-1.0f, 1.0f)(reference)));
    }
    EXPECT_EQ(layer.biases.data, std::vector<float>(64, 0.0f));
    for (float coefficient : {layer.weight_regularizer_l1, layer.weight_regularizer_l2, layer.bias_regularizer_l1,
                              layer.bias_regularizer_l2}) {
        EXPECT_EQ(coefficient, 1e-4f);
    }
    for (const Matrix<float>* empty : {&layer.inputs, &layer.output, &layer.dweights, &layer.dinputs,
                                       &layer.weight_momentums, &layer.weight_cache}) {
        EXPECT_EQ(empty->rows() + empty->cols() + empty->data.size(), 0u);
    }
    EXPECT_EQ(layer.dbiases.size() + layer.bias_momentums.size() + layer.bias_cache.size(), 0u);
}

TEST(DenseLayer, WorkedExample) {
    Dense_Layer<float> layer(2, 2);
    layer.weights = matrix<float>({{1, 2}, {3, 4}});
    layer.biases = vector<float>({10, 20});
    // Each output is the input row times a weight column plus the bias: 1 * 1 + 1 * 3 + 10 = 14
    // and 1 * 2 + 1 * 4 + 20 = 26.
    layer.forward(matrix<float>({{1, 1}}));
    EXPECT_TRUE(same_bits(layer.inputs, matrix<float>({{1, 1}})));
    EXPECT_TRUE(same_bits(layer.output, matrix<float>({{14, 26}})));
    // The input gradient is the given gradient times the transposed weights: 1 * 1 + 0 * 2 = 1 and
    // 1 * 3 + 0 * 4 = 3. The regularizer coefficients keep their nonzero defaults here, so the
    // exact results also show that backward adds no regularization term.
    layer.backward(matrix<float>({{1, 0}}));
    EXPECT_TRUE(same_bits(layer.dweights, matrix<float>({{1, 0}, {1, 0}})));
    EXPECT_TRUE(same_bits(layer.dbiases, vector<float>({1, 0})));
    EXPECT_TRUE(same_bits(layer.dinputs, matrix<float>({{1, 3}})));
}

TEST(DenseLayer, RunShapesAndRepeatedBackward) {
    Dense_Layer<float> layer(2, 64);
    // Zero weights cancel the input's contribution, so every output must equal the bias exactly,
    // whatever X holds.
    layer.weights = Matrix<float>(2, 64, 0.0f);
    layer.biases.data.assign(64, 0.25f);
    const Matrix<float> X = patterned(300, 2);
    layer.forward(X);
    EXPECT_TRUE(same_bits(layer.inputs, X));
    ASSERT_EQ(layer.output.rows(), 300u);
    for (std::size_t s = 0; s < 300; ++s) {
        for (std::size_t j = 0; j < 64; ++j) ASSERT_EQ(layer.output(s, j), 0.25f);
    }

    const Matrix<float> dvalues = patterned(300, 64, 3);
    layer.backward(dvalues);
    // A deep copy of the whole layer keeps the first gradients for comparison, since the second
    // backward call overwrites those in layer.
    const Dense_Layer<float> first = layer;
    ASSERT_EQ(layer.dweights.rows(), 2u);
    ASSERT_EQ(layer.dweights.cols(), 64u);
    ASSERT_EQ(layer.dinputs.rows(), 300u);
    ASSERT_EQ(layer.dinputs.cols(), 2u);
    EXPECT_TRUE(same_bits(layer.dbiases, numerics::matsum(dvalues, "row")));
    layer.backward(dvalues);  // nothing accumulates
    EXPECT_TRUE(same_bits(layer.dweights, first.dweights));
    EXPECT_TRUE(same_bits(layer.dbiases, first.dbiases));
    EXPECT_TRUE(same_bits(layer.dinputs, first.dinputs));
}

TEST(DenseLayer, FailedPassesKeepWhatTheyHadNotReached) {
    test_support::Team_Size team(1);
    Dense_Layer<float> layer(2, 64);
    // One complete pass fills the output and all the gradients, so the comparisons below can tell
    // a kept value from a replaced one.
    layer.forward(patterned(300, 2));
    layer.backward(patterned(300, 64));
    const Dense_Layer<float> before = layer;

    // Too few rows: the first product fails and no gradient changes.
    EXPECT_THAT([&] { layer.backward(patterned(299, 64)); }, throws_exactly<std::runtime_error>("matmul: dimension mismatch"));
    // The first product pairs the transposed input, 2 x 300, with the given gradient. 299 rows do
    // not fit, and it fails before dweights is assigned.
    EXPECT_TRUE(same_bits(layer.dweights, before.dweights));
    EXPECT_TRUE(same_bits(layer.dbiases, before.dbiases));
    EXPECT_TRUE(same_bits(layer.dinputs, before.dinputs));

    // Wrong width: the weight and bias gradients are replaced, the input gradient is not.
    const Matrix<float> narrow = patterned(300, 5, 9);
    EXPECT_THAT([&] { layer.backward(narrow); }, throws_exactly<std::runtime_error>("matmul: dimension mismatch"));
    // Here 2 x 300 times 300 x 5 is a valid product, so dweights and dbiases take the width 5.
    // Only the later product with the 64-column weights fails, which leaves the gradients of two
    // different passes side by side.
    EXPECT_EQ(layer.dweights.cols(), 5u);
    EXPECT_EQ(layer.dbiases.size(), 5u);
    EXPECT_TRUE(same_bits(layer.dinputs, before.dinputs));

    // A forward input of the wrong width: inputs is replaced, output keeps its value; the
    // message is that of the kernel chosen for a 300 x 64 result on one thread.
    EXPECT_THAT([&] { layer.forward(patterned(300, 3)); }, throws_exactly<std::runtime_error>("matmul_collapse_omp: dim mismatch"));
    // The input is stored before the multiplication, so after this failure inputs and output
    // belong to different passes.
    EXPECT_EQ(layer.inputs.cols(), 3u);
    EXPECT_TRUE(same_bits(layer.output, before.output));

    Dense_Layer<float> fresh(2, 3);  // a backward before any forward
    // The stored input is still 0 x 0, so it cannot be paired with a gradient of 4 rows.
    EXPECT_THAT([&] { fresh.backward(patterned(4, 3)); }, throws_exactly<std::runtime_error>("matmul: dimension mismatch"));
}

// With loss = sum of output(s, j) * G(s, j), the gradient with respect to output is G: the
// backward pass given G must match the finite differences of that loss.
TEST(DenseLayer, BackwardMatchesFiniteDifferences) {
    // Three different sizes make a swapped dimension or a missed transpose visible.
    const std::size_t samples = 5, n_in = 3, n_out = 4;
    const Matrix<float> X = patterned(samples, n_in, 21);
    const Matrix<float> G = patterned(samples, n_out, 22);
    Dense_Layer<float> layer(n_in, n_out);
    layer.weights = patterned(n_in, n_out, 23);
    layer.biases = vector<float>({0.5f, -0.25f, 1.0f, 0.0f});
    layer.forward(X);
    layer.backward(G);

    // A separate forward pass in double precision, written over flat row-major vectors: x at s *
    // n_in + k and w at k * n_out + j. In float, rounding could drown the small changes that
    // finite differences measure. All three inputs are parameters, so each can be varied while the
    // others stay fixed.
    auto loss = [&](const std::vector<double>& x, const std::vector<double>& w, const std::vector<double>& b) {
        double total = 0;
        for (std::size_t s = 0; s < samples; ++s) {
            for (std::size_t j = 0; j < n_out; ++j) {
                double out = b[j];
                for (std::size_t k = 0; k < n_in; ++k) out += x[s * n_in + k] * w[k * n_out + j];
                total += out * static_cast<double>(G(s, j));
            }
        }
        return total;
    };
    const auto x = gradient_check::widened(X.data);
    const auto w = gradient_check::widened(layer.weights.data);
    const auto b = gradient_check::widened(layer.biases.data);
    // Only the weights are perturbed here, with x and b held at the values the layer used; the
    // next two calls do the same for the biases and the input.
    const auto dw = gradient_check::central_differences(w, [&](const std::vector<double>& p) { return loss(x, p, b); });
    const auto db = gradient_check::central_differences(b, [&](const std::vector<double>& p) { return loss(x, w, p); });
    const auto dx = gradient_check::central_differences(x, [&](const std::vector<double>& p) { return loss(p, w, b); });
    // The loss is linear in each of the three inputs taken alone, so central differences have no
    // truncation error; the tolerance only has to absorb rounding, mostly that of the layer's
    // float arithmetic.
    for (std::size_t i = 0; i < dw.size(); ++i) EXPECT_NEAR(dw[i], layer.dweights.data[i], 1e-3) << "dweights " << i;
    for (std::size_t i = 0; i < db.size(); ++i) EXPECT_NEAR(db[i], layer.dbiases.data[i], 1e-3) << "dbiases " << i;
    for (std::size_t i = 0; i < dx.size(); ++i) EXPECT_NEAR(dx[i], layer.dinputs.data[i], 1e-3) << "dinputs " << i;
}

}  // namespace
