// The classifier: its draws (only the weights for a full batch, its own engine, never the
// process-wide one), bits that depend on neither the team size nor another fit in another
// thread, prediction that equals the training pass, training passes of the stages' own bits,
// standardisation, the stratified split, the settings it refuses, and the class labels of a table.
#include <cstdint>
#include <optional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/classifier.hpp"
#include "model/labels.hpp"
#include "model/sampling.hpp"
#include "network/activations.hpp"
#include "network/dense_layer.hpp"
#include "network/losses.hpp"
#include "network/optimizer_adam.hpp"
#include "network/spiral_data.hpp"
#include "test_support.hpp"

namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;
using test_support::same_floats;
using utils::Matrix;

struct Data {
    Matrix<float> X;
    Matrix<long> y;
};

// Three spiral arms of 40 points, drawn from an engine of the test's own.
Data spiral(std::uint32_t seed) {
    utils::rng().seed(seed);
    Data data;
    neural_networks::create_spital_data(40, 3, data.X, data.y);
    return data;
}

model::Classifier_Settings small_settings() {
    model::Classifier_Settings settings;
    settings.hidden = {16, 8};
    settings.epochs = 30;
    settings.learning_rate = 0.02f;
    settings.batch_size = 32;
    settings.validation_fraction = 0.25;
    return settings;
}

// Every parameter of the network and the probabilities it gives the data, as raw bits.
std::vector<float> trained_bits(const model::Classifier& classifier, const Matrix<float>& X) {
    std::vector<float> bits;
    for (const auto& layer : classifier.network.layers) {
        bits.insert(bits.end(), layer.weights.data.begin(), layer.weights.data.end());
        bits.insert(bits.end(), layer.biases.data.begin(), layer.biases.data.end());
    }
    const Matrix<float> probabilities = classifier.predict_proba(X);
    bits.insert(bits.end(), probabilities.data.begin(), probabilities.data.end());
    return bits;
}

std::vector<float> fit_bits(const Data& data, const model::Classifier_Settings& settings, std::uint32_t seed) {
    model::Classifier classifier(settings);
    std::mt19937 engine(seed);
    classifier.fit(data.X, data.y, 3, engine);
    return trained_bits(classifier, data.X);
}

TEST(Classifier, BitsDependOnTheSeedAloneForEveryTeamSize) {
    const Data data = spiral(3);
    std::vector<float> one_thread;
    {
        test_support::Team_Size team(1);
        one_thread = fit_bits(data, small_settings(), 11);
    }
    for (int threads : {2, 3, 7}) {
        SCOPED_TRACE("team " + std::to_string(threads));
        test_support::Team_Size team(threads);
        EXPECT_TRUE(same_floats(fit_bits(data, small_settings(), 11), one_thread));
    }
    EXPECT_FALSE(same_floats(fit_bits(data, small_settings(), 12), one_thread));
}

TEST(Classifier, TwoFitsInTwoThreadsShareNothing) {
    const Data data = spiral(4);
    const std::vector<float> alone_a = fit_bits(data, small_settings(), 21);
    const std::vector<float> alone_b = fit_bits(data, small_settings(), 22);
    const std::mt19937 process_generator_before = utils::rng();
    std::vector<float> together_a, together_b;
    std::thread a([&] { together_a = fit_bits(data, small_settings(), 21); });
    std::thread b([&] { together_b = fit_bits(data, small_settings(), 22); });
    a.join();
    b.join();
    EXPECT_TRUE(same_floats(together_a, alone_a));
    EXPECT_TRUE(same_floats(together_b, alone_b));
    EXPECT_TRUE(utils::rng() == process_generator_before) << "a fit drew from the process-wide generator";
}

// How many outputs of its engine a fit takes, by the engine's state afterwards.
struct Draws {
    const char* name;
    std::size_t batch_size;
    double validation_fraction;
    bool only_weights;
};

