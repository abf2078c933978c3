// model::Regressor: a regressor of one or more continuous targets, the trainer's regression
// head on the library's network,
//
//   input -> (Dense_Layer, Activation_ReLU) x hidden -> Dense_Layer (linear output) -> squared error
//
// The targets are standardised by default (each to mean 0 and deviation 1 over the training
// rows) and predictions are mapped back; the loss and the fit's reports are in the standardised
// units. A held-out part is drawn from all rows alike.
//
// Shapes: X (rows, n_features) of float, y and predictions (rows, n_targets) of float.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "containers/matrix.hpp"      // utils::Matrix
#include "model/sampling.hpp"         // random_split
#include "model/standardization.hpp"  // Standardization
#include "model/trainer.hpp"          // Trainer, Training_Settings, the reports and callbacks
#include "network/losses.hpp"         // Loss_MeanSquaredError

namespace model {

// How far predictions are from the targets of one column, in double precision.
struct Target_Errors {
    double r2;                       // 1 - (squared errors) / (squares about the targets' mean)
    double mean_absolute_error;
    double root_mean_squared_error;
};

// A column whose targets do not vary has r2 1 when it is predicted exactly and 0 otherwise, as
// scikit-learn's r2_score gives it.
inline double r2_of(double squared_errors, double spread) {
    if (spread > 0.0) return 1.0 - squared_errors / spread;
    return squared_errors == 0.0 ? 1.0 : 0.0;
}

// The sums the errors of one column are made of, each summed in row order; with weights, each
// term times its row's weight (scikit-learn's weighted r2 and errors), which for weights of one
// is the unweighted bits.
struct Target_Sums {
    double squared_errors = 0.0;
    double absolute_errors = 0.0;
    double spread = 0.0;  // squares of the targets about their mean
    double weight = 0.0;  // of the rows: their count, when they have no weights

    Target_Errors errors() const {
        return {r2_of(squared_errors, spread), absolute_errors / weight, std::sqrt(squared_errors / weight)};
    }
};

inline std::vector<Target_Sums> target_sums(const utils::Matrix<float>& predictions, const utils::Matrix<float>& y,
                                             const utils::Vector<float>& weights = {}) {
    if (predictions.rows() != y.rows() || predictions.cols() != y.cols()) {
        throw std::runtime_error("target_errors: targets and predictions differ in shape");
    }
    const bool weighted = weights.size() > 0;
    if (weighted && weights.size() != y.rows()) throw std::runtime_error("target_errors: one weight per row is needed");
    const auto weight = [&](std::size_t r) { return weighted ? static_cast<double>(weights[r]) : 1.0; };
    std::vector<Target_Sums> sums(y.cols());
    for (std::size_t c = 0; c < y.cols(); ++c) {
        Target_Sums& column = sums[c];
        for (std::size_t r = 0; r < y.rows(); ++r) column.weight += weight(r);
        double mean = 0.0;
        for (std::size_t r = 0; r < y.rows(); ++r) mean += weight(r) * static_cast<double>(y(r, c));
        mean /= column.weight;
        for (std::size_t r = 0; r < y.rows(); ++r) {
            const double error = static_cast<double>(y(r, c)) - static_cast<double>(predictions(r, c));
            const double deviation = static_cast<double>(y(r, c)) - mean;
            column.squared_errors += weight(r) * (error * error);
            column.absolute_errors += weight(r) * std::fabs(error);
            column.spread += weight(r) * (deviation * deviation);
        }
    }
    return sums;
}

// The errors of every target column.
inline std::vector<Target_Errors> target_errors(const utils::Matrix<float>& predictions, const utils::Matrix<float>& y) {
    std::vector<Target_Errors> errors;
    for (const Target_Sums& column : target_sums(predictions, y)) errors.push_back(column.errors());
    return errors;
}

// The mean of the columns' r2, as scikit-learn's score gives it for several targets.
inline double mean_r2(const std::vector<Target_Errors>& errors) {
    double sum = 0.0;
    for (const Target_Errors& e : errors) sum += e.r2;
    return errors.empty() ? 0.0 : sum / static_cast<double>(errors.size());
}

// What one scoring pass of a regressor measured, in the units the loss reads.
struct Regression_Score {
    float loss;  // mean squared error
    float r2;    // the mean over the targets of the coefficient of determination
};

using Regression_Report = Epoch_Report_Of<Regression_Score>;
using Regression_Callbacks = Fit_Callbacks_Of<Regression_Score>;

// Linear output, the squared error, r2 as the metric, and a held-out part of all rows alike.
struct Regression_Head {
    static constexpr const char* name = "Regressor";
    using Target = float;
    using Fit_Target = float;
    using Score = Regression_Score;

    bool standardize_targets = true;
    Standardization target_scaling;  // of the training targets; disabled: they are learnt as they are
    std::size_t n_targets = 0;
    neural_networks::Loss_MeanSquaredError<float> loss;
    utils::Matrix<float> predictions;  // of the last forward pass, for backward
    std::vector<Target_Sums> sums;     // of the last forward pass

    std::size_t outputs() const { return n_targets; }

    void check(const utils::Matrix<float>& X, const utils::Matrix<float>& y) const {
        if (y.rows() != X.rows() || y.cols() == 0) {
            throw std::runtime_error("Regressor: the targets must be one row of at least one value per row");
        }
        for (const float target : y.data) {
            if (!std::isfinite(target)) throw std::runtime_error("Regressor: a target is not a finite number");
        }
    }

    template <typename Engine>
    Split split(const utils::Matrix<float>& y, double fraction, Engine& engine) const {
        return random_split(y.rows(), fraction, engine);
    }

