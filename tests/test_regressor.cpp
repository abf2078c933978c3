// The regressor: bits that depend on the seed alone for every team size, what it learns of one
// and of several targets, its targets' scaling and the way back, prediction that equals the
// training pass, its draws, its refusals, and the errors it is scored by; and the network's
// hidden activations.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/regressor.hpp"
#include "model/sampling.hpp"
#include "test_support.hpp"

namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;
using test_support::same_floats;
using utils::Matrix;

struct Data {
    Matrix<float> X;
    Matrix<float> y;
};

// x from [-1, 1) in each of `features` columns, drawn from an engine of the test's own, and
// for each row the targets of `targets`.
template <typename Targets>
Data drawn(std::size_t rows, std::size_t features, std::size_t n_targets, std::uint32_t seed, Targets targets) {
    std::mt19937 engine(seed);
    Data data{Matrix<float>(rows, features, 0.0f), Matrix<float>(rows, n_targets, 0.0f)};
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < features; ++c) data.X(r, c) = utils::random(-1.0f, 1.0f, engine);
        const std::vector<float> values = targets(&data.X(r, 0));
        for (std::size_t t = 0; t < n_targets; ++t) data.y(r, t) = values[t];
    }
    return data;
}

Data sine(std::size_t rows, std::uint32_t seed) {
    return drawn(rows, 1, 1, seed, [](const float* x) { return std::vector<float>{std::sin(3.0f * x[0])}; });
}

model::Training_Settings small_settings() {
    model::Training_Settings settings;
    settings.hidden = {16, 8};
    settings.epochs = 30;
    settings.learning_rate = 0.02f;
    settings.batch_size = 32;
    settings.validation_fraction = 0.25;
    return settings;
}

model::Regressor fitted(const Data& data, const model::Training_Settings& settings, std::uint32_t seed) {
    model::Regressor regressor(settings);
    std::mt19937 engine(seed);
    regressor.fit(data.X, data.y, engine);
    return regressor;
}

// Every parameter, the targets' scaling and the predictions for the data, as raw bits.
std::vector<float> fit_bits(const Data& data, const model::Training_Settings& settings, std::uint32_t seed) {
    const model::Regressor regressor = fitted(data, settings, seed);
    std::vector<float> bits = regressor.head.target_scaling.mean;
    bits.insert(bits.end(), regressor.head.target_scaling.scale.begin(), regressor.head.target_scaling.scale.end());
    for (const auto& layer : regressor.network.layers) {
        bits.insert(bits.end(), layer.weights.data.begin(), layer.weights.data.end());
        bits.insert(bits.end(), layer.biases.data.begin(), layer.biases.data.end());
    }
    const Matrix<float> predictions = regressor.predict(data.X);
    bits.insert(bits.end(), predictions.data.begin(), predictions.data.end());
    return bits;
}

TEST(Regressor, BitsDependOnTheSeedAloneForEveryTeamSize) {
    const Data data = drawn(150, 3, 2, 1, [](const float* x) {
        return std::vector<float>{x[0] * x[1] + 5.0f, 100.0f * x[2] - x[0]};
    });
    for (const std::size_t batch_size : {std::size_t{0}, std::size_t{32}}) {
        SCOPED_TRACE("batch size " + std::to_string(batch_size));
        model::Training_Settings settings = small_settings();
        settings.batch_size = batch_size;
        std::vector<float> one_thread;
        {
            test_support::Team_Size team(1);
            one_thread = fit_bits(data, settings, 11);
        }
        for (int threads : {3, 4}) {
            SCOPED_TRACE("team " + std::to_string(threads));
            test_support::Team_Size team(threads);
            EXPECT_TRUE(same_floats(fit_bits(data, settings, 11), one_thread));
        }
        EXPECT_FALSE(same_floats(fit_bits(data, settings, 12), one_thread));
    }
}