TEST(Classifier, AFullBatchFitDrawsTheWeightsAndNothingElse) {
    const Data data = spiral(5);
    for (const Draws& draws : {Draws{"full batch", 0, 0.0, true}, Draws{"batch of all rows", 120, 0.0, true},
                               Draws{"mini-batches", 50, 0.0, false}, Draws{"validation part", 0, 0.2, false}}) {
        SCOPED_TRACE(draws.name);
        model::Classifier_Settings settings = small_settings();
        settings.batch_size = draws.batch_size;
        settings.validation_fraction = draws.validation_fraction;
        settings.epochs = 3;
        model::Classifier classifier(settings);
        std::mt19937 engine(9);
        classifier.fit(data.X, data.y, 3, engine);
        std::mt19937 weights_only(9);
        weights_only.discard(2 * 16 + 16 * 8 + 8 * 3);
        EXPECT_EQ(engine == weights_only, draws.only_weights);
    }
}

// Prediction standardises each chunk of rows as it goes, as fit standardises all its rows at once.
TEST(Classifier, PredictionEqualsTheTrainingPassAtEveryChunk) {
    utils::rng().seed(6);
    Data data;
    neural_networks::create_spital_data(1700, 3, data.X, data.y);  // 5100 rows: many prediction chunks, the last short
    ASSERT_NE(data.X.rows() % model::prediction_chunk_rows, 0u);
    model::Classifier_Settings settings = small_settings();
    settings.batch_size = 0;
    settings.validation_fraction = 0.0;
    for (const bool standardize : {false, true}) {
        SCOPED_TRACE(standardize ? "standardised" : "as they are");
        settings.standardize = standardize;
        model::Classifier classifier(settings);
        std::mt19937 engine(1);
        classifier.fit(data.X, data.y, 3, engine);
        std::size_t chunks = 0;
        const Matrix<float> predicted = classifier.predict_proba(data.X, [&] { ++chunks; });
        EXPECT_EQ(chunks, (data.X.rows() + model::prediction_chunk_rows - 1) / model::prediction_chunk_rows);
        Matrix<float> rows = data.X;
        classifier.network.standardization.apply(rows);
        classifier.forward_score(rows, data.y);
        EXPECT_TRUE(test_support::same_bits(predicted, classifier.probabilities()));
    }
}

// Each hidden layer's activations, read through the const method, are the bits its ReLU gives in
// the training's forward pass, for every layer of a deep network and at every chunk.
TEST(Classifier, HiddenActivationsEqualTheTrainingPassAtEveryLayer) {
    utils::rng().seed(6);
    Data data;
    neural_networks::create_spital_data(1700, 3, data.X, data.y);  // 5100 rows: many chunks
    model::Classifier_Settings settings = small_settings();
    settings.hidden = {12, 7};
    settings.epochs = 5;
    settings.batch_size = 0;
    settings.validation_fraction = 0.0;
    model::Classifier classifier(settings);
    std::mt19937 engine(3);
    classifier.fit(data.X, data.y, 3, engine);
    std::vector<Matrix<float>> read;
    for (std::size_t layer = 0; layer < 2; ++layer) read.push_back(classifier.hidden_activations(data.X, layer));
    // The training pass takes the rows standardised, as fit does.
    Matrix<float> standardized = data.X;
    classifier.network.standardization.apply(standardized);
    classifier.forward_score(standardized, data.y);
    for (std::size_t layer = 0; layer < 2; ++layer) {
        SCOPED_TRACE(layer);
        EXPECT_TRUE(test_support::same_bits(read[layer], classifier.network.activations[layer].output));
    }
    EXPECT_THAT([&] { classifier.hidden_activations(data.X, 2); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq("Classifier: no hidden layer of that index")));
    EXPECT_THAT([&] { model::Classifier(settings).hidden_activations(data.X, 0); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq("Classifier: not trained")));
}

TEST(Classifier, LearnsThroughSeveralHiddenLayers) {
    const Data data = spiral(8);
    model::Classifier_Settings settings = small_settings();
    settings.hidden = {32, 32, 16};
    settings.epochs = 400;
    settings.batch_size = 0;
    settings.validation_fraction = 0.0;
    settings.learning_rate = 0.01f;
    model::Classifier classifier(settings);
    std::mt19937 engine(2);
    std::vector<float> losses;
    model::Fit_Callbacks callbacks;
    callbacks.on_epoch = [&](const model::Epoch_Report& report) { losses.push_back(report.training.loss); };
    classifier.fit(data.X, data.y, 3, engine, callbacks);
    ASSERT_EQ(losses.size(), 400u);
    EXPECT_LT(losses.back(), losses.front() / 4);
    EXPECT_GT(classifier.score(data.X, data.y), 0.9f);
}

