// Early stopping in the one trainer: the epoch it stops at for a given course of held-out
// losses, the state it keeps (the bits of a fit that ran to the best epoch and no further,
// moments, step count and engine included), its record, that it changes nothing when off, and
// the settings and held-out parts it refuses.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/classifier.hpp"
#include "model/regressor.hpp"
#include "network/spiral_data.hpp"
#include "test_support.hpp"

namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;
using test_support::same_floats;
using utils::Matrix;

// Three spiral arms of 40 points.
void spiral(std::uint32_t seed, Matrix<float>& X, Matrix<long>& y) {
    utils::rng().seed(seed);
    neural_networks::create_spital_data(40, 3, X, y);
}

// Every parameter and every Adam moment of a network, as raw bits.
std::vector<float> state_bits(const model::Network& network) {
    std::vector<float> bits;
    for (const auto& layer : network.layers) {
        for (const auto* part : {&layer.weights.data, &layer.biases.data, &layer.weight_momentums.data,
                                 &layer.bias_momentums.data, &layer.weight_cache.data, &layer.bias_cache.data}) {
            bits.insert(bits.end(), part->begin(), part->end());
        }
    }
    return bits;
}

// The classification head with the held-out losses of a table instead of the network's: the
// real trainer then meets exactly the course of losses a case describes.
struct Scripted_Head : model::Classification_Head {
    const std::vector<float>* losses = nullptr;
    mutable std::size_t next = 0;

    model::Score held_out(const Matrix<float>&, const Matrix<long>&) const {
        return {(*losses)[next++], 0.5f};
    }
};

class Scripted_Classifier : public model::Trainer<Scripted_Head> {
public:
    using Trainer::Trainer;
    template <typename Engine>
    void fit(const Matrix<float>& X, const Matrix<long>& y, Engine& engine, const model::Fit_Callbacks& callbacks) {
        head.n_classes = 3;
        train(X, y, engine, callbacks);
    }
};

struct Course {
    const char* name;
    std::vector<float> losses;  // one per epoch; as many as the fit's epochs
    unsigned long n_iter_no_change;
    double tol;
    unsigned long epochs_run;
    unsigned long best_epoch;
    std::string stopped;
};

void PrintTo(const Course& course, std::ostream* out) { *out << course.name; }

class Early_Stopping_Course : public ::testing::TestWithParam<Course> {};

const float nan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Courses, Early_Stopping_Course,
    ::testing::Values(
        Course{"falls_then_rises", {1.0f, 0.8f, 0.7f, 0.75f, 0.9f, 0.95f, 0.6f}, 3, 0.0, 6, 2, "no improvement for 3 epochs"},
        Course{"a_fall_resets_the_count", {1.0f, 1.1f, 1.2f, 0.5f, 0.6f, 0.7f, 0.8f, 0.1f}, 3, 0.0, 7, 3,
               "no improvement for 3 epochs"},
        // Falls smaller than tol count as none, but the lowest loss is still the one kept.
        Course{"falls_within_tol", {1.0f, 0.95f, 0.92f, 0.91f, 0.1f}, 3, 0.1, 4, 3, "no improvement for 3 epochs"},
        Course{"an_equal_loss_is_no_fall", {1.0f, 1.0f, 0.5f}, 1, 0.0, 2, 0, "no improvement for 1 epoch"},
        Course{"not_a_number_never_falls", {1.0f, nan, nan, 0.5f}, 2, 0.0, 3, 0, "no improvement for 2 epochs"},
        Course{"all_epochs_done", {1.0f, 0.9f, 1.0f, 0.8f}, 2, 0.0, 4, 3, "all epochs done"}),
    [](const ::testing::TestParamInfo<Course>& param_info) { return std::string(param_info.param.name); });

