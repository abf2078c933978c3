// Sample and class weights: weights of one give the bits of no weights, a row of weight zero is
// the row left out (full batch, with or without a held-out part), for both models and every
// team size; the weighted loss, its gradient, the standardisation and the scores are weighted
// means; balanced class weights are the given ones of their formula; bad weights are refused
// before anything is drawn.
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gradient_check.hpp"
#include "model/classifier.hpp"
#include "model/regressor.hpp"
#include "model/standardization.hpp"
#include "network/losses.hpp"
#include "numerics/reductions.hpp"
#include "test_support.hpp"

namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;
using test_support::same_floats;
using utils::Matrix;
using utils::Vector;

// A table of both tasks: features, class indices of three classes, two targets, drawn from an
// engine of the test's own.
struct Table {
    // One row per sample and three feature columns. The classes and targets below have the same
    // row count, so one list of row indices selects from all three.
    Matrix<float> X;
    Matrix<long> classes;
    Matrix<float> targets;
};

// The same row count and seed give the same table, since the engine is local and the features are
// drawn row by row, three to a row. Classes and targets are computed from the features and take no
// draws.
Table drawn_table(std::size_t rows, std::uint32_t seed) {
    std::mt19937 engine(seed);
    Table table{Matrix<float>(rows, 3, 0.0f), Matrix<long>(rows, 1, 0L), Matrix<float>(rows, 2, 0.0f)};
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < 3; ++c) table.X(r, c) = utils::random(-2.0f, 3.0f, engine);
        const float x = table.X(r, 0), y = table.X(r, 1);
        // The sum is tested first, so class 2 wins where both conditions hold. With x = 1.5, y =
        // 0.5 the sum 2 gives class 2; x = 0, y = -1 has sum -1 and difference 1, so class 1; x =
        // -1, y = 1 has sum 0 and difference -2, so class 0.
        table.classes(r, 0) = x + y > 1.0f ? 2 : (x - y > 0.0f ? 1 : 0);
        // Both targets are nonlinear in the features. The third feature enters the second target
        // alone and plays no part in the classes.
        table.targets(r, 0) = std::sin(x) + 0.5f * y;
        table.targets(r, 1) = x * table.X(r, 2);
    }
    return table;
}

// The result follows the index list: the weight-zero test passes increasing indices with gaps, the
// standardisation test passes an index several times to repeat its row.
template <typename T>
Matrix<T> rows_of(const Matrix<T>& m, const std::vector<std::size_t>& rows) {
    return model::select_rows(m, rows);
}

// The bits of a trained network: its standardisation, parameters and outputs for X.
template <typename Model>
std::vector<float> model_bits(const Model& trained, const Matrix<float>& X) {
    // The vector starts as a copy of the means and grows in a fixed order: scales, then weights
    // and biases layer by layer, then outputs. Two results can be compared position by position
    // only because of that order.
    std::vector<float> bits = trained.network.standardization.mean;
    const auto& scale = trained.network.standardization.scale;
    bits.insert(bits.end(), scale.begin(), scale.end());
    for (const auto& layer : trained.network.layers) {
        bits.insert(bits.end(), layer.weights.data.begin(), layer.weights.data.end());
        bits.insert(bits.end(), layer.biases.data.begin(), layer.biases.data.end());
    }
    // The outputs add one block per row of X, so two models must be given an X of the same row
    // count for their bits to have the same length.
    const Matrix<float> outputs = trained.predict_outputs(X);
    bits.insert(bits.end(), outputs.data.begin(), outputs.data.end());
    return bits;
}

// A fit's bits and every report's scores, training and held-out.
struct Fit_Result {
    // Filled after the fit has ended, from the finished model, whereas the scores below are
    // gathered during the fit by the epoch callback.
    std::vector<float> bits;
    std::vector<float> scores;
    std::vector<double> record;  // what the fit recorded of its course
};

// Flattens the record into one vector so that a single EXPECT_EQ compares it whole. Counts and
// losses share the type double, and the comparison is by value, so a NaN in a record would make it
// unequal even to its own copy.
template <typename Model>
std::vector<double> record_of(const Model& trained) {
    const model::Training_Record& r = trained.record;
    // A fit without a best epoch stores -1 here, which keeps it apart from a fit whose best epoch
    // is 0 and keeps the later entries at the same positions.
    std::vector<double> record{static_cast<double>(r.epochs_run), static_cast<double>(r.samples_seen),
                               r.best_epoch ? static_cast<double>(*r.best_epoch) : -1.0,
                               static_cast<double>(r.best_validation_loss)};
    record.insert(record.end(), r.loss_curve.begin(), r.loss_curve.end());
    record.insert(record.end(), r.validation_scores.begin(), r.validation_scores.end());
    return record;
}

