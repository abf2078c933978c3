// The L2 penalty of both models (alpha): its gradient against central differences of the
// penalised loss, the reported loss against the data loss plus alpha / (2 n) times the squared
// weights, the weights it shrinks, and the same bits at every team size.
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gradient_check.hpp"
#include "model/classifier.hpp"
#include "model/regressor.hpp"
#include "test_support.hpp"

namespace {

using utils::Matrix;

// Rows of `features` coordinates drawn from [-2, 2), with a class (the sign of the first two
// coordinates' sum) and two continuous targets of them.
struct Table {
    Matrix<float> X;
    Matrix<long> classes;
    Matrix<float> targets;
};

Table table_of(std::size_t rows, std::size_t features, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    Table table{Matrix<float>(rows, features, 0.0f), Matrix<long>(rows, 1, 0L), Matrix<float>(rows, 2, 0.0f)};
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < features; ++c) table.X(r, c) = coordinate(engine);
        table.classes(r, 0) = table.X(r, 0) + table.X(r, 1) > 0.0f ? 1 : 0;
        table.targets(r, 0) = table.X(r, 0) * table.X(r, 1);
        table.targets(r, 1) = 0.5f * table.X(r, 0) - table.X(r, 2 % features);
    }
    return table;
}

model::Training_Settings settings_of(float alpha, std::size_t batch_size) {
    model::Training_Settings settings;
    settings.hidden = {6, 5};
    settings.epochs = 150;
    settings.learning_rate = 0.02f;
    settings.batch_size = batch_size;
    settings.alpha = alpha;
    return settings;
}

// The sum of every layer's squared weights, biases excluded, in double.
double squared_weights(const model::Network& network) {
    double sum = 0.0;
    for (const auto& layer : network.layers) {
        for (const float w : layer.weights.data) sum += static_cast<double>(w) * static_cast<double>(w);
    }
    return sum;
}

// One of the two models, driven through the trainer's stages and its fit alike.
struct Model_Case {
    const char* name;
    // A fresh model of these settings with its layers drawn for the table; the forward pass's
    // penalised loss of the rows; the backward pass of the last forward pass (no step).
    std::function<void(const model::Training_Settings&, const Table&)> initialize;
    std::function<float(const Table&)> loss;
    std::function<void(const Table&)> backward;
    std::function<model::Network&()> network;
    // A whole fit, calling on_loss with each epoch's reported training loss before its step.
    std::function<void(const model::Training_Settings&, const Table&, const std::function<void(float)>&)> fit;
};

std::vector<Model_Case> model_cases() {
    static model::Classifier classifier;
    static model::Regressor regressor;
    return {
        {"classifier",
         [](const model::Training_Settings& s, const Table& t) {
             classifier = model::Classifier(s);
             std::mt19937 engine(3);
             classifier.initialize(t.X.cols(), 2, engine);
         },
         [](const Table& t) { return classifier.forward_score(t.X, t.classes).loss; },
         [](const Table& t) { classifier.network.backward(classifier.head.backward(t.classes), classifier.settings.alpha); },
         []() -> model::Network& { return classifier.network; },
         [](const model::Training_Settings& s, const Table& t, const std::function<void(float)>& on_loss) {
             classifier = model::Classifier(s);
             std::mt19937 engine(5);
             model::Fit_Callbacks callbacks;
             callbacks.on_epoch = [&](const model::Epoch_Report& report) { on_loss(report.training.loss); };
             classifier.fit(t.X, t.classes, 2, engine, callbacks);
         }},
        {"regressor",
         [](const model::Training_Settings& s, const Table& t) {
             regressor = model::Regressor(s);
             regressor.head.n_targets = t.targets.cols();
             std::mt19937 engine(3);
             regressor.initialize(t.X.cols(), engine);
         },
         [](const Table& t) { return regressor.forward_score(t.X, t.targets).loss; },
         [](const Table& t) { regressor.network.backward(regressor.head.backward(t.targets), regressor.settings.alpha); },
         []() -> model::Network& { return regressor.network; },
         [](const model::Training_Settings& s, const Table& t, const std::function<void(float)>& on_loss) {
             regressor = model::Regressor(s);
             std::mt19937 engine(5);
             model::Regression_Callbacks callbacks;
             callbacks.on_epoch = [&](const model::Regression_Report& report) { on_loss(report.training.loss); };
             regressor.fit(t.X, t.targets, engine, callbacks);
         }},
    };
}