    // Rows weigh their sample weights alone.
    utils::Vector<float> weighted(const utils::Matrix<float>&, const utils::Vector<float>& sample_weights,
                                  const utils::Matrix<float>&) const {
        return sample_weights;
    }

    // Records the targets' scaling (when asked for, weighted as the rows are) and applies it.
    utils::Matrix<float> fit_targets(const utils::Matrix<float>& y, const utils::Vector<float>& weights) {
        n_targets = y.cols();
        target_scaling = standardize_targets ? Standardization::of(y, weights) : Standardization{};
        return targets_of(y);
    }

    // Feature_Overflow for a target that would not be finite once scaled, by its row and column.
    utils::Matrix<float> targets_of(utils::Matrix<float> y) const {
        target_scaling.apply(y);
        return y;
    }

    // Keeps the predictions for backward, and their sums for an epoch's Tally.
    Score forward(const utils::Matrix<float>& scores, const utils::Matrix<float>& y, const utils::Vector<float>& weights = {}) {
        predictions = scores;
        const float mean_loss = loss.calculate(predictions, y, weights);
        sums = target_sums(predictions, y, weights);
        return {mean_loss, static_cast<float>(mean_r2_of(sums))};
    }

    const utils::Matrix<float>& backward(const utils::Matrix<float>& y, const utils::Vector<float>& weights = {}) {
        loss.backward(predictions, y, weights);
        return loss.dinputs;
    }

    // The epoch's loss is the weighted mean of the batches' losses (each batch weighs its rows'
    // weights, or its rows), summed in double; its r2 is that of all the epoch's predictions,
    // each made before its batch's step, against the spread of all the training targets.
    struct Tally {
        double loss_sum = 0.0;
        std::vector<Target_Sums> sums;

        Tally(const Regression_Head&, const utils::Matrix<float>& y, const utils::Vector<float>& weights)
            : sums(target_sums(y, y, weights)) {}

        void add(const Regression_Head& head, const Score& batch, double batch_weight) {
            loss_sum += static_cast<double>(batch.loss) * batch_weight;
            for (std::size_t c = 0; c < sums.size(); ++c) sums[c].squared_errors += head.sums[c].squared_errors;
        }

        Score total() const {
            return {static_cast<float>(loss_sum / sums.front().weight), static_cast<float>(mean_r2_of(sums))};
        }
    };

    // The scores themselves: the output is linear.
    auto output_stage() const {
        return [](const utils::Matrix<float>& scores) -> const utils::Matrix<float>& { return scores; };
    }

    Score held_out(const utils::Matrix<float>& outputs, const utils::Matrix<float>& y,
                   const utils::Vector<float>& weights = {}) const {
        neural_networks::Loss_MeanSquaredError<float> mean_squared_error;
        const float mean_loss = mean_squared_error.calculate(outputs, y, weights);
        return {mean_loss, static_cast<float>(mean_r2_of(target_sums(outputs, y, weights)))};
    }

    static float metric_of(const Score& score) { return score.r2; }

    static double mean_r2_of(const std::vector<Target_Sums>& sums) {
        std::vector<Target_Errors> errors;
        for (const Target_Sums& column : sums) errors.push_back(column.errors());
        return mean_r2(errors);
    }
};

class Regressor : public Trainer<Regression_Head> {
public:
    explicit Regressor(Training_Settings settings_ = {}, bool standardize_targets = true)
        : Trainer(std::move(settings_), regression_head(standardize_targets)) {}

    std::size_t n_targets() const { return network.n_outputs; }

    // Trains a fresh network on X and the targets y, one column per target, each row weighted
    // by its sample weight when there are any. The held-out rows are a share of X
    // (settings.validation_fraction) or the given table.
    template <typename Engine>
    void fit(utils::Matrix<float> X, const utils::Matrix<float>& y, Engine& engine, const Regression_Callbacks& callbacks = {},
             const Validation_Table<float>* validation = nullptr, const utils::Vector<float>& sample_weights = {}) {
        head.n_targets = y.cols();  // the output width, which the trainer checks before it allocates
        train(std::move(X), y, engine, callbacks, validation, 0, sample_weights);
    }

    // Goes on from the recorded fit for `more_epochs` more epochs on X and targets y of the
    // model's columns, scaled as the first fit scaled its own; `engine` is seeded as the first
    // fit's was (the rows weighted as the fit's were, when it had sample weights). The same bits as
    // one fit of all the epochs on the same rows.
    template <typename Engine>
    void resume(utils::Matrix<float> X, const utils::Matrix<float>& y, unsigned long more_epochs, Engine& engine,
                const Regression_Callbacks& callbacks = {}, const Validation_Table<float>* validation = nullptr,
                const utils::Vector<float>& sample_weights = {}) {
        if (y.cols() != head.n_targets) throw std::runtime_error("Regressor: the targets are not the model's columns");
        resume_training(std::move(X), y, more_epochs, engine, callbacks, validation, sample_weights);
    }

    // (rows, n_targets): the network's outputs for the rows, in the targets' own units;
    // after_chunk, when set, is called after each chunk of rows.
    utils::Matrix<float> predict(const utils::Matrix<float>& X, const std::function<void()>& after_chunk = {}) const {
        utils::Matrix<float> predictions = predict_outputs(X, after_chunk);
        head.target_scaling.restore(predictions);
        return predictions;
    }

    // The mean over the targets of r2 on these rows.
    double score(const utils::Matrix<float>& X, const utils::Matrix<float>& y) const {
        return mean_r2(target_errors(predict(X), y));
    }

private:
    static Regression_Head regression_head(bool standardize_targets) {
        Regression_Head head;
        head.standardize_targets = standardize_targets;
        return head;
    }
};

}  // namespace model