TEST(Regressor, LearnsACurveAndSeveralTargetsAtOnce) {
    struct Case {
        const char* name;
        Data training, fresh;
        std::size_t hidden;
        unsigned long epochs;
    };
    const auto two = [](const float* x) { return std::vector<float>{x[0] + x[1], 1000.0f + 50.0f * (x[0] - 2.0f * x[1])}; };
    const Case cases[] = {
        {"sin(3x)", sine(300, 2), sine(200, 3), 32, 600},
        {"two linear targets, one far from 0", drawn(200, 2, 2, 4, two), drawn(100, 2, 2, 5, two), 16, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::Training_Settings settings;
        settings.hidden = {c.hidden};
        settings.epochs = c.epochs;
        settings.learning_rate = 0.01f;
        model::Regressor regressor(settings);
        std::mt19937 engine(6);
        regressor.fit(c.training.X, c.training.y, engine);
        for (const model::Target_Errors& errors : model::target_errors(regressor.predict(c.fresh.X), c.fresh.y)) {
            EXPECT_GT(errors.r2, 0.95);
        }
    }
}

// Standardised targets are learnt in their own units and mapped back; the scaling is the
// training rows'. Unscaled targets are learnt as they are.
TEST(Regressor, TargetsAreScaledForTrainingAndPredictionsMappedBack) {
    const Data data = drawn(120, 2, 1, 7, [](const float* x) { return std::vector<float>{500.0f + 20.0f * x[0]}; });
    model::Training_Settings settings = small_settings();
    settings.validation_fraction = 0.0;
    settings.batch_size = 0;
    model::Regressor scaled(settings);
    std::mt19937 engine(8);
    scaled.fit(data.X, data.y, engine);
    const model::Standardization expected = model::Standardization::of(data.y);
    EXPECT_TRUE(test_support::same_bits(scaled.head.target_scaling.mean[0], expected.mean[0]));
    EXPECT_TRUE(test_support::same_bits(scaled.head.target_scaling.scale[0], expected.scale[0]));
    Matrix<float> outputs = scaled.predict_outputs(data.X);
    scaled.head.target_scaling.restore(outputs);
    EXPECT_TRUE(test_support::same_bits(outputs, scaled.predict(data.X)));

    model::Regressor unscaled(settings, false);
    std::mt19937 same_engine(8);
    unscaled.fit(data.X, data.y, same_engine);
    EXPECT_FALSE(unscaled.head.target_scaling.enabled());
    EXPECT_TRUE(test_support::same_bits(unscaled.predict(data.X), unscaled.predict_outputs(data.X)));
}

TEST(Regressor, PredictionEqualsTheTrainingPassAtEveryChunk) {
    const Data data = sine(5100, 9);  // many prediction chunks, the last short
    model::Training_Settings settings = small_settings();
    settings.batch_size = 0;
    settings.validation_fraction = 0.0;
    settings.standardize = false;
    model::Regressor regressor = fitted(data, settings, 1);
    const Matrix<float> predicted = regressor.predict_outputs(data.X);
    EXPECT_TRUE(test_support::same_bits(predicted, regressor.network.forward(data.X)));
}

// The hidden activations are the ReLU outputs of the training pass over the standardised rows.
TEST(Network, HiddenActivationsAreThoseOfTheTrainingPass) {
    const Data data = drawn(50, 3, 1, 10, [](const float* x) { return std::vector<float>{x[0] - x[2]}; });
    model::Regressor regressor = fitted(data, small_settings(), 2);
    const std::vector<Matrix<float>> hidden = regressor.network.hidden_activations(data.X);
    Matrix<float> standardised = data.X;
    regressor.network.standardization.apply(standardised);
    regressor.network.forward(standardised);
    ASSERT_EQ(hidden.size(), 2u);
    for (std::size_t l = 0; l < hidden.size(); ++l) {
        EXPECT_TRUE(test_support::same_bits(hidden[l], regressor.network.activations[l].output)) << l;
    }
}

// A split of rows alike comes first from the engine, then the weights; a full batch without
// one draws the weights alone.
TEST(Regressor, DrawsTheSplitThenTheWeights) {
    const Data data = sine(80, 11);
    for (const double fraction : {0.0, 0.25}) {
        SCOPED_TRACE(fraction);
        model::Training_Settings settings = small_settings();
        settings.batch_size = 0;
        settings.epochs = 2;
        settings.validation_fraction = fraction;
        model::Regressor regressor(settings);
        std::mt19937 engine(3);
        regressor.fit(data.X, data.y, engine);
        std::mt19937 expected(3);
        if (fraction > 0.0) {
            const model::Split split = model::random_split(80, fraction, expected);
            EXPECT_EQ(split.validation.size(), 20u);
        }
        expected.discard(1 * 16 + 16 * 8 + 8 * 1);
        EXPECT_TRUE(engine == expected);
    }
}

TEST(Regressor, RefusesTargetsItCannotLearn) {
    Data data = sine(20, 12);
    model::Regressor regressor(small_settings());
    std::mt19937 engine(1);
    EXPECT_THAT([&] { regressor.fit(data.X, Matrix<float>(19, 1, 0.0f), engine); },
                ThrowsMessage<std::runtime_error>(StrEq("Regressor: the targets must be one row of at least one value per row")));
    data.y(4, 0) = std::nanf("");
    EXPECT_THAT([&] { regressor.fit(data.X, data.y, engine); },
                ThrowsMessage<std::runtime_error>(StrEq("Regressor: a target is not a finite number")));
    model::Training_Settings settings = small_settings();
    settings.epochs = 0;
    model::Regressor no_epochs(settings);
    EXPECT_THAT([&] { no_epochs.fit(data.X, data.y, engine); },
                ThrowsMessage<std::runtime_error>(StrEq("Regressor: epochs must be a whole number in [1, 100000000]")));
    EXPECT_THAT([&] { regressor.predict(data.X); }, ThrowsMessage<std::runtime_error>(StrEq("Regressor: not trained")));
}

TEST(Regressor, ErrorsOfEachTarget) {
    const Matrix<float> y = test_support::matrix<float>({{1, 5}, {2, 5}, {3, 5}});
    const Matrix<float> p = test_support::matrix<float>({{1, 5}, {3, 5}, {2, 5}});
    const std::vector<model::Target_Errors> errors = model::target_errors(p, y);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_DOUBLE_EQ(errors[0].r2, 1.0 - 2.0 / 2.0);
    EXPECT_DOUBLE_EQ(errors[0].mean_absolute_error, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(errors[0].root_mean_squared_error, std::sqrt(2.0 / 3.0));
    EXPECT_EQ(errors[1].r2, 1.0) << "a constant target predicted exactly";
    EXPECT_EQ(model::target_errors(test_support::matrix<float>({{1, 4}, {2, 5}, {3, 5}}), y)[1].r2, 0.0);
    EXPECT_DOUBLE_EQ(model::mean_r2(errors), 0.5);
}

}  // namespace
