// Losses: cross-entropy on sparse and one-hot targets, the clip bounds, the regularisation
// term, the combined softmax and cross-entropy gradient, refused targets, and gradient checks.
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "gradient_check.hpp"
#include "network/dense_layer.hpp"
#include "network/losses.hpp"
#include "test_support.hpp"

namespace {

using Cross_Entropy = neural_networks::Loss_CategoricalCrossentrophy<float, long>;
using Softmax_Cross_Entropy = neural_networks::Activation_Softmax_Loss_CategoricalCrossentropy<float, long>;
using neural_networks::Loss;
using test_support::library_log;
using test_support::matrix;
using test_support::patterned;
using test_support::same_bits;
using test_support::throws_exactly;
using test_support::vector;
using utils::Matrix;

// One abstract base with two pure virtual operations, never destroyed through itself.
static_assert(std::is_abstract_v<Loss<float, long>>);
// A base that cannot be destroyed from here, though its derived classes can, turns a delete
// through a base pointer into a compile error. That is what makes the absent virtual destructor
// acceptable: adding a public destructor would have to come with a virtual one.
static_assert(!std::has_virtual_destructor_v<Loss<float, long>>);
static_assert(!std::is_destructible_v<Loss<float, long>>);
static_assert(std::is_base_of_v<Loss<float, long>, Cross_Entropy>);

// Two samples of three classes, each row summing to 1. Three columns make 3 the first class index
// out of range, which the refusal cases further down rely on.
const Matrix<float> predictions = matrix<float>({{0.7f, 0.2f, 0.1f}, {0.1f, 0.5f, 0.4f}});

TEST(CrossEntropy, SparseAndOneHotTargetsGiveTheSameLosses) {
    Cross_Entropy loss;
    Loss<float, long>& base = loss;  // calculate reaches forward through the virtual call
    const float mean = base.calculate(predictions, matrix<long>({{0}, {1}}));
    // Each loss is minus the log of the probability at the sample's class: 0.7 for row 0, 0.5 for
    // row 1. The comparison is by bits, so the expected values go through library_log and not
    // through a separately rounded constant.
    EXPECT_TRUE(same_bits(loss.sample_losses, vector<float>({-library_log(0.7f), -library_log(0.5f)})));
    EXPECT_TRUE(same_bits(mean, (-library_log(0.7f) + -library_log(0.5f)) / 2.0f));
    // A value worked by hand, independent of library_log: (0.3567 + 0.6931) / 2 = 0.5249.
    EXPECT_NEAR(mean, 0.5249f, 1e-4f);
    EXPECT_TRUE(same_bits(loss.data_loss, mean));
    EXPECT_TRUE(same_bits(loss.forward(predictions, matrix<long>({{1, 0, 0}, {0, 1, 0}})), loss.sample_losses));
}

TEST(CrossEntropy, ClippingKeepsTheLossFinite) {
    EXPECT_EQ(Cross_Entropy::clip_low, 1e-7f);
    // Floats just below 1 are 2^-24 (about 6e-8) apart, so 1 - 1e-7 rounds to two steps down, 1 -
    // 2^-23. One step would be a different bound, and the bits expected below would no longer
    // hold.
    EXPECT_EQ(Cross_Entropy::clip_high, std::nextafter(std::nextafter(1.0f, 0.0f), 0.0f));  // 0.99999988
    Cross_Entropy loss;
    // Both samples have class 0. Row 0 gives it probability 0, raised to the lower bound, so the
    // loss is about 16.118 and not infinity; row 1 gives it probability 1, lowered to the upper
    // bound, so the loss is about 1.2e-7 and not 0.
    const utils::Vector<float> losses = loss.forward(matrix<float>({{0.0f, 1.0f}, {1.0f, 0.0f}}), matrix<long>({{0}, {0}}));
    EXPECT_TRUE(same_bits(losses[0], -library_log(1e-7f)));
    EXPECT_NEAR(losses[0], 16.118f, 1e-3f);
    EXPECT_TRUE(same_bits(losses[1], -library_log(0.99999988f)));
    EXPECT_GT(losses[1], 0.0f);
}

TEST(CrossEntropy, OneColumnIsAlwaysClassIndices) {
    Cross_Entropy loss;
    // With one prediction column, a one-column target has the shape of a one-hot matrix as well.
    // Its zeros must still be read as class 0, picking 0.25 and 0.5; read as one-hot they would
    // select no class at all.
    const utils::Vector<float> losses = loss.forward(matrix<float>({{0.25f}, {0.5f}}), matrix<long>({{0}, {0}}));
    EXPECT_TRUE(same_bits(losses, vector<float>({-library_log(0.25f), -library_log(0.5f)})));
    // No samples is not refused: the mean over zero rows comes out as NaN, which callers have to
    // expect.
    EXPECT_TRUE(std::isnan(loss.calculate(Matrix<float>(0, 3, 0.0f), Matrix<long>(0, 1, 0))));
}

// The targets are negated as integers, so a 0 target gives +0, not -0.
TEST(CrossEntropy, BackwardIsMinusTargetOverPredictionPerSample) {
    Cross_Entropy loss;
    // The class index stands for the one-hot row 1, 0, 0, so the first element is -1 / 0.5 = -2,
    // divided by one sample.
    loss.backward(matrix<float>({{0.5f, 0.25f, 0.25f}}), matrix<long>({{0}}));
    EXPECT_TRUE(same_bits(loss.dinputs, matrix<float>({{-2.0f, 0.0f, 0.0f}})));
    // Two samples halve each element: -1 / 0.25 / 2 = -2 in row 0. The 2 in row 1 shows that
    // target values are used as they are and not reduced to a flag: -2 / 0.25 / 2 = -4.
    loss.backward(matrix<float>({{0.5f, 0.25f, 0.25f}, {0.25f, 0.5f, 0.25f}}), matrix<long>({{0, 1, 0}, {0, 0, 2}}));
    EXPECT_TRUE(same_bits(loss.dinputs, matrix<float>({{0.0f, -2.0f, 0.0f}, {0.0f, 0.0f, -4.0f}})));
    loss.backward(matrix<float>({{0.0f, 0.0f}}), matrix<long>({{0}}));  // dvalues are not clipped
    // The class's element is -1 / 0, an infinity, and the other is 0 / 0, a NaN.
    EXPECT_EQ(loss.dinputs(0, 0), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(loss.dinputs(0, 1)));
}

TEST(CrossEntropy, BackwardMatchesFiniteDifferences) {
    const Matrix<float> p = matrix<float>({{0.2f, 0.5f, 0.3f}, {0.6f, 0.1f, 0.3f}, {0.3f, 0.3f, 0.4f}});
    const Matrix<long> y = matrix<long>({{1}, {0}, {2}});
    Cross_Entropy loss;
    loss.backward(p, y);
    // The probabilities arrive flattened row by row, so sample i's class sits at i * 3 + class.
    // They are moved one at a time without renormalising the row, because backward treats each
    // probability as a free variable; the division by 3 matches its division by the sample count.
    const auto dp = gradient_check::central_differences(gradient_check::widened(p.data), [&](const std::vector<double>& q) {
        double total = 0;
        for (std::size_t i = 0; i < 3; ++i) total -= std::log(q[i * 3 + static_cast<std::size_t>(y(i, 0))]);
        return total / 3;
    }, 1e-6);
    for (std::size_t i = 0; i < dp.size(); ++i) EXPECT_NEAR(dp[i], loss.dinputs.data[i], 1e-4) << i;
}

TEST(CrossEntropy, RegularisationTermOfALayer) {
    neural_networks::Dense_Layer<float> layer(2, 1);
    layer.weights = matrix<float>({{1}, {-2}});
    layer.biases = vector<float>({3});
    Cross_Entropy loss;
    // The four terms are the weights' absolute sum 3 and square sum 5, then the bias's 3 and 9,
    // each times the 1e-4 the layer is constructed with: 20e-4 in all. The additions are in the
    // order whose rounding the bit comparison expects.
    const float expected = 1e-4f * 3.0f + 1e-4f * 5.0f + 1e-4f * 3.0f + 1e-4f * 9.0f;
    EXPECT_TRUE(same_bits(loss.regularization_loss(layer), expected));
    EXPECT_NEAR(loss.reg_loss, 20e-4f, 1e-8f);

    // With all four coefficients at zero the result must be exactly 0, and not what the earlier
    // call left in reg_loss.
    layer.weight_regularizer_l1 = layer.weight_regularizer_l2 = layer.bias_regularizer_l1 = layer.bias_regularizer_l2 = 0.0f;
    EXPECT_EQ(loss.regularization_loss(layer), 0.0f);
    layer.bias_regularizer_l2 = std::numeric_limits<float>::quiet_NaN();  // NaN is not 0: its term is computed
    EXPECT_TRUE(std::isnan(loss.regularization_loss(layer)));
}

TEST(SoftmaxCrossEntropy, ForwardLeavesProbabilitiesAndLosses) {
    Softmax_Cross_Entropy stage;
    const Matrix<float> scores = matrix<float>({{1, 2, 3}, {0, 0, 0}});
    const float mean = stage.forward(scores, matrix<long>({{2}, {0}}));
    // The stage keeps its own output beside the activation's, and both must hold the same
    // probabilities after forward. The equal scores of row 1 give 1/3 to each class.
    EXPECT_TRUE(same_bits(stage.output, stage.activation.output));
    EXPECT_TRUE(same_bits(mean, stage.loss.data_loss));
    EXPECT_TRUE(same_bits(stage.loss.sample_losses[1], -library_log(stage.output(1, 0))));
}

TEST(SoftmaxCrossEntropy, BackwardIsProbabilitiesMinusTargetsPerSample) {
    Softmax_Cross_Entropy stage;
    stage.backward(matrix<float>({{0.7f, 0.2f, 0.1f}}), matrix<long>({{0}}));
    EXPECT_TRUE(same_bits(stage.dinputs, matrix<float>({{0.7f - 1.0f, 0.2f, 0.1f}})));
    EXPECT_NEAR(stage.dinputs(0, 0), -0.3f, 1e-7f);

    const Matrix<float> twice = matrix<float>({{0.7f, 0.2f, 0.1f}, {0.7f, 0.2f, 0.1f}});
    stage.backward(twice, matrix<long>({{0}, {0}}));
    const Matrix<float> sparse_result = stage.dinputs;
    // Halving a float is exact here, so 0.2f / 2 and 0.1f / 2 have the very bits of 0.1f and
    // 0.05f.
    EXPECT_TRUE(same_bits(sparse_result, matrix<float>({{(0.7f - 1.0f) / 2.0f, 0.1f, 0.05f}, {(0.7f - 1.0f) / 2.0f, 0.1f, 0.05f}})));
    stage.backward(twice, matrix<long>({{1, 0, 0}, {1, 0, 0}}));
    EXPECT_TRUE(same_bits(stage.dinputs, sparse_result));
}

// The combined gradient against finite differences of the mean loss of softmax(z).
TEST(SoftmaxCrossEntropy, BackwardMatchesFiniteDifferencesOfTheScores) {
    const Matrix<float> z = patterned(4, 3, 41);
    const Matrix<long> y = matrix<long>({{2}, {0}, {1}, {1}});
    Softmax_Cross_Entropy stage;
    stage.forward(z, y);
    // backward takes probabilities, not scores, so forward has to run first to leave them in
    // output.
    stage.backward(stage.output, y);
    // The objective recomputes softmax and the mean loss from the scores in double. Moving one
    // score changes the whole row's sum, so this checks the joint derivative, (probability -
    // target) / 4.
    const auto dz = gradient_check::central_differences(gradient_check::widened(z.data), [&](const std::vector<double>& s) {
        double total = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            double sum = 0;
            for (std::size_t j = 0; j < 3; ++j) sum += std::exp(s[i * 3 + j]);
            total -= std::log(std::exp(s[i * 3 + static_cast<std::size_t>(y(i, 0))]) / sum);
        }
        return total / 4;
    });
    for (std::size_t i = 0; i < dz.size(); ++i) EXPECT_NEAR(dz[i], stage.dinputs.data[i], 1e-4) << i;
}

