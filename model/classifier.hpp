// model::Classifier: a classifier for tables of numbers, the trainer's classification head on
// the library's network,
//
//   input -> (Dense_Layer, Activation_ReLU) x hidden -> Dense_Layer -> softmax with cross-entropy
//
// Classes are indices 0 .. n_classes - 1 (a (rows, 1) label matrix); naming them is the
// caller's business. A held-out part is stratified: each class gives its share.
//
// Shapes: X (rows, n_features) of float, y (rows, 1) of long, probabilities (rows, n_classes).
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "containers/matrix.hpp"      // utils::Matrix, utils::Vector
#include "model/sampling.hpp"         // stratified_split
#include "model/trainer.hpp"          // Trainer, Training_Settings, the reports and callbacks
#include "network/activations.hpp"    // Activation_Softmax
#include "network/losses.hpp"         // Activation_Softmax_Loss_CategoricalCrossentropy
#include "numerics/reductions.hpp"    // matargmax_row, vecmean_equal

namespace model {

// What one scoring pass of a classifier measured.
struct Score {
    float loss;      // mean data loss
    float accuracy;  // fraction of samples whose most probable class is the true one
};

using Classifier_Settings = Training_Settings;
using Epoch_Report = Epoch_Report_Of<Score>;
using Fit_Callbacks = Fit_Callbacks_Of<Score>;

// Softmax output and categorical cross-entropy over class indices, accuracy as the metric, and a
// stratified held-out part.
struct Classification_Head {
    static constexpr const char* name = "Classifier";
    using Target = long;
    using Fit_Target = long;
    using Score = model::Score;

    std::size_t n_classes = 0;
    neural_networks::Activation_Softmax_Loss_CategoricalCrossentropy<float, long> loss_activation;

    std::size_t outputs() const { return n_classes; }

    void check(const utils::Matrix<float>& X, const utils::Matrix<long>& y) const {
        if (y.rows() != X.rows() || y.cols() != 1) {
            throw std::runtime_error("Classifier: the labels must be one class index per row");
        }
        for (const long label : y.data) {
            if (label < 0 || static_cast<std::size_t>(label) >= n_classes) {
                throw std::runtime_error("Classifier: class index out of range");
            }
        }
        if (n_classes < 2) throw std::runtime_error("Classifier: at least two classes are needed");
    }

    template <typename Engine>
    Split split(const utils::Matrix<long>& y, double fraction, Engine& engine) const {
        return stratified_split(y, n_classes, fraction, engine);
    }

    const utils::Matrix<long>& fit_targets(const utils::Matrix<long>& y) const { return y; }
    const utils::Matrix<long>& targets_of(const utils::Matrix<long>& y) const { return y; }

    // Leaves the class probabilities in loss_activation.output for backward.
    Score forward(const utils::Matrix<float>& scores, const utils::Matrix<long>& y) {
        const float loss = loss_activation.forward(scores, y);
        return {loss, accuracy_of(loss_activation.output, y)};
    }

    const utils::Matrix<float>& backward(const utils::Matrix<long>& y) {
        loss_activation.backward(loss_activation.output, y);
        return loss_activation.dinputs;
    }

    // The epoch's loss is the row-weighted mean of the batches' losses, summed in double; its
    // accuracy counts every row once.
    struct Tally {
        double loss_sum = 0.0;
        long correct = 0;
        Tally(const Classification_Head&, const utils::Matrix<long>&) {}
        void add(const Classification_Head&, const Score& batch, std::size_t rows) {
            const auto weight = static_cast<double>(rows);
            loss_sum += static_cast<double>(batch.loss) * weight;
            correct += std::lround(static_cast<double>(batch.accuracy) * weight);  // accuracy is k / rows exactly
        }
        Score total(std::size_t rows) const {
            const auto n = static_cast<double>(rows);
            return {static_cast<float>(loss_sum / n), static_cast<float>(static_cast<double>(correct) / n)};
        }
    };

    // The softmax of each chunk's scores.
    auto output_stage() const {
        return [softmax = neural_networks::Activation_Softmax<float>()](const utils::Matrix<float>& scores) mutable
                   -> const utils::Matrix<float>& {
            softmax.forward(scores);
            return softmax.output;
        };
    }

    Score held_out(const utils::Matrix<float>& probabilities, const utils::Matrix<long>& y) const {
        neural_networks::Loss_CategoricalCrossentrophy<float, long> loss;
        const float mean_loss = loss.calculate(probabilities, y);
        return {mean_loss, accuracy_of(probabilities, y)};
    }

    static float metric_of(const Score& score) { return score.accuracy; }

    static utils::Vector<long> true_classes_of(const utils::Matrix<long>& y) {
        if (neural_networks::is_sparse(y)) return y.get_col(0);
        return numerics::matargmax_row<long>(y);
    }

    static float accuracy_of(const utils::Matrix<float>& probabilities, const utils::Matrix<long>& y) {
        return numerics::vecmean_equal<float>(numerics::matargmax_row<long>(probabilities), true_classes_of(y));
    }
};

class Classifier : public Trainer<Classification_Head> {
public:
    using Trainer::Trainer;

    std::size_t n_classes() const { return network.n_outputs; }

    // Fresh layers for `features` inputs and `classes` outputs, for a caller that runs its own steps.
    template <typename Engine>
    void initialize(std::size_t features, std::size_t classes, Engine& engine) {
        head.n_classes = classes;
        Trainer::initialize(features, engine);
    }

    // Trains a fresh network on X and the class indices y, of `classes` classes.
    // The held-out rows are a share of X (settings.validation_fraction) or the given table.
    template <typename Engine>
    void fit(utils::Matrix<float> X, const utils::Matrix<long>& y, std::size_t classes, Engine& engine,
             const Fit_Callbacks& callbacks = {}, const Validation_Table<long>* validation = nullptr) {
        head.n_classes = classes;
        train(std::move(X), y, engine, callbacks, validation);
    }

    // Goes on from the recorded fit for `more_epochs` more epochs on X and the class indices y
    // of the model's classes; `engine` is seeded as the first fit's was. The same bits as one
    // fit of all the epochs on the same rows.
    template <typename Engine>
    void resume(utils::Matrix<float> X, const utils::Matrix<long>& y, unsigned long more_epochs, Engine& engine,
                const Fit_Callbacks& callbacks = {}, const Validation_Table<long>* validation = nullptr) {
        resume_training(std::move(X), y, more_epochs, engine, callbacks, validation);
    }

    // The class probabilities the last forward_score left, for the backward pass.
    const utils::Matrix<float>& probabilities() const { return head.loss_activation.output; }

    // (rows, n_classes): the softmax of the network's scores for the standardised rows.
    utils::Matrix<float> predict_proba(const utils::Matrix<float>& X) const { return predict_outputs(X); }

    // The most probable class of each row (of equal probabilities, the lowest class).
    utils::Vector<long> predict(const utils::Matrix<float>& X) const {
        return numerics::matargmax_row<long>(predict_proba(X));
    }

    // The fraction of rows whose predicted class is theirs.
    float score(const utils::Matrix<float>& X, const utils::Matrix<long>& y) const {
        return numerics::vecmean_equal<float>(predict(X), Classification_Head::true_classes_of(y));
    }
};

}  // namespace model