// Appends the part of a report that both models share; the callers add their own score after it.
// The held-out loss is added only when the report has one, so a classifier epoch gives 3 entries
// without a held-out part and 5 with it.
template <typename Report>
void record_scores(std::vector<float>& scores, const Report& report) {
    scores.push_back(report.training.loss);
    scores.push_back(report.learning_rate);
    if (report.validation) scores.push_back(report.validation->loss);
}

// The fits below score the rows `scored` (the table's own when none are named).
Fit_Result classifier_fit(const Table& table, const model::Training_Settings& settings, const Vector<float>& weights,
                          const model::Class_Weights& class_weights = {}, const Matrix<float>* scored = nullptr) {
    model::Classifier classifier(settings);
    // The class weights belong to the head, not to the arguments of fit, so they have to be set
    // before fit is called.
    classifier.head.class_weights = class_weights;
    // The engine starts from the same seed in each fit, so two fits that draw alike get the same
    // numbers and differ only through their table, settings or weights.
    std::mt19937 engine(5);
    Fit_Result result;
    model::Fit_Callbacks callbacks;
    // The lambda holds a reference to the local result, which is valid because fit calls it before
    // this function returns.
    callbacks.on_epoch = [&](const model::Epoch_Report& report) {
        record_scores(result.scores, report);
        result.scores.push_back(report.training.accuracy);
        if (report.validation) result.scores.push_back(report.validation->accuracy);
    };
    // The class count is given as 3 rather than read off the table. An empty weight vector is how
    // the tests ask for an unweighted fit.
    classifier.fit(table.X, table.classes, 3, engine, callbacks, nullptr, weights);
    result.bits = model_bits(classifier, scored ? *scored : table.X);
    result.record = record_of(classifier);
    return result;
}

// The counterpart of classifier_fit, with the same engine seed and the same order of entries, but
// with r2 in place of accuracy and no class weights.
Fit_Result regressor_fit(const Table& table, const model::Training_Settings& settings, const Vector<float>& weights,
                         const Matrix<float>* scored = nullptr) {
    model::Regressor regressor(settings);
    std::mt19937 engine(5);
    Fit_Result result;
    model::Regression_Callbacks callbacks;
    callbacks.on_epoch = [&](const model::Regression_Report& report) {
        record_scores(result.scores, report);
        result.scores.push_back(report.training.r2);
        if (report.validation) result.scores.push_back(report.validation->r2);
    };
    regressor.fit(table.X, table.targets, engine, callbacks, nullptr, weights);
    result.bits = model_bits(regressor, scored ? *scored : table.X);
    result.record = record_of(regressor);
    // The regressor also keeps a mean and scale for its targets. They are appended after the
    // shared bits so that a difference in the target scaling shows up in the comparison too.
    const auto& target_scaling = regressor.head.target_scaling;
    result.bits.insert(result.bits.end(), target_scaling.mean.begin(), target_scaling.mean.end());
    result.bits.insert(result.bits.end(), target_scaling.scale.begin(), target_scaling.scale.end());
    return result;
}

// An aggregate, so a test can write a case inline as {"", false, 4, 0.0}; the last two fields then
// keep their defaults of no early stopping and no L2 penalty.
struct Fit_Case {
    const char* name;
    bool regression;
    // 0 selects the full batch; the weight-zero test relies on this value to pick its cases.
    std::size_t batch_size;
    double validation_fraction;
    bool early_stopping = false;
    float alpha = 0.0f;
};

// Turns a case into settings for a small network, two hidden layers of 12 and 6, trained for at
// most 40 epochs. Only the batch size, held-out fraction, early stopping and alpha vary between
// cases.
model::Training_Settings settings_of(const Fit_Case& c) {
    model::Training_Settings settings;
    settings.hidden = {12, 6};
    settings.epochs = 40;
    settings.learning_rate = 0.01f;
    settings.batch_size = c.batch_size;
    settings.validation_fraction = c.validation_fraction;
    settings.early_stopping = c.early_stopping;
    // A short patience against 40 epochs, which leaves early stopping room to end a fit before its
    // last epoch.
    settings.n_iter_no_change = 3;
    settings.alpha = c.alpha;
    return settings;
}