// One refused call. The first letter of name selects the expected message prefix, so a new case
// must start with f, b or c; message holds only the part after the prefix.
struct Refused_Case {
    const char* name;
    std::function<void()> call;
    const char* message;
};

// Targets that would be read or written outside a matrix are refused before anything changes.
TEST(Losses, RefusedTargetsLeaveEveryMemberAsItWas) {
    Cross_Entropy loss;
    Softmax_Cross_Entropy stage;
    // Valid calls fill the members first, so that a refused call which cleared or partly rewrote
    // one would differ from the copies taken below.
    loss.calculate(predictions, matrix<long>({{0}, {1}}));
    loss.backward(predictions, matrix<long>({{0}, {1}}));
    stage.backward(predictions, matrix<long>({{0}, {1}}));
    const Cross_Entropy loss_before = loss;
    const Matrix<float> stage_before = stage.dinputs;

    const std::string ce_forward = "Loss_CategoricalCrossentrophy::forward: ";
    const std::string ce_backward = "Loss_CategoricalCrossentrophy::backward: ";
    const std::string combined = "Activation_Softmax_Loss_CategoricalCrossentropy::backward: ";
    const long lowest = std::numeric_limits<long>::min();  // a one-hot target with no negation
    // The lambdas capture by reference and all act on the same loss and stage, so the state check
    // after the loop covers every refusal together.
    const Refused_Case cases[] = {
        {"forward_index_high", [&] { loss.calculate(predictions, matrix<long>({{0}, {3}})); }, "class index out of range"},
        {"forward_index_negative", [&] { loss.calculate(predictions, matrix<long>({{-1}, {0}})); }, "class index out of range"},
        {"forward_more_targets", [&] { loss.calculate(predictions, matrix<long>({{0}, {1}, {2}})); }, "targets and predictions differ in rows"},
        {"forward_fewer_targets", [&] { loss.calculate(predictions, matrix<long>({{0}})); }, "targets and predictions differ in rows"},
        {"backward_index_high", [&] { loss.backward(predictions, matrix<long>({{0}, {3}})); }, "class index out of range"},
        {"backward_index_negative", [&] { loss.backward(predictions, matrix<long>({{-2}, {0}})); }, "class index out of range"},
        {"backward_more_targets", [&] { loss.backward(predictions, matrix<long>({{0}, {1}, {2}})); }, "targets and predictions differ in rows"},
        {"backward_one_hot_most_negative", [&] { loss.backward(predictions, matrix<long>({{1, 0, 0}, {0, lowest, 0}})); },
         "target value out of range"},
        {"combined_index_high", [&] { stage.backward(predictions, matrix<long>({{3}, {0}})); }, "class index out of range"},
        {"combined_index_negative", [&] { stage.backward(predictions, matrix<long>({{0}, {-1}})); }, "class index out of range"},
        {"combined_fewer_targets", [&] { stage.backward(predictions, matrix<long>({{0}})); }, "targets and predictions differ in rows"},
        {"combined_one_hot_width", [&] { stage.backward(predictions, matrix<long>({{1, 0}, {0, 1}})); }, "dimension mismatch"},
        {"combined_one_hot_rows", [&] { stage.backward(predictions, matrix<long>({{1, 0, 0}})); }, "dimension mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // f selects the loss's forward, b its backward, and anything else the combined stage.
        const std::string prefix = c.name[0] == 'f' ? ce_forward : c.name[0] == 'b' ? ce_backward : combined;
        EXPECT_THAT(c.call, throws_exactly<std::runtime_error>(prefix + c.message));
    }
    // One-hot targets of another shape fail in the products they reach.
    EXPECT_THAT([&] { loss.calculate(predictions, matrix<long>({{1, 0}, {0, 1}})); },
                throws_exactly<std::runtime_error>("matmul: dimension mismatch"));
    // These targets have the right number of rows, so the row check lets them through and the 2 x
    // 2 against 2 x 3 mismatch surfaces in the element-wise division.
    EXPECT_THAT([&] { loss.backward(predictions, matrix<long>({{1, 0}, {0, 1}})); },
                throws_exactly<std::runtime_error>("inplace_matdiv: rows and cols are not the same'"));

    EXPECT_TRUE(same_bits(loss.sample_losses, loss_before.sample_losses));
    EXPECT_TRUE(same_bits(loss.data_loss, loss_before.data_loss));
    EXPECT_TRUE(same_bits(loss.dinputs, loss_before.dinputs));
    EXPECT_TRUE(same_bits(stage.dinputs, stage_before));
}

TEST(SquaredError, ForwardIsTheMeanOverOutputsOfEachSample) {
    const Matrix<float> p = matrix<float>({{1.0f, 2.0f}, {0.5f, -1.0f}});
    const Matrix<float> y = matrix<float>({{2.0f, 2.0f}, {0.0f, 1.0f}});
    neural_networks::Loss_MeanSquaredError<float> loss;
    // Row 0 has squared errors 1 and 0, mean 0.5; row 1 has 0.25 and 4, mean 2.125. These are all
    // exact in binary, so the mean over samples below can be compared with plain equality.
    EXPECT_TRUE(same_bits(loss.forward(p, y), vector<float>({0.5f, (0.25f + 4.0f) / 2.0f})));
    EXPECT_EQ(loss.calculate(p, y), (0.5f + 2.125f) / 2.0f);
    // Targets must match in both dimensions: a missing row is refused here, a missing column in
    // the backward call below.
    EXPECT_THAT([&] { loss.forward(p, matrix<float>({{1.0f, 2.0f}})); },
                throws_exactly<std::runtime_error>("Loss_MeanSquaredError::forward: targets and predictions differ in shape"));
    EXPECT_THAT([&] { loss.backward(p, matrix<float>({{1.0f}, {2.0f}})); },
                throws_exactly<std::runtime_error>("Loss_MeanSquaredError::backward: targets and predictions differ in shape"));
}

TEST(SquaredError, BackwardMatchesFiniteDifferences) {
    const Matrix<float> p = matrix<float>({{0.2f, -1.5f, 3.0f}, {0.6f, 0.1f, -0.3f}});
    const Matrix<float> y = matrix<float>({{1.0f, -1.0f, 2.5f}, {0.0f, 0.7f, 0.2f}});
    neural_networks::Loss_MeanSquaredError<float> loss;
    loss.backward(p, y);
    // The divisions by 3 outputs and 2 samples make the derivative 2 (p - y) / 6; the first
    // element is 2 (0.2 - 1) / 6 = -0.267. The loss is quadratic, so central differences have no
    // truncation error and the larger step of 1e-4 only reduces rounding.
    const auto dp = gradient_check::central_differences(gradient_check::widened(p.data), [&](const std::vector<double>& q) {
        double total = 0;
        for (std::size_t k = 0; k < q.size(); ++k) {
            const double error = static_cast<double>(y.data[k]) - q[k];
            total += error * error / 3;
        }
        return total / 2;
    }, 1e-4);
    for (std::size_t i = 0; i < dp.size(); ++i) EXPECT_NEAR(dp[i], loss.dinputs.data[i], 1e-4) << i;
}

}  // namespace
