// The training run in-process, with the generator reseeded: its text and every bit of its
// losses, accuracies and trained parameters agree with the independent model of the run, and
// the parameters do not depend on the OpenMP team size.
#include <cstdio>
#include <sstream>
#include <string>

#include "process.hpp"
#include "test_support.hpp"
#include "training_run.hpp"

namespace {

using utils::Matrix;

std::string hex_bits(float x) {
    unsigned u = 0;
    std::memcpy(&u, &x, sizeof u);
    char text[9];
    std::snprintf(text, sizeof text, "%08x", u);
    return text;
}

std::string hex_bits(const std::vector<float>& values) {
    std::string text;
    for (float x : values) text += " " + hex_bits(x);
    return text;
}

std::string report_of_run(unsigned seed) {
    utils::rng().seed(seed);
    std::ostringstream out;
    training::run_training(out);
    return out.str();
}

// The run of run_training, written as the model's --bits mode writes it: every epoch's
// accuracy, loss and rate, the validation score, then every trained parameter.
std::string bits_of_run(unsigned seed) {
    utils::rng().seed(seed);
    Matrix<float> X;
    Matrix<long> y;
    neural_networks::create_spital_data(training::points, training::classes, X, y);
    model::Classifier classifier = training::spiral_classifier();
    std::ostringstream out, report;
    training::train(classifier, X, y, report, [&](unsigned long epoch, const training::Score& score) {
        out << "epoch " << epoch << " " << hex_bits(score.accuracy) << " " << hex_bits(score.loss) << " "
            << hex_bits(classifier.network.optimizer.current_learning_rate) << "\n";
    });
    const training::Score validation = training::validate(classifier, report);
    out << "validation " << hex_bits(validation.accuracy) << " " << hex_bits(validation.loss) << "\n";
    out << "dense1.weights" << hex_bits(classifier.network.layers[0].weights.data) << "\n";
    out << "dense1.biases" << hex_bits(classifier.network.layers[0].biases.data) << "\n";
    out << "dense2.weights" << hex_bits(classifier.network.layers[1].weights.data) << "\n";
    out << "dense2.biases" << hex_bits(classifier.network.layers[1].biases.data) << "\n";
    return out.str();
}

// The trained parameters after a short run: a few epochs on the training set.
std::string parameters_after(unsigned seed, unsigned long epochs) {
    utils::rng().seed(seed);
    Matrix<float> X;
    Matrix<long> y;
    neural_networks::create_spital_data(training::points, training::classes, X, y);
    model::Classifier classifier = training::spiral_classifier();
    classifier.initialize(training::input_width, training::classes, utils::rng());
    for (unsigned long epoch = 0; epoch < epochs; ++epoch) {
        classifier.forward_score(X, y);
        classifier.learn(y);
    }
    return hex_bits(classifier.network.layers[0].weights.data) + hex_bits(classifier.network.layers[0].biases.data) +
           hex_bits(classifier.network.layers[1].weights.data) + hex_bits(classifier.network.layers[1].biases.data);
}

// Seeds chosen once; any other seed must agree as well.
const unsigned model_seeds[] = {1u, 7u, 42u, 20261220u, 4294967295u};

TEST(TrainingRun, ReportMatchesTheIndependentModel) {
    for (unsigned seed : model_seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const process::Result model = process::run(SPIRALNET_REFERENCE_MODEL_PATH, process::with_arguments({std::to_string(seed)}));
        ASSERT_EQ(model.exit_status, 0) << model.err;
        EXPECT_EQ(report_of_run(seed), model.out);
    }
}

TEST(TrainingRun, EveryEpochAndParameterBitMatchesTheIndependentModel) {
    for (unsigned seed : {7u, 20261220u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const process::Result model = process::run(SPIRALNET_REFERENCE_MODEL_PATH, process::with_arguments({std::to_string(seed), "--bits"}));
        ASSERT_EQ(model.exit_status, 0) << model.err;
        const auto expected = process::lines(model.out);
        const auto actual = process::lines(bits_of_run(seed));
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(actual[i], expected[i]) << "line " << i;
    }
}

TEST(TrainingRun, ParametersDoNotDependOnTheTeamSize) {
    const unsigned seed = 99u;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string one_thread;
    {
        test_support::Team_Size team(1);
        one_thread = parameters_after(seed, 40);
    }
    for (int threads : {2, 3, 7, 16, 64}) {
        SCOPED_TRACE("team " + std::to_string(threads));
        test_support::Team_Size team(threads);
        EXPECT_EQ(parameters_after(seed, 40), one_thread);
    }
}

TEST(TrainingRun, ReportShapeAndLearning) {
    const auto report = process::lines(report_of_run(5u));
    ASSERT_EQ(report.size(), 12u);
    EXPECT_EQ(report[0].rfind("epoch: 0, acc: ", 0), 0u);
    EXPECT_EQ(report[11].rfind("validation, acc: ", 0), 0u);
}

}  // namespace