// The one entry point for both models, so the tests can loop over the cases without knowing which
// model runs. The empty braces in the classifier call stand for no class weights.
Fit_Result fit_of(const Fit_Case& c, const Table& table, const Vector<float>& weights, const Matrix<float>* scored = nullptr) {
    return c.regression ? regressor_fit(table, settings_of(c), weights, scored)
                        : classifier_fit(table, settings_of(c), weights, {}, scored);
}

// Seven of the ten cases use the full batch and three use mini-batches of 16. A case added with
// batch size 0 is also run by the weight-zero test and must hold there to the bit.
const Fit_Case all_cases[] = {
    {"classifier, full batch", false, 0, 0.0},
    {"classifier, full batch, held-out part", false, 0, 0.2},
    {"classifier, mini-batches, held-out part", false, 16, 0.2},
    {"classifier, full batch, early stopping", false, 0, 0.2, true},
    {"classifier, full batch, L2 penalty", false, 0, 0.0, false, 0.01f},
    {"regressor, full batch", true, 0, 0.0},
    {"regressor, full batch, held-out part", true, 0, 0.2},
    {"regressor, mini-batches, held-out part", true, 16, 0.2},
    {"regressor, full batch, early stopping", true, 0, 0.2, true},
    {"regressor, mini-batches, L2 penalty", true, 16, 0.2, false, 0.01f},
};

// Each case is fitted once without weights, at whatever team size the process has, and that result
// is the reference for weighted fits on 1 and 4 threads. A failure can therefore come from the
// weights or from the team size.
TEST(SampleWeights, WeightsOfOneGiveTheBitsOfNoWeightsAtEveryTeamSize) {
    const Table table = drawn_table(90, 1);
    const Vector<float> ones(table.X.rows(), 1.0f);
    for (const Fit_Case& c : all_cases) {
        const Fit_Result unweighted = fit_of(c, table, {});
        for (const int threads : {1, 4}) {
            // Declared before the fit and alive until the end of the iteration, so the team size
            // covers the whole fit.
            test_support::Team_Size team(threads);
            const Fit_Result weighted = fit_of(c, table, ones);
            EXPECT_TRUE(same_floats(weighted.bits, unweighted.bits)) << c.name << ", " << threads << " threads";
            EXPECT_TRUE(same_floats(weighted.scores, unweighted.scores)) << c.name << ", " << threads << " threads";
            EXPECT_EQ(weighted.record, unweighted.record) << c.name << ", " << threads << " threads";
        }
    }
}

// Rows of weight zero among the others, in place: the fit is that of the table without them, to
// the bit, on the full batch (a held-out part is drawn among the rows of positive weight, so it
// is the same part too). Mini-batches hold them in their draws of the order: in expectation only.
TEST(SampleWeights, ARowOfWeightZeroIsTheRowLeftOutOnTheFullBatch) {
    const Table table = drawn_table(120, 2);
    Vector<float> weights(table.X.rows(), 0.0f);
    std::vector<std::size_t> kept;
    for (std::size_t r = 0; r < table.X.rows(); ++r) {
        // Rows 1, 4, 7 and so on up to 118 get weight zero: 40 of the 120 rows, spread through the
        // table, which leaves 80 in kept.
        weights[r] = r % 3 == 1 ? 0.0f : 1.0f;
        if (weights[r] > 0.0f) kept.push_back(r);
    }
    // The same 80 rows in their original order. Another order would change the order of the
    // floating-point sums, and the comparison below is to the bit.
    const Table without{rows_of(table.X, kept), rows_of(table.classes, kept), rows_of(table.targets, kept)};
    for (const Fit_Case& c : all_cases) {
        if (c.batch_size != 0) continue;
        for (const int threads : {1, 4}) {
            test_support::Team_Size team(threads);
            // Both fits are scored on the 80 kept rows. Scoring each on its own table would give
            // 120 rows of outputs against 80, and the bits could not match.
            const Fit_Result weighted = fit_of(c, table, weights, &without.X);
            const Fit_Result left_out = fit_of(c, without, {});
            EXPECT_TRUE(same_floats(weighted.bits, left_out.bits)) << c.name << ", " << threads << " threads";
            EXPECT_TRUE(same_floats(weighted.scores, left_out.scores)) << c.name << ", " << threads << " threads";
            // The record includes samples_seen, so equality also demands that the rows of weight
            // zero are not counted as seen.
            EXPECT_EQ(weighted.record, left_out.record) << c.name << ", " << threads << " threads";
        }
    }
}