// The fit stops after n_iter_no_change epochs in a row without a fall of more than tol, and
// holds the state it was in after the best epoch, as the report of that epoch saw it.
TEST_P(Early_Stopping_Course, StopsAtItsEpochAndKeepsTheBestState) {
    test_support::Team_Size team(1);  // products of microseconds: a team would only wait for its threads
    const Course& course = GetParam();
    Matrix<float> X;
    Matrix<long> y;
    spiral(2, X, y);
    model::Training_Settings settings;
    settings.hidden = {8};
    settings.epochs = course.losses.size();
    settings.learning_rate = 0.05f;
    settings.validation_fraction = 0.2;
    settings.early_stopping = true;
    settings.n_iter_no_change = course.n_iter_no_change;
    settings.tol = course.tol;
    Scripted_Classifier classifier(settings);
    classifier.head.losses = &course.losses;
    std::vector<std::vector<float>> states;
    std::vector<unsigned long> steps;
    std::vector<bool> ends;
    model::Fit_Callbacks callbacks;
    callbacks.on_epoch = [&](const model::Epoch_Report& report) {
        ASSERT_EQ(report.epoch, states.size());
        ASSERT_TRUE(report.validation);
        EXPECT_TRUE(test_support::same_bits(report.validation->loss, course.losses[report.epoch]));
        states.push_back(state_bits(classifier.network));
        steps.push_back(classifier.network.optimizer.iterations);
        ends.push_back(report.ends_fit);
    };
    std::mt19937 engine(3);
    classifier.fit(X, y, engine, callbacks);

    const model::Training_Record& record = classifier.record;
    EXPECT_EQ(states.size(), course.epochs_run);
    EXPECT_EQ(record.epochs_run, course.epochs_run);
    EXPECT_EQ(record.loss_curve.size(), course.epochs_run);
    EXPECT_EQ(record.validation_scores, std::vector<float>(course.epochs_run, 0.5f));
    EXPECT_EQ(record.stopped, course.stopped);
    ASSERT_EQ(record.best_epoch, course.best_epoch);
    EXPECT_TRUE(test_support::same_bits(record.best_validation_loss, course.losses[course.best_epoch]));
    EXPECT_EQ(record.samples_seen, course.epochs_run * (X.rows() - 24));  // 8 of each class held out
    EXPECT_EQ(ends, [&] {
        std::vector<bool> expected(course.epochs_run, false);
        expected.back() = true;
        return expected;
    }());
    EXPECT_TRUE(same_floats(state_bits(classifier.network), states[course.best_epoch]));
    EXPECT_EQ(classifier.network.optimizer.iterations, steps[course.best_epoch]);
    EXPECT_EQ(steps[course.best_epoch], course.best_epoch + 1);  // reported after its step
}

struct Fit_Case {
    const char* name;
    bool regression;
    std::size_t batch_size;
};

void PrintTo(const Fit_Case& c, std::ostream* out) { *out << c.name; }

class Early_Stopping_Fit : public ::testing::TestWithParam<Fit_Case> {};

INSTANTIATE_TEST_SUITE_P(Fits, Early_Stopping_Fit,
                         ::testing::Values(Fit_Case{"classifier_full_batch", false, 0},
                                           Fit_Case{"classifier_mini_batches", false, 16},
                                           Fit_Case{"regressor_full_batch", true, 0},
                                           Fit_Case{"regressor_mini_batches", true, 16}),
                         [](const ::testing::TestParamInfo<Fit_Case>& param_info) { return std::string(param_info.param.name); });

// What a fit leaves: the network's state, the optimizer's step count and rate, and the engine.
struct Fit_End {
    std::vector<float> state;
    unsigned long iterations;
    float learning_rate;
    std::mt19937 engine;
    model::Training_Record record;
};

template <typename Model>
Fit_End ended(const Model& trained, const std::mt19937& engine) {
    return {state_bits(trained.network), trained.network.optimizer.iterations,
            trained.network.optimizer.current_learning_rate, engine, trained.record};
}