// The network's training passes take several stages in one pass and copy fewer inputs; every
// result they leave is the bits of the stages' own passes, run one after another on copies of
// the same layers: the outputs, the probabilities, the loss and accuracy, and every gradient.
// The cases cross the output layer's width over a vector's lanes (a weight gradient of few
// columns is taken through its transpose) and give some rows a weight of zero. A batch's rows
// read where they lie in a larger table (out of order, one of them twice) give the bits of the
// same rows gathered first, also into a first layer narrower than a vector and into an output
// layer that is the first.
TEST(Classifier, TrainingPassesGiveTheStagesOwnBits) {
    struct Case {
        std::vector<std::size_t> hidden;
        std::size_t classes;
        bool weighted;
        bool rows_of_a_table;
    };
    const Case cases[] = {{{7}, 3, false, false},     {{7}, 3, true, false},      {{12, 5}, 20, false, false},
                          {{12, 5}, 20, true, false}, {{33}, 10, true, false},    {{7}, 3, false, true},
                          {{33}, 10, true, true},     {{40, 5}, 20, false, true}, {{}, 3, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hidden.size()) + " hidden, " + std::to_string(c.classes) + " classes" +
                     (c.weighted ? ", weighted" : "") + (c.rows_of_a_table ? ", rows of a table" : ""));
        const std::size_t rows = 37, features = 6;
        const Matrix<float> table = test_support::patterned(rows + 11, features, 5);
        std::vector<std::size_t> chosen(rows);
        for (std::size_t r = 0; r < rows; ++r) chosen[r] = c.rows_of_a_table ? (r * 13 + 4) % table.rows() : r;
        if (c.rows_of_a_table) chosen.back() = chosen.front();
        const Matrix<float> X = model::select_rows(table, chosen);
        Matrix<long> y(rows, 1, 0);
        utils::Vector<float> weights;
        for (std::size_t r = 0; r < rows; ++r) y(r, 0) = static_cast<long>((r * 7) % c.classes);
        if (c.weighted) {
            weights.resize(rows, 0.0f);
            for (std::size_t r = 0; r < rows; ++r) weights[r] = r % 5 == 0 ? 0.0f : 0.25f * static_cast<float>(r % 7);
        }
        model::Classifier_Settings settings;
        settings.hidden = c.hidden;
        model::Classifier classifier(settings);
        std::mt19937 engine(4);
        classifier.initialize(features, c.classes, engine);
        std::vector<neural_networks::Dense_Layer<float>> dense = classifier.network.layers;
        std::vector<neural_networks::Activation_ReLU<float>> relu(c.hidden.size());
        neural_networks::Activation_Softmax_Loss_CategoricalCrossentropy<float, long> output_stage;

        const model::Score score = c.rows_of_a_table ? classifier.forward_score_of_rows(table, chosen, y, weights)
                                                     : classifier.forward_score(X, y, weights);
        classifier.network.backward(classifier.head.backward(y, weights));

        for (std::size_t l = 0; l < dense.size(); ++l) {
            dense[l].forward(l == 0 ? X : relu[l - 1].output);
            if (l < relu.size()) relu[l].forward(dense[l].output);
        }
        const float loss = output_stage.forward(dense.back().output, y, weights);
        output_stage.backward(output_stage.output, y, weights);
        const Matrix<float>* gradient = &output_stage.dinputs;
        for (std::size_t l = dense.size(); l-- > 0;) {
            dense[l].backward(*gradient);
            if (l > 0) {
                relu[l - 1].backward(dense[l].dinputs);
                gradient = &relu[l - 1].dinputs;
            }
        }

        EXPECT_TRUE(test_support::same_bits(score.loss, loss));
        EXPECT_TRUE(test_support::same_bits(
            score.accuracy, model::Classification_Head::accuracy_of(output_stage.output, y, weights)));
        EXPECT_TRUE(test_support::same_bits(classifier.probabilities(), output_stage.output));
        EXPECT_TRUE(test_support::same_bits(classifier.head.loss_activation.loss.sample_losses,
                                            output_stage.loss.sample_losses));
        EXPECT_TRUE(test_support::same_bits(classifier.head.loss_activation.dinputs, output_stage.dinputs));
        for (std::size_t l = 0; l < dense.size(); ++l) {
            SCOPED_TRACE("layer " + std::to_string(l));
            const neural_networks::Dense_Layer<float>& layer = classifier.network.layers[l];
            EXPECT_TRUE(test_support::same_bits(layer.output, dense[l].output));
            EXPECT_TRUE(test_support::same_bits(layer.dweights, dense[l].dweights));
            EXPECT_TRUE(test_support::same_bits(layer.dbiases, dense[l].dbiases));
            if (l < relu.size()) {
                EXPECT_TRUE(test_support::same_bits(classifier.network.activations[l].output, relu[l].output));
                EXPECT_TRUE(test_support::same_bits(classifier.network.activations[l].dinputs, relu[l].dinputs));
            }
        }

        // Two of the network's steps (the second finds Adam's scratch of the other layer's shape)
        // against the optimizer's own, on copies of the layers and their gradients.
        std::vector<neural_networks::Dense_Layer<float>> stepped = classifier.network.layers;
        neural_networks::Optimizer_Adam<float> adam = classifier.network.optimizer;
        for (int step = 0; step < 2; ++step) {
            classifier.network.step();
            adam.pre_update_params();
            for (auto& layer : stepped) adam.update_params(layer);
            adam.post_update_params();
        }
        const neural_networks::Optimizer_Adam<float>& network_adam = classifier.network.optimizer;
        EXPECT_EQ(network_adam.iterations, adam.iterations);
        EXPECT_TRUE(test_support::same_bits(network_adam.weight_momentums_corrected, adam.weight_momentums_corrected));
        EXPECT_TRUE(test_support::same_bits(network_adam.weight_cache_corrected, adam.weight_cache_corrected));
        EXPECT_TRUE(test_support::same_bits(network_adam.bias_momentums_corrected, adam.bias_momentums_corrected));
        EXPECT_TRUE(test_support::same_bits(network_adam.bias_cache_corrected, adam.bias_cache_corrected));
        for (std::size_t l = 0; l < stepped.size(); ++l) {
            SCOPED_TRACE("layer " + std::to_string(l) + " stepped");
            const neural_networks::Dense_Layer<float>& layer = classifier.network.layers[l];
            EXPECT_TRUE(test_support::same_bits(layer.weights, stepped[l].weights));
            EXPECT_TRUE(test_support::same_bits(layer.biases, stepped[l].biases));
            EXPECT_TRUE(test_support::same_bits(layer.weight_cache, stepped[l].weight_cache));
            EXPECT_TRUE(test_support::same_bits(layer.weight_momentums, stepped[l].weight_momentums));
        }
    }
}

