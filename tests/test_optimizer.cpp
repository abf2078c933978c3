// Adam: the decayed learning rate, the first step of a fresh layer, moments created with the
// layer's shapes, one step count shared by all layers, and the refused update before backward.
#include <cmath>
#include <stdexcept>

#include "network/dense_layer.hpp"
#include "network/optimizer_adam.hpp"
#include "test_support.hpp"

namespace {

using neural_networks::Dense_Layer;
using neural_networks::Optimizer_Adam;
using test_support::matrix;
using test_support::patterned;
using test_support::same_bits;
using test_support::throws_exactly;
using test_support::vector;
using utils::Matrix;

// The arguments are the starting learning rate, its decay, epsilon, and the decay factors of the
// momentum and of the cache. The expected values below are worked out from these numbers.
Optimizer_Adam<float> run_optimizer() { return Optimizer_Adam<float>(1.0f, 0.001f, 1e-6f, 0.9f, 0.999f); }

// A layer whose gradients are set by hand, as a backward pass would leave them.
Dense_Layer<float> layer_with_gradients(const Matrix<float>& weights, const Matrix<float>& dweights) {
    // The constructor's own weights are overwritten at once, so what the tests expect does not
    // depend on how a layer is initialized.
    Dense_Layer<float> layer(weights.rows(), weights.cols());
    layer.weights = weights;
    layer.dweights = dweights;
    // There is one bias per column of the weights. update_params refuses bias gradients of another
    // length, so both vectors are sized from the same count.
    layer.biases = utils::Vector<float>(weights.cols(), 0.0f);
    layer.dbiases = utils::Vector<float>(weights.cols(), 0.25f);
    return layer;
}

TEST(Adam, LearningRateDecaysWithCompletedSteps) {
    Optimizer_Adam<float> optimizer = run_optimizer();
    EXPECT_EQ(optimizer.iterations, 0u);
    // pre_update_params computes the rate from the steps completed so far and post_update_params
    // adds one to that count. In step s the decay therefore uses s - 1, and the first step runs at
    // the full rate.
    for (unsigned long step = 1; step <= 1001; ++step) {
        optimizer.pre_update_params();
        const float k = static_cast<float>(step - 1);
        // The expression repeats the float operations in a fixed order because the comparison is
        // of bits. An algebraically equal form could round differently.
        ASSERT_TRUE(same_bits(optimizer.current_learning_rate, 1.0f * (1.0f / (1.0f + 0.001f * k)))) << step;
        if (step == 1) {
            EXPECT_EQ(optimizer.current_learning_rate, 1.0f);
        } else if (step == 2) {
            EXPECT_EQ(optimizer.current_learning_rate, 1.0f / 1.001f);
        } else if (step == 101) {
            // 100 completed steps give 1 / (1 + 0.1). The product 0.001f * 100 carries a rounding
            // error, hence a tolerance here.
            EXPECT_NEAR(optimizer.current_learning_rate, 1.0f / 1.1f, 1e-7f);
        } else if (step == 1001) {
            // At 1000 completed steps 0.001f * 1000 rounds to exactly 1, so the rate is exactly
            // one half.
            EXPECT_EQ(optimizer.current_learning_rate, 0.5f);
        }
        optimizer.post_update_params();
    }
    EXPECT_EQ(optimizer.iterations, 1001u);

    // With a decay of 0 the divisor stays 1, so the rate after 50 steps must still equal the
    // starting one exactly.
    Optimizer_Adam<float> constant(0.05f, 0.0f, 1e-7f, 0.9f, 0.999f);
    for (int step = 0; step < 50; ++step) {
        constant.pre_update_params();
        constant.post_update_params();
    }
    EXPECT_EQ(constant.current_learning_rate, 0.05f);
}

TEST(Adam, FirstStepOfAFreshLayer) {
    Optimizer_Adam<float> optimizer = run_optimizer();
    // One row with a positive, a negative and a zero gradient. Starting from zero weights, each
    // weight after the step is the step itself.
    Dense_Layer<float> layer = layer_with_gradients(matrix<float>({{0, 0, 0}}), matrix<float>({{0.5f, -0.5f, 0.0f}}));
    optimizer.pre_update_params();
    optimizer.update_params(layer);
    optimizer.post_update_params();

    // Moments 0.05 and 2.5e-4, corrected to 0.5 and 0.25: the weight moves by about 1.
    EXPECT_NEAR(layer.weight_momentums(0, 0), 0.05f, 1e-7f);
    EXPECT_NEAR(layer.weight_cache(0, 0), 2.5e-4f, 1e-8f);  // 1 - 0.999f is a little below 1e-3
    // At t = 1 the correction divides by 1 - 0.9 and 1 - 0.999, which cancels the factors the
    // fresh moments were scaled by and returns the gradient, 0.5, and its square, 0.25.
    EXPECT_NEAR(optimizer.weight_momentums_corrected(0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(optimizer.weight_cache_corrected(0, 0), 0.25f, 1e-6f);
    EXPECT_NEAR(layer.weights(0, 0), -0.5f / (0.5f + 1e-6f), 1e-6f);
    EXPECT_LT(layer.weights(0, 0), 0.0f);
    // Epsilon in the divisor keeps the step just short of the learning rate: 0.5 / 0.500001 is
    // about 0.999998.
    EXPECT_GT(layer.weights(0, 0), -1.0f);
    EXPECT_TRUE(same_bits(layer.weights(0, 1), -layer.weights(0, 0)));
    // With a zero gradient both moments are zero. Epsilon turns what would be 0 / 0 into 0 / 1e-6,
    // so the weight stays put instead of becoming NaN.
    EXPECT_EQ(layer.weights(0, 2), 0.0f);

    // The exact bits: single-precision moments, double-precision bias correction.
    const float momentum = 0.0f * 0.9f + 0.5f * (1.0f - 0.9f);
    const float cache = 0.0f * 0.999f + (0.5f * 0.5f) * (1.0f - 0.999f);
    // The power and the division are done in double and only the quotient is rounded to float.
    // Computing 1 - beta in float here could change the last bits.
    const auto corrected_momentum = static_cast<float>(static_cast<double>(momentum) / (1.0 - std::pow(static_cast<double>(0.9f), 1.0)));
    const auto corrected_cache = static_cast<float>(static_cast<double>(cache) / (1.0 - std::pow(static_cast<double>(0.999f), 1.0)));
    // Epsilon is added after the square root, not under it, and the learning rate multiplies the
    // momentum before the division. Both choices affect the bits.
    EXPECT_TRUE(same_bits(layer.weights(0, 0), 0.0f - (corrected_momentum * 1.0f) / (std::sqrt(corrected_cache) + 1e-6f)));
}

TEST(Adam, MomentsAndScratchTakeTheLayersShapes) {
    Optimizer_Adam<float> optimizer = run_optimizer();
    Dense_Layer<float> first = layer_with_gradients(patterned(2, 64), patterned(2, 64, 2));
    Dense_Layer<float> second = layer_with_gradients(patterned(64, 3), patterned(64, 3, 2));
    optimizer.pre_update_params();
    optimizer.update_params(first);
    // The moments live in the layer and must persist between steps, while the corrected values
    // live in the optimizer and are overwritten for each layer.
    EXPECT_EQ(first.weight_momentums.rows(), 2u);
    EXPECT_EQ(first.weight_cache.cols(), 64u);
    EXPECT_EQ(first.bias_momentums.size(), 64u);
    EXPECT_EQ(first.bias_cache.size(), 64u);
    EXPECT_EQ(optimizer.weight_cache_corrected.rows(), 2u);
    EXPECT_EQ(optimizer.bias_momentums_corrected.size(), 64u);
    // The scratch must change from 2 by 64 to 64 by 3 within one step. Both weight matrices differ
    // in each extent, so a size left over from the first layer would show.
    optimizer.update_params(second);
    EXPECT_EQ(optimizer.weight_momentums_corrected.rows(), 64u);
    EXPECT_EQ(optimizer.weight_momentums_corrected.cols(), 3u);
    EXPECT_EQ(optimizer.bias_cache_corrected.size(), 3u);
    optimizer.post_update_params();
    EXPECT_EQ(optimizer.iterations, 1u);  // per step, not per layer
}

// Layers updated in one step share its t; a layer updated a step later is corrected with
// the later t, and so moves differently from the same gradients.
TEST(Adam, AllLayersOfAStepShareItsNumber) {
    const Matrix<float> weights = patterned(3, 4), dweights = patterned(3, 4, 7);
    Optimizer_Adam<float> optimizer = run_optimizer();
    // Three layers with equal parameters and gradients, so a difference in the results can come
    // only from the optimizer's state.
    Dense_Layer<float> a = layer_with_gradients(weights, dweights);
    Dense_Layer<float> b = layer_with_gradients(weights, dweights);
    Dense_Layer<float> late = layer_with_gradients(weights, dweights);
    optimizer.pre_update_params();
    optimizer.update_params(a);
    optimizer.update_params(b);
    optimizer.post_update_params();
    EXPECT_TRUE(same_bits(a.weights, b.weights));
    EXPECT_TRUE(same_bits(a.biases, b.biases));
    EXPECT_TRUE(same_bits(a.weight_cache, b.weight_cache));

    Optimizer_Adam<float> undecayed(1.0f, 0.0f, 1e-6f, 0.9f, 0.999f);
    // Calling this without an update only advances the count, making t = 2. The decay is 0, so the
    // rate is the same in both optimizers and the bias correction is the one thing that differs.
    undecayed.post_update_params();  // step 2 for a layer seen for the first time
    Dense_Layer<float> fresh = layer_with_gradients(weights, dweights);
    undecayed.update_params(late);
    Optimizer_Adam<float> first_step(1.0f, 0.0f, 1e-6f, 0.9f, 0.999f);
    first_step.update_params(fresh);
    // The raw moments do not involve t, so they match. The corrected ones do not: with epsilon
    // negligible, a fresh layer moves by about 1 at t = 1 but by (0.1 / 0.19) / sqrt(0.001 /
    // 0.001999), about 0.74, at t = 2.
    EXPECT_TRUE(same_bits(late.weight_momentums, fresh.weight_momentums));
    EXPECT_FALSE(same_bits(late.weights, fresh.weights));
}

TEST(Adam, TwoUpdatesInOneStepUseTheSameT) {
    Optimizer_Adam<float> optimizer = run_optimizer();
    Dense_Layer<float> layer = layer_with_gradients(patterned(2, 3), patterned(2, 3, 5));
    optimizer.pre_update_params();
    optimizer.update_params(layer);
    const Matrix<float> after_one = layer.weights;
    // The same gradient g is blended in again, taking the momentum from 0.1g to 0.19g, while t
    // remains 1 because post_update_params has not run. The corrected momentum thus becomes 1.9g.
    optimizer.update_params(layer);
    EXPECT_FALSE(same_bits(layer.weights, after_one));
    EXPECT_EQ(optimizer.iterations, 0u);
    // The second update's correction still divides by 1 - beta^1.
    for (std::size_t i = 0; i < 6; ++i) {
        const auto expected = static_cast<float>(static_cast<double>(layer.weight_momentums.data[i]) /
                                                 (1.0 - std::pow(static_cast<double>(0.9f), 1.0)));
        EXPECT_TRUE(same_bits(optimizer.weight_momentums_corrected.data[i], expected)) << i;
    }
}

TEST(Adam, RefusesGradientsOfOtherShapesUntouched) {
    Optimizer_Adam<float> optimizer = run_optimizer();
    Dense_Layer<float> before_backward(2, 4);  // dweights and dbiases still empty
    // The constructor chose these weights, so they are recorded here to compare with after the
    // refusal.
    const Matrix<float> weights = before_backward.weights;
    const char* message = "Optimizer_Adam::update_params: gradients do not have the shapes of the parameters";
    EXPECT_THAT([&] { optimizer.update_params(before_backward); }, throws_exactly<std::runtime_error>(message));
    EXPECT_TRUE(same_bits(before_backward.weights, weights));
    // Still empty moments show that the shapes are checked before any state is created, so a
    // refused layer can be updated later as a fresh one.
    EXPECT_TRUE(before_backward.weight_momentums.data.empty());

    Dense_Layer<float> wrong_bias = layer_with_gradients(patterned(2, 4), patterned(2, 4, 3));
    // Three bias gradients for four biases, with matching weight gradients, so only the bias check
    // can refuse this layer.
    wrong_bias.dbiases = vector<float>({1, 2, 3});
    EXPECT_THAT([&] { optimizer.update_params(wrong_bias); }, throws_exactly<std::runtime_error>(message));
    // 4 by 2 gradients hold the same 8 elements as the 2 by 4 weights. Comparing element counts
    // would accept them, so rows and columns must be compared separately.
    Dense_Layer<float> transposed = layer_with_gradients(patterned(2, 4), patterned(4, 2, 3));
    EXPECT_THAT([&] { optimizer.update_params(transposed); }, throws_exactly<std::runtime_error>(message));
    // After three refusals the optimizer's own scratch is untouched too.
    EXPECT_TRUE(optimizer.weight_momentums_corrected.data.empty());
}

}  // namespace