// A model of the case, over-fitted: a small table, wide layers, a fast rate.
Fit_End fit_of(const Fit_Case& c, model::Training_Settings settings) {
    settings.hidden = {32, 32};
    settings.learning_rate = c.batch_size == 0 ? 0.03f : 0.005f;
    settings.learning_rate_decay = 0.01f;
    settings.validation_fraction = 0.3;
    settings.batch_size = c.batch_size;
    Matrix<float> X;
    Matrix<long> labels;
    spiral(5, X, labels);
    std::mt19937 engine(9);
    if (!c.regression) {
        model::Classifier classifier(settings);
        classifier.fit(X, labels, 3, engine);
        return ended(classifier, engine);
    }
    Matrix<float> targets(X.rows(), 1, 0.0f);
    for (std::size_t r = 0; r < X.rows(); ++r) targets(r, 0) = X(r, 0) * X(r, 1) + static_cast<float>(labels(r, 0));
    model::Regressor regressor(settings);
    regressor.fit(X, targets, engine);
    return ended(regressor, engine);
}

// The kept state is, bit for bit, the one a fit of best_epoch + 1 epochs without early stopping
// ends in: parameters, moments, step count, rate and engine; at every team size.
TEST_P(Early_Stopping_Fit, KeepsTheStateOfAFitThatEndedAtTheBestEpoch) {
    model::Training_Settings stopping;
    stopping.epochs = 400;
    stopping.early_stopping = true;
    stopping.n_iter_no_change = 5;
    Fit_End stopped;
    {
        test_support::Team_Size team(1);
        stopped = fit_of(GetParam(), stopping);
    }
    ASSERT_TRUE(stopped.record.best_epoch);
    const unsigned long best = *stopped.record.best_epoch;
    ASSERT_GE(best, 5u);  // a course long enough to tell the epochs apart
    EXPECT_EQ(stopped.record.stopped, "no improvement for 5 epochs");
    EXPECT_EQ(stopped.record.epochs_run, best + 6);
    EXPECT_LT(stopped.record.epochs_run, stopping.epochs);  // it did stop early

    model::Training_Settings plain;
    plain.epochs = best + 1;
    for (const int threads : {1, 3}) {
        SCOPED_TRACE("team " + std::to_string(threads));
        test_support::Team_Size team(threads);
        const Fit_End shorter = fit_of(GetParam(), plain);
        EXPECT_TRUE(same_floats(stopped.state, shorter.state));
        EXPECT_EQ(stopped.iterations, shorter.iterations);
        EXPECT_TRUE(test_support::same_bits(stopped.learning_rate, shorter.learning_rate));
        EXPECT_TRUE(stopped.engine == shorter.engine);
        EXPECT_TRUE(same_floats(std::vector<float>(stopped.record.loss_curve.begin(),
                                                   stopped.record.loss_curve.begin() + static_cast<std::ptrdiff_t>(best + 1)),
                                shorter.record.loss_curve));
    }
}

// Off, its settings change no bit, and the record holds the training curve and nothing of early
// stopping's.
TEST_P(Early_Stopping_Fit, OffItsSettingsChangeNothing) {
    test_support::Team_Size team(1);  // products of microseconds: a team would only wait for its threads
    model::Training_Settings plain;
    plain.epochs = 40;
    model::Training_Settings other = plain;
    other.n_iter_no_change = 1;
    other.tol = 5.0;
    const Fit_End a = fit_of(GetParam(), plain);
    const Fit_End b = fit_of(GetParam(), other);
    EXPECT_TRUE(same_floats(a.state, b.state));
    EXPECT_TRUE(a.engine == b.engine);
    EXPECT_EQ(a.record.stopped, "all epochs done");
    EXPECT_EQ(a.record.epochs_run, 40u);
    EXPECT_EQ(a.record.loss_curve.size(), 40u);
    EXPECT_TRUE(a.record.validation_scores.empty());
    EXPECT_FALSE(a.record.best_epoch);
}