// The last report's held-out score is that of the trained network, on the rows the fit's own
// split held out (the split comes first from the engine), for both kinds of step.
TEST(Classifier, TheLastHeldOutScoreIsTheTrainedNetworks) {
    const Data data = spiral(10);
    for (const std::size_t batch_size : {std::size_t{0}, std::size_t{16}}) {
        SCOPED_TRACE("batch size " + std::to_string(batch_size));
        model::Classifier_Settings settings = small_settings();
        settings.batch_size = batch_size;
        settings.epochs = 3;
        settings.learning_rate = 0.05f;
        model::Classifier classifier(settings);
        std::optional<model::Epoch_Report> last;
        model::Fit_Callbacks callbacks;
        callbacks.on_epoch = [&](const model::Epoch_Report& report) { last = report; };
        std::mt19937 engine(4);
        classifier.fit(data.X, data.y, 3, engine, callbacks);
        std::mt19937 split_engine(4);
        const model::Split split = model::stratified_split(data.y, 3, settings.validation_fraction, split_engine);
        const Matrix<float> probabilities = classifier.predict_proba(model::select_rows(data.X, split.validation));
        const Matrix<long> y = model::select_rows(data.y, split.validation);
        neural_networks::Loss_CategoricalCrossentrophy<float, long> loss;
        ASSERT_TRUE(last && last->validation);
        EXPECT_EQ(last->epoch, 2u);
        EXPECT_TRUE(test_support::same_bits(last->validation->loss, loss.calculate(probabilities, y)));
        EXPECT_EQ(last->validation->accuracy, classifier.score(model::select_rows(data.X, split.validation), y));
    }
}