TEST(SampleWeights, AMiniBatchOfWeightZeroTakesNoStep) {
    const Table table = drawn_table(40, 3);
    Vector<float> weights(table.X.rows(), 0.0f);
    weights[7] = 1.0f;  // one row weighs: most batches of 4 weigh nothing
    // No part is held out, so row 7 is sure to stay among the training rows. The 40 rows make 10
    // batches of 4 an epoch.
    model::Training_Settings settings = settings_of({"", false, 4, 0.0});
    model::Classifier classifier(settings);
    std::mt19937 engine(1);
    unsigned long steps = 0;
    model::Fit_Callbacks callbacks;
    // Keeps the latest count reported; it stays 0 if no step is ever taken.
    callbacks.on_step = [&](unsigned long done) { steps = done; };
    classifier.fit(table.X, table.classes, 3, engine, callbacks, nullptr, weights);
    // With 40 epochs this expects 40 steps, where a step for each batch would give 400.
    EXPECT_EQ(steps, settings.epochs);  // one weighing batch an epoch
    // A batch of total weight zero has no weighted mean: dividing by that total would give NaN,
    // and one such step would spread it into the parameters.
    for (const auto& layer : classifier.network.layers) {
        for (const float w : layer.weights.data) ASSERT_TRUE(std::isfinite(w));
    }
}

// The weighted mean of the losses, its gradient by central differences, for both losses.
TEST(SampleWeights, TheGradientIsThatOfTheWeightedMeanLoss) {
    const Matrix<float> scores = [] {
        Matrix<float> m(4, 3, 0.0f);
        const float values[] = {0.3f, -1.2f, 0.8f, 2.0f, 0.1f, -0.4f, -0.7f, 0.9f, 0.2f, 0.05f, 0.6f, -1.5f};
        for (std::size_t i = 0; i < 12; ++i) m.data[i] = values[i];
        return m;
    }();
    Vector<float> weights(4, 0.0f);
    // The third row weighs nothing, so its gradient must vanish. The others are unequal, so a
    // plain mean would not pass for the weighted one.
    weights[0] = 0.5f, weights[1] = 2.0f, weights[2] = 0.0f, weights[3] = 1.25f;
    // 0.5 + 2 + 0 + 1.25, the sum of the weights and the divisor of both weighted means; change it
    // together with the weights.
    const double total = 3.75;

    Matrix<long> classes(4, 1, 0L);
    classes(0, 0) = 2, classes(1, 0) = 0, classes(2, 0) = 1, classes(3, 0) = 1;
    neural_networks::Activation_Softmax_Loss_CategoricalCrossentropy<float, long> cross_entropy;
    const float loss = cross_entropy.forward(scores, classes, weights);
    double expected = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Reads the probability that forward stored for the row's true class, so forward has to
        // run before this loop. The sum is kept in double to check the float loss.
        expected += static_cast<double>(weights[i]) * -std::log(static_cast<double>(cross_entropy.output(i, static_cast<std::size_t>(classes(i, 0)))));
    }
    EXPECT_NEAR(loss, expected / total, 1e-6);
    // Takes the output of the forward call above and leaves the gradient in dinputs, which the
    // table of cases reads later.
    cross_entropy.backward(cross_entropy.output, classes, weights);

    Matrix<float> targets(4, 3, 0.0f);
    for (std::size_t i = 0; i < 12; ++i) targets.data[i] = static_cast<float>(i % 5) * 0.3f - 0.5f;
    neural_networks::Loss_MeanSquaredError<float> squared_error;
    squared_error.calculate(scores, targets, weights);
    squared_error.backward(scores, targets, weights);

    // Recomputes the loss from raw scores in double, as the log of the summed exponentials minus
    // the true class's score. In float, the small differences taken below would be drowned by
    // rounding.
    const std::function<double(const std::vector<double>&)> weighted_cross_entropy = [&](const std::vector<double>& s) {
        double sum = 0.0;
        for (std::size_t i = 0; i < 4; ++i) {
            double normaliser = 0.0;
            for (std::size_t j = 0; j < 3; ++j) normaliser += std::exp(s[i * 3 + j]);
            sum += static_cast<double>(weights[i]) * -(s[i * 3 + static_cast<std::size_t>(classes(i, 0))] - std::log(normaliser));
        }
        return sum / total;
    };
    const std::function<double(const std::vector<double>&)> weighted_squared_error = [&](const std::vector<double>& s) {
        double sum = 0.0;
        for (std::size_t i = 0; i < 4; ++i) {
            // The squared error is averaged over a row's 3 outputs before the row's weight
            // applies, hence the division by 3 here and by the total weight at the end.
            for (std::size_t j = 0; j < 3; ++j) sum += static_cast<double>(weights[i]) * std::pow(static_cast<double>(targets(i, j)) - s[i * 3 + j], 2) / 3.0;
        }
        return sum / total;
    };
    // The entries refer to the loss functions and gradients above without copying them, so those
    // locals must outlive this table.
    const struct {
        const char* name;
        const std::function<double(const std::vector<double>&)>& loss;
        const Matrix<float>& gradient;
    } cases[] = {{"cross-entropy", weighted_cross_entropy, cross_entropy.dinputs},
                 {"squared error", weighted_squared_error, squared_error.dinputs}};
    for (const auto& c : cases) {
        // Gives one derivative for each of the 12 scores, in the row-by-row order of the matrix
        // data, so index i means the same score on both sides.
        const std::vector<double> numeric =
            gradient_check::central_differences(gradient_check::widened(scores.data), c.loss);
        for (std::size_t i = 0; i < numeric.size(); ++i) EXPECT_NEAR(c.gradient.data[i], numeric[i], 1e-4) << c.name << " " << i;
        // Exact equality, not a tolerance: a weight of zero must cancel the row's gradient
        // completely.
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(c.gradient(2, j), 0.0f) << c.name;  // the row of weight zero
    }
}