// Every weight's and bias's gradient is the derivative of the penalised loss: the penalty's
// gradient joins the weights' (by the rows of the pass), not the biases'.
TEST(L2_Penalty, TheGradientIsThatOfThePenalisedLoss) {
    const Table table = table_of(5, 3, 11);
    for (const Model_Case& c : model_cases()) {
        SCOPED_TRACE(c.name);
        c.initialize(settings_of(1.5f, 0), table);
        model::Network& network = c.network();
        c.loss(table);
        c.backward(table);
        for (std::size_t l = 0; l < network.layers.size(); ++l) {
            SCOPED_TRACE("layer " + std::to_string(l));
            auto& layer = network.layers[l];
            const auto loss_of = [&](std::vector<float>& parameters) {
                return [&](const std::vector<double>& values) {
                    const std::vector<float> kept = parameters;
                    for (std::size_t i = 0; i < values.size(); ++i) parameters[i] = static_cast<float>(values[i]);
                    const auto loss = static_cast<double>(c.loss(table));
                    parameters = kept;
                    return loss;
                };
            };
            const auto dw = gradient_check::central_differences(gradient_check::widened(layer.weights.data),
                                                                loss_of(layer.weights.data), 1e-3);
            const auto db = gradient_check::central_differences(gradient_check::widened(layer.biases.data),
                                                                loss_of(layer.biases.data), 1e-3);
            for (std::size_t i = 0; i < dw.size(); ++i) EXPECT_NEAR(dw[i], layer.dweights.data[i], 2e-3) << "weight " << i;
            for (std::size_t i = 0; i < db.size(); ++i) EXPECT_NEAR(db[i], layer.dbiases.data[i], 2e-3) << "bias " << i;
        }
    }
}

// The reported training loss is the data loss plus alpha / (2 n) times the squared weights, n
// the rows of the pass: the same fit without a penalty reports the data loss of the same network.
TEST(L2_Penalty, TheReportedLossIsTheDataLossPlusThePenalty) {
    const Table table = table_of(40, 3, 12);
    const float alpha = 0.8f;
    for (const Model_Case& c : model_cases()) {
        SCOPED_TRACE(c.name);
        c.initialize(settings_of(alpha, 0), table);
        const auto penalised = static_cast<double>(c.loss(table));
        const double penalty = static_cast<double>(alpha) / (2.0 * 40.0) * squared_weights(c.network());
        c.initialize(settings_of(0.0f, 0), table);  // the same draws: the same network
        const auto data_loss = static_cast<double>(c.loss(table));
        EXPECT_NEAR(penalised, data_loss + penalty, 1e-6 * (data_loss + penalty));
        EXPECT_GT(penalty, 1e-3);
    }
}

// A penalised fit ends with smaller weights than the same fit without, on the full batch and on
// mini-batches.
TEST(L2_Penalty, APenaltyShrinksTheWeights) {
    const Table table = table_of(60, 3, 13);
    for (const Model_Case& c : model_cases()) {
        for (const std::size_t batch_size : {std::size_t{0}, std::size_t{16}}) {
            SCOPED_TRACE(std::string(c.name) + ", batch size " + std::to_string(batch_size));
            c.fit(settings_of(0.0f, batch_size), table, [](float) {});
            const double plain = squared_weights(c.network());
            c.fit(settings_of(2.0f, batch_size), table, [](float) {});
            EXPECT_LT(squared_weights(c.network()), 0.8 * plain);
        }
    }
}

// A penalised fit gives the same bits at every team size.
TEST(L2_Penalty, APenalisedFitIsTheSameAtEveryTeamSize) {
    const Table table = table_of(70, 3, 14);
    for (const Model_Case& c : model_cases()) {
        for (const std::size_t batch_size : {std::size_t{0}, std::size_t{32}}) {
            SCOPED_TRACE(std::string(c.name) + ", batch size " + std::to_string(batch_size));
            std::vector<std::vector<float>> runs;
            for (const int threads : {1, 4}) {
                test_support::Team_Size team(threads);
                std::vector<float> run;
                c.fit(settings_of(0.5f, batch_size), table, [&](float loss) { run.push_back(loss); });
                for (const auto& layer : c.network().layers) {
                    run.insert(run.end(), layer.weights.data.begin(), layer.weights.data.end());
                    run.insert(run.end(), layer.biases.data.begin(), layer.biases.data.end());
                }
                runs.push_back(run);
            }
            EXPECT_TRUE(test_support::same_floats(runs[0], runs[1]));
        }
    }
}

}  // namespace