// A loss that is not a finite number stops the fit at its epoch, and no trained network is left.
TEST(Classifier, StopsAtTheFirstLossThatIsNotFinite) {
    Data data = spiral(11);
    for (std::size_t r = 0; r < data.X.rows(); r += 2) data.X(r, 0) = 3e38f;
    for (const std::size_t batch_size : {std::size_t{0}, std::size_t{16}}) {
        SCOPED_TRACE("batch size " + std::to_string(batch_size));
        model::Classifier_Settings settings = small_settings();
        settings.batch_size = batch_size;
        settings.standardize = false;
        settings.scale_initial_weights = false;
        model::Classifier classifier(settings);
        unsigned long epochs_reported = 0;
        model::Fit_Callbacks callbacks;
        callbacks.on_epoch = [&](const model::Epoch_Report&) { ++epochs_reported; };
        std::mt19937 engine(5);
        EXPECT_THAT([&] { classifier.fit(data.X, data.y, 3, engine, callbacks); },
                    ThrowsMessage<std::runtime_error>(::testing::StartsWith("Classifier: training stopped at epoch 0: the loss is ")));
        EXPECT_EQ(epochs_reported, 0u);
        EXPECT_THAT([&] { classifier.predict(data.X); }, ThrowsMessage<std::runtime_error>(StrEq("Classifier: not trained")));
    }
}

TEST(Standardization, MeanAndDeviationOfTheTrainingRows) {
    const Matrix<float> X = test_support::matrix<float>({{1, 5, -2}, {2, 5, 0}, {3, 5, 2}});
    const model::Standardization standardization = model::Standardization::of(X);
    EXPECT_THAT(standardization.mean, ::testing::ElementsAre(2.0f, 5.0f, 0.0f));
    EXPECT_EQ(standardization.scale[0], static_cast<float>(std::sqrt(2.0 / 3.0)));
    EXPECT_EQ(standardization.scale[1], 1.0f) << "a constant column keeps its values apart from the shift";
    Matrix<float> applied = X;
    standardization.apply(applied);
    EXPECT_EQ(applied(0, 0), (1.0f - 2.0f) / standardization.scale[0]);
    EXPECT_EQ(applied(2, 1), 0.0f);
}

TEST(Standardization, AScaleBelowTheNormalFloatsIsOne) {
    // A deviation of 2^-140 becomes scale 1, like a constant column; one of 2^-120 stays.
    const float tiny = std::ldexp(1.0f, -140), small = std::ldexp(1.0f, -120);
    const Matrix<float> X = test_support::matrix<float>({{tiny, small}, {-tiny, -small}});
    EXPECT_THAT(model::Standardization::of(X).scale, ::testing::ElementsAre(1.0f, small));
}