// Integer weights are the rows repeated, in the weighted mean and deviation (to rounding).
TEST(SampleWeights, TheStandardisationOfWholeWeightsIsThatOfRepeatedRows) {
    const Table table = drawn_table(30, 4);
    Vector<float> weights(table.X.rows(), 1.0f);
    std::vector<std::size_t> repeated;
    for (std::size_t r = 0; r < table.X.rows(); ++r) {
        // Weights run 0, 1, 2, 3 and start again. Row 7 weighs 3 and is listed three times, row 8
        // weighs 0 and is not listed; the 30 rows give 43 entries.
        weights[r] = static_cast<float>(r % 4);
        for (std::size_t k = 0; k < r % 4; ++k) repeated.push_back(r);
    }
    const model::Standardization weighted = model::Standardization::of(table.X, weights);
    const model::Standardization of_repeated = model::Standardization::of(rows_of(table.X, repeated));
    for (std::size_t c = 0; c < table.X.cols(); ++c) {
        // The two sides add up different numbers of terms, so they may round differently; the
        // comparison allows a few units in the last place instead of asking for equal bits.
        EXPECT_FLOAT_EQ(weighted.mean[c], of_repeated.mean[c]) << c;
        EXPECT_FLOAT_EQ(weighted.scale[c], of_repeated.scale[c]) << c;
    }
}

// "balanced" is the given weights rows / (classes * rows of the class), to the bit (a network
// has no coefficients to compare, so its whole fit is compared).
TEST(ClassWeights, BalancedIsTheGivenWeightsOfItsFormula) {
    Table table = drawn_table(150, 6);
    std::vector<std::size_t> rows_of_class(3, 0);
    std::vector<std::size_t> kept;
    for (std::size_t r = 0; r < table.X.rows(); ++r) {
        const auto c = static_cast<std::size_t>(table.classes(r, 0));
        // Skips before counting, so rows_of_class holds the kept rows, which is what the formula
        // needs. Class 1 ends with at most 6 rows.
        if (c == 1 && rows_of_class[1] >= 6) continue;  // class 1 made rare
        ++rows_of_class[c];
        kept.push_back(r);
    }
    const Table rare{rows_of(table.X, kept), rows_of(table.classes, kept), rows_of(table.targets, kept)};
    model::Class_Weights balanced;
    balanced.balanced = true;
    model::Class_Weights given;
    for (const std::size_t rows : rows_of_class) {
        // Weights are pushed in class order, and the division is done in double and rounded to
        // float once, since the bits must match. With 90 rows kept, a class of 6 would weigh 90 /
        // (3 * 6) = 5. Each class needs a row, or its weight would be infinite.
        given.given.push_back(static_cast<float>(static_cast<double>(kept.size()) / (3.0 * static_cast<double>(rows))));
    }
    model::Training_Settings settings = settings_of({"", false, 0, 0.0});
    const Fit_Result of_balanced = classifier_fit(rare, settings, {}, balanced);
    EXPECT_TRUE(same_floats(of_balanced.bits, classifier_fit(rare, settings, {}, given).bits));
    // Shows that the weights matter on this table; without it, the equality above would also hold
    // if both kinds of class weights were ignored.
    EXPECT_FALSE(same_floats(of_balanced.bits, classifier_fit(rare, settings, {}).bits));

}