TEST(Early_Stopping, RefusesWhatItCannotUse) {
    test_support::Team_Size team(1);  // products of microseconds: a team would only wait for its threads
    Matrix<float> X;
    Matrix<long> y;
    spiral(1, X, y);
    struct Case {
        const char* message;
        void (*change)(model::Training_Settings&);
    };
    const Case cases[] = {
        {"Classifier: n_iter_no_change must be a whole number in [1, inf)",
         [](model::Training_Settings& s) { s.n_iter_no_change = 0; }},
        {"Classifier: tol must be a finite number in [0, 1000000]", [](model::Training_Settings& s) { s.tol = -1e-3; }},
        {"Classifier: tol must be a finite number in [0, 1000000]", [](model::Training_Settings& s) { s.tol = HUGE_VAL; }},
        {"Classifier: early stopping needs held-out rows; a validation fraction of 0 holds out none of the 120 rows",
         [](model::Training_Settings& s) { s.validation_fraction = 0.0; }},
        {"Classifier: early stopping needs held-out rows; a validation fraction of 0.001 holds out none of the 120 rows",
         [](model::Training_Settings& s) { s.validation_fraction = 0.001; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        model::Training_Settings settings;
        settings.early_stopping = true;
        settings.validation_fraction = 0.2;
        c.change(settings);
        model::Classifier classifier(settings);
        std::mt19937 engine(1);
        EXPECT_THAT([&] { classifier.fit(X, y, 3, engine); }, ThrowsMessage<std::runtime_error>(StrEq(c.message)));
        EXPECT_TRUE(classifier.network.layers.empty());
    }
}

// A validation table takes the place of a held-out share: the training rows are all of X, and
// every epoch is scored on the table's rows.
TEST(Early_Stopping, AValidationTableIsScoredInPlaceOfAShare) {
    test_support::Team_Size team(1);  // products of microseconds: a team would only wait for its threads
    Matrix<float> X, X_other;
    Matrix<long> y, y_other;
    spiral(3, X, y);
    spiral(4, X_other, y_other);
    model::Training_Settings settings;
    settings.hidden = {16};
    settings.epochs = 60;
    settings.learning_rate = 0.02f;
    settings.early_stopping = true;
    model::Classifier classifier(settings);
    const model::Validation_Table<long> table{X_other, y_other};
    std::vector<float> scores;
    model::Fit_Callbacks callbacks;
    callbacks.on_epoch = [&](const model::Epoch_Report& report) {
        scores.push_back(classifier.score(X_other, y_other));
        EXPECT_EQ(report.validation->accuracy, scores.back());
    };
    std::mt19937 engine(2);
    classifier.fit(X, y, 3, engine, callbacks, &table);
    EXPECT_EQ(classifier.record.validation_scores, scores);
    EXPECT_EQ(classifier.record.samples_seen, classifier.record.epochs_run * X.rows());

    const auto refused = [&](model::Training_Settings s, const model::Validation_Table<long>& t, const char* message) {
        SCOPED_TRACE(message);
        model::Classifier other(s);
        std::mt19937 e(2);
        EXPECT_THAT([&] { other.fit(X, y, 3, e, {}, &t); }, ThrowsMessage<std::runtime_error>(StrEq(message)));
    };
    model::Training_Settings with_share = settings;
    with_share.validation_fraction = 0.1;
    refused(with_share, table, "Classifier: a validation table and a validation fraction cannot both be given");
    refused(settings, {Matrix<float>(4, 3, 0.0f), Matrix<long>(4, 1, 0L)},
            "Classifier: the validation table needs rows of the training table's columns");
    refused(settings, {Matrix<float>(4, 2, 0.0f), Matrix<long>(4, 1, 7L)}, "Classifier: class index out of range");
    Matrix<float> far = X_other;
    far(5, 1) = 3e38f;
    model::Classifier overflowing(settings);
    std::mt19937 e(2);
    const model::Validation_Table<long> far_table{far, y_other};
    EXPECT_THAT([&] { overflowing.fit(X, y, 3, e, {}, &far_table); },
                ThrowsMessage<model::Validation_Overflow>(StrEq("validation row 6, feature 2: not a finite number once standardised")));
}

}  // namespace