// A value that is not finite once standardised is refused before anything changes, named by its
// row among the rows handed to fit or predict, whichever part of a split it fell into.
TEST(Standardization, AValueBeyondTheFloatRangeOnceStandardisedIsRefusedByItsRow) {
    const float huge = 3e38f;
    // Two features, two classes; the mean of feature 0 is about -9e37, so row 7, of 3e38, lies
    // beyond the float range once shifted. Held out or not, some row of 3e38 does.
    const Matrix<float> X = test_support::matrix<float>(
        {{1, 1}, {-huge, 1}, {-huge, 2}, {-huge, 2}, {2, 2}, {1, 1}, {-huge, 1}, {huge, 2}, {1, 2}, {2, 2}});
    Matrix<long> y(10, 1, 0L);
    for (std::size_t r = 5; r < 10; ++r) y(r, 0) = 1;
    for (const double fraction : {0.0, 0.4}) {
        SCOPED_TRACE(fraction);
        model::Classifier_Settings settings = small_settings();
        settings.validation_fraction = fraction;
        model::Classifier classifier(settings);
        std::mt19937 engine(4);
        try {
            classifier.fit(X, y, 2, engine);
            ADD_FAILURE() << "no exception";
        } catch (const model::Feature_Overflow& overflow) {
            if (fraction == 0.0) {
                EXPECT_EQ(overflow.row, 7u);
            }
            EXPECT_THAT(overflow.row, ::testing::AnyOf(1u, 2u, 3u, 6u, 7u));
            EXPECT_EQ(overflow.column, 0u);
            EXPECT_EQ(overflow.what(),
                      "row " + std::to_string(overflow.row + 1) + ", feature 1: not a finite number once standardised");
        }
        EXPECT_TRUE(classifier.network.layers.empty()) << "nothing changed";
        EXPECT_FALSE(classifier.network.standardization.enabled());
    }
    // Prediction: rows counted across the chunks of prediction_chunk_rows.
    const Data data = spiral(3);
    model::Classifier classifier(small_settings());
    std::mt19937 engine(5);
    classifier.fit(data.X, data.y, 3, engine);
    Matrix<float> rows(model::prediction_chunk_rows + 3, 2, 0.5f);
    rows(model::prediction_chunk_rows + 1, 1) = huge;
    EXPECT_THAT([&] { classifier.predict_proba(rows); },
                ThrowsMessage<model::Feature_Overflow>(StrEq("row " + std::to_string(model::prediction_chunk_rows + 2) +
                                                             ", feature 2: not a finite number once standardised")));
}

TEST(Sampling, StratifiedSplitKeepsEveryClassAndItsShare) {
    Matrix<long> labels(61, 1, 0L);
    for (std::size_t r = 50; r < 60; ++r) labels(r, 0) = 1;
    labels(60, 0) = 2;  // a class of one row stays for training
    std::mt19937 engine(3);
    const model::Split split = model::stratified_split(labels, 3, 0.2, engine);
    std::vector<int> held_out(3, 0);
    for (std::size_t r : split.validation) ++held_out[static_cast<std::size_t>(labels(r, 0))];
    EXPECT_THAT(held_out, ::testing::ElementsAre(10, 2, 0));
    std::vector<std::size_t> all = split.training;
    all.insert(all.end(), split.validation.begin(), split.validation.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, model::iota_indices(61));
    EXPECT_TRUE(std::is_sorted(split.training.begin(), split.training.end()));
    EXPECT_TRUE(std::is_sorted(split.validation.begin(), split.validation.end()));
}

// An engine that gives the outputs it was handed, in order.
struct Scripted_Engine {
    using result_type = std::uint32_t;
    std::vector<result_type> outputs;
    std::size_t next = 0;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xFFFFFFFFu; }
    result_type operator()() { return outputs.at(next++); }
};

TEST(Sampling, UniformIndexDrawsAgainAboveTheLastWholeMultiple) {
    // 2^32 = 3 * 1431655765 + 1: the output 4294967295 would favour 0, so it is drawn again.
    Scripted_Engine engine{{0xFFFFFFFFu, 5u, 4294967293u}};
    EXPECT_EQ(model::uniform_index(engine, 3), 2u);
    EXPECT_EQ(model::uniform_index(engine, 3), 1u);
    EXPECT_EQ(engine.next, 3u);
    EXPECT_THROW(model::uniform_index(engine, 0), std::runtime_error);
}