// An engine that counts its draws.
struct Counting_Engine {
    using result_type = std::uint32_t;
    // The standard library's distributions require static constexpr bounds of an engine. These
    // span all 32 bits, the same range as the engine wrapped below.
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xFFFFFFFFu; }
    std::mt19937 engine{1};
    unsigned long draws = 0;
    result_type operator()() {
        ++draws;
        // The result type of std::mt19937 may be wider than 32 bits on some platforms, but its
        // values fit in 32, so the cast loses nothing.
        return static_cast<result_type>(engine());
    }
};

TEST(SampleWeights, BadWeightsAreRefusedBeforeAnythingIsDrawn) {
    const Table table = drawn_table(10, 7);
    // Makes a vector of ones with one entry replaced. An index at or past the end replaces
    // nothing, so with(9, 9, 1.0f) is simply 9 ones for a table of 10 rows.
    const auto with = [](std::size_t rows, std::size_t at, float value) {
        Vector<float> weights(rows, 1.0f);
        if (at < rows) weights[at] = value;
        return weights;
    };
    model::Class_Weights two_classes;
    two_classes.given = {1.0f, 2.0f};
    model::Class_Weights negative;
    negative.given = {1.0f, -2.0f, 1.0f};
    model::Class_Weights zero_where_the_rows_are;
    zero_where_the_rows_are.given = {0.0f, 0.0f, 0.0f};
    // Each entry breaks one rule. Ten weights of 4e37 are finite one by one, but their sum of 4e38
    // exceeds the largest float, about 3.4e38. The entries with empty sample weights expect a
    // class-weight message, so an empty vector must not count as a wrong length.
    const struct {
        Vector<float> weights;
        model::Class_Weights class_weights;
        const char* message;
    } cases[] = {
        {with(9, 9, 1.0f), {}, "one sample weight per row is needed"},
        {with(10, 3, -1.0f), {}, "a sample weight is not a finite number of at least 0"},
        {with(10, 3, std::nanf("")), {}, "a sample weight is not a finite number of at least 0"},
        {with(10, 0, INFINITY), {}, "a sample weight is not a finite number of at least 0"},
        {Vector<float>(10, 0.0f), {}, "the sample weights are all zero"},
        {Vector<float>(10, 4e37f), {}, "the sample weights add up to more than the largest float; they weigh the rows "
                                       "against each other, so they can be scaled down"},
        {{}, two_classes, "one class weight per class is needed"},
        {{}, negative, "a class weight is not a finite number of at least 0"},
        {{}, zero_where_the_rows_are, "the rows' weights, with their classes', are all zero"},
    };
    for (const auto& c : cases) {
        model::Classifier classifier(settings_of({"", false, 0, 0.0}));
        classifier.head.class_weights = c.class_weights;
        Counting_Engine engine;
        // The lambda delays the call so that the matcher can catch the exception and compare its
        // whole text, including the model's name in front.
        EXPECT_THAT([&] { classifier.fit(table.X, table.classes, 3, engine, {}, nullptr, c.weights); },
                    ThrowsMessage<std::runtime_error>(StrEq(std::string("Classifier: ") + c.message)));
        // The counter is read after the throw. Any use of the engine before the checks, such as
        // drawing initial weights or a held-out part, would make it nonzero.
        EXPECT_EQ(engine.draws, 0u) << c.message;
    }
    // Checks that the regressor refuses a bad weight with the same text under its own name; the
    // engine's draws are not counted here.
    model::Regressor regressor(settings_of({"", true, 0, 0.0}));
    std::mt19937 engine(1);
    EXPECT_THAT([&] { regressor.fit(table.X, table.targets, engine, {}, nullptr, with(10, 2, -0.5f)); },
                ThrowsMessage<std::runtime_error>(StrEq("Regressor: a sample weight is not a finite number of at least 0")));
}

}  // namespace