TEST(Classifier, RefusesSettingsBeforeTraining) {
    struct Case {
        const char* message;
        void (*change)(model::Classifier_Settings&);
    };
    const Case cases[] = {
        {"Classifier: at least one hidden layer is needed", [](model::Classifier_Settings& s) { s.hidden = {}; }},
        {"Classifier: a hidden layer needs at least one neuron", [](model::Classifier_Settings& s) { s.hidden = {4, 0}; }},
        // Every other setting by its row's range, the library's as the front ends'.
        {"Classifier: epochs must be a whole number in [1, 100000000]", [](model::Classifier_Settings& s) { s.epochs = 0; }},
        {"Classifier: epochs must be a whole number in [1, 100000000]",
         [](model::Classifier_Settings& s) { s.epochs = 100000001; }},
        {"Classifier: learning_rate must be a finite number in [0, 1000000]",
         [](model::Classifier_Settings& s) { s.learning_rate = -1.0f; }},
        {"Classifier: learning_rate_decay must be a finite number in [0, 1000000]",
         [](model::Classifier_Settings& s) { s.learning_rate_decay = std::numeric_limits<float>::quiet_NaN(); }},
        {"Classifier: epsilon must be a finite number in [0, 1000000]",
         [](model::Classifier_Settings& s) { s.epsilon = std::numeric_limits<float>::infinity(); }},
        {"Classifier: beta_2 must be a finite number in [0, 1)", [](model::Classifier_Settings& s) { s.beta_2 = 1.0f; }},
        {"Classifier: validation_fraction must be a finite number in [0, 1)",
         [](model::Classifier_Settings& s) { s.validation_fraction = 1.0; }},
        {"Classifier: alpha must be a finite number in [0, 1000000]", [](model::Classifier_Settings& s) { s.alpha = -0.5f; }},
        {"Classifier: n_iter_no_change must be a whole number in [1, inf)",
         [](model::Classifier_Settings& s) { s.n_iter_no_change = 0; }},
        {"Classifier: tol must be a finite number in [0, 1000000]",
         [](model::Classifier_Settings& s) { s.tol = std::numeric_limits<double>::quiet_NaN(); }},
    };
    const Data data = spiral(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        model::Classifier_Settings settings = small_settings();
        c.change(settings);
        model::Classifier classifier(settings);
        std::mt19937 engine(1);
        const std::mt19937 untouched = engine;
        EXPECT_THAT([&] { classifier.fit(data.X, data.y, 3, engine); }, ThrowsMessage<std::runtime_error>(StrEq(c.message)));
        EXPECT_TRUE(engine == untouched);
    }
    model::Classifier classifier(small_settings());
    std::mt19937 engine(1);
    EXPECT_THAT([&] { classifier.fit(data.X, data.y, 1, engine); },
                ThrowsMessage<std::runtime_error>(StrEq("Classifier: class index out of range")));
    EXPECT_THAT([&] { classifier.predict(data.X); }, ThrowsMessage<std::runtime_error>(StrEq("Classifier: not trained")));
}

TEST(Labels, ClassesAreSortedAsNumbersOrAsText) {
    struct Case {
        std::vector<std::string> labels;
        std::vector<std::string> classes;
    };
    const Case cases[] = {
        {{"virginica", "setosa", "versicolor", "setosa"}, {"setosa", "versicolor", "virginica"}},
        {{"10", "2", "1", "2"}, {"1", "2", "10"}},
        {{"-1.5", "+3", "1e1"}, {"-1.5", "+3", "1e1"}},
        {{"1", "1.0", "0"}, {"0", "1"}},  // one number, first spelling kept
        {{"10", "2", "b", "B"}, {"10", "2", "B", "b"}},
        {{"nan", "1"}, {"1", "nan"}},  // not a finite number: all compared as text
        {{"+-1", "-1"}, {"+-1", "-1"}},  // a plus sign before a minus is no number: two classes
        {{"+", "1"}, {"+", "1"}},
        {{"+.5", "+5."}, {"+.5", "+5."}},
        {{"+-1", "-1", "1"}, {"+-1", "-1", "1"}},  // two signs make a word: three classes, as text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model::classes_of(c.labels), c.classes);
        const Matrix<long> encoded = model::encode_labels(c.labels, c.classes);
        for (std::size_t r = 0; r < c.labels.size(); ++r) {
            const std::string& named = c.classes[static_cast<std::size_t>(encoded(r, 0))];
            EXPECT_TRUE(named == c.labels[r] || *model::numeric_label(named) == *model::numeric_label(c.labels[r]));
        }
    }
    try {
        model::encode_labels({"setosa", "setosa", "rosa"}, {"setosa"});
        ADD_FAILURE() << "no exception";
    } catch (const model::Unknown_Label& unknown) {
        EXPECT_STREQ(unknown.what(), "encode_labels: a label is not a class of the model");
        EXPECT_EQ(unknown.row, 2u);
        EXPECT_EQ(unknown.label, "rosa");
    }
}

}  // namespace
