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
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "containers/matrix.hpp"      // utils::Matrix, utils::Vector
#include "model/sampling.hpp"         // stratified_split
#include "model/trainer.hpp"          // Trainer, Training_Settings, the reports and callbacks
#include "network/activations.hpp"    // Activation_Softmax
#include "network/losses.hpp"         // Activation_Softmax_Loss_CategoricalCrossentropy
#include "numerics/reductions.hpp"    // matargmax_row, vecmean_equal(_weighted), weight_total

namespace model {

// What one scoring pass of a classifier measured.
struct Score {
    float loss;      // mean data loss
    float accuracy;  // fraction of samples whose most probable class is the true one
};

using Classifier_Settings = Training_Settings;
using Epoch_Report = Epoch_Report_Of<Score>;
using Fit_Callbacks = Fit_Callbacks_Of<Score>;

// How a classifier weighs its classes in the loss: alike (the default), "balanced" (each row of
// class c by rows / (classes * rows of class c), counted over the rows handed to fit, so that
// every class weighs the same in all), or by a weight given for each class. A row's weight is
// its sample weight (1 without) times its class's.
struct Class_Weights {
    bool balanced = false;
    std::vector<float> given;  // one per class index, when not balanced; empty: every class weighs 1

    bool any() const { return balanced || !given.empty(); }

    // One weight per class index of these labels: the given ones, or the balanced ones, each
    // computed in double and rounded once; a class of no rows gets 0 (it weighs nothing anyway).
    std::vector<float> of(const utils::Matrix<long>& y, std::size_t classes) const {
        if (!balanced) return given;
        std::vector<double> rows_of_class(classes, 0.0);
        for (const long label : y.data) rows_of_class[static_cast<std::size_t>(label)] += 1.0;
        std::vector<float> weights;
        for (const double rows : rows_of_class) {
            const double weight = rows > 0.0 ? static_cast<double>(y.rows()) / (static_cast<double>(classes) * rows) : 0.0;
            weights.push_back(static_cast<float>(weight));
        }
        return weights;
    }
};

// Softmax output and categorical cross-entropy over class indices, accuracy as the metric, and a
// stratified held-out part.
struct Classification_Head {
    static constexpr const char* name = "Classifier";
    using Target = long;
    using Fit_Target = long;
    using Score = model::Score;

    std::size_t n_classes = 0;
    Class_Weights class_weights;
    neural_networks::Activation_Softmax_Loss_CategoricalCrossentropy<float, long> loss_activation;
    double correct_weight = 0.0;  // of the last forward pass's rows that it classified right, for a Tally
    utils::Vector<long> predicted, truth;  // the last forward pass's classes, kept from step to step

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
        if (!class_weights.balanced && !class_weights.given.empty()) {
            if (class_weights.given.size() != n_classes) {
                throw std::runtime_error("Classifier: one class weight per class is needed");
            }
            for (const float weight : class_weights.given) {
                if (!std::isfinite(weight) || weight < 0.0f) {
                    throw std::runtime_error("Classifier: a class weight is not a finite number of at least 0");
                }
            }
        }
    }

    // The sample weights times the class weights of each row's class, when there are class
    // weights (balanced ones counted over the training labels `counted`, which a validation
    // table's rows weigh by too); the sample weights alone otherwise.
    utils::Vector<float> weighted(const utils::Matrix<long>& y, const utils::Vector<float>& sample_weights,
                                  const utils::Matrix<long>& counted) const {
        if (!class_weights.any()) return sample_weights;
        const std::vector<float> of_class = class_weights.of(counted, n_classes);
        utils::Vector<float> weights(y.rows(), 1.0f);
        for (std::size_t r = 0; r < y.rows(); ++r) {
            const float sample = sample_weights.size() > 0 ? sample_weights[r] : 1.0f;
            weights[r] = sample * of_class[static_cast<std::size_t>(y(r, 0))];
        }
        if (!(numerics::weight_total(weights) > 0.0)) throw std::runtime_error("Classifier: the rows' weights, with their classes', are all zero");
        return weights;
    }

    template <typename Engine>
    Split split(const utils::Matrix<long>& y, double fraction, Engine& engine) const {
        return stratified_split(y, n_classes, fraction, engine);
    }

    const utils::Matrix<long>& fit_targets(const utils::Matrix<long>& y, const utils::Vector<float>&) const { return y; }
    const utils::Matrix<long>& targets_of(const utils::Matrix<long>& y) const { return y; }

    // Leaves the class probabilities in loss_activation.output for backward.
    Score forward(const utils::Matrix<float>& scores, const utils::Matrix<long>& y, const utils::Vector<float>& weights = {}) {
        if (neural_networks::is_sparse(y)) return forward_of_classes(scores, y, weights);
        const float loss = loss_activation.forward(scores, y, weights);
        numerics::inplace_matargmax_row(loss_activation.output, predicted);
        true_classes_into(y, truth);
        correct_weight = 0.0;
        for (std::size_t r = 0; r < predicted.size(); ++r) {
            if (predicted[r] == truth[r]) correct_weight += weights.size() > 0 ? static_cast<double>(weights[r]) : 1.0;
        }
        return {loss, accuracy_of_classes(predicted, truth, weights)};
    }

    // The gradient of the last forward pass's loss with respect to the scores, in
    // loss_activation.dinputs: (probabilities - targets) / samples, or weighted, as
    // Activation_Softmax_Loss_CategoricalCrossentropy::backward gives it. For class indices
    // it is taken here in one pass over the probabilities, each element's operations those of
    // the stage's, in its order: the probability, minus 1 in the row's class, times the row's
    // weight, over the samples (or the weights' sum).
    const utils::Matrix<float>& backward(const utils::Matrix<long>& y, const utils::Vector<float>& weights = {}) {
        const utils::Matrix<float>& probabilities = loss_activation.output;
        if (!neural_networks::is_sparse(y)) {
            loss_activation.backward(probabilities, y, weights);
            return loss_activation.dinputs;
        }
        const char* stage = "Activation_Softmax_Loss_CategoricalCrossentropy::backward";
        const std::size_t rows = probabilities.rows(), classes = probabilities.cols();
        neural_networks::detail::check_sparse_targets(y, rows, classes, stage);
        const bool weighted = weights.size() > 0;
        if (weighted) neural_networks::detail::check_weights(weights, rows, stage);
        const float divisor = weighted ? numerics::weight_sum(weights) : static_cast<float>(rows);
        utils::Matrix<float>& gradient = loss_activation.dinputs;
        gradient.resize(rows, classes, 0.0f);
        for (std::size_t i = 0; i < rows; ++i) {
            const float* p = probabilities.data.data() + i * classes;
            float* g = gradient.data.data() + i * classes;
            const auto label = static_cast<std::size_t>(y(i, 0));
            for (std::size_t c = 0; c < classes; ++c) {
                float element = c == label ? p[c] - 1.0f : p[c];
                if (weighted) element = element * weights[i];
                g[c] = element / divisor;
            }
        }
        return gradient;
    }

    // The epoch's loss is the weighted mean of the batches' losses (each batch weighs its rows'
    // weights, or its rows), summed in double; its accuracy counts every row once, by its weight.
    struct Tally {
        double loss_sum = 0.0;
        double correct = 0.0;
        double weight = 0.0;  // of all the epoch's rows
        Tally(const Classification_Head&, const utils::Matrix<long>& y, const utils::Vector<float>& weights)
            : weight(weights.size() > 0 ? numerics::weight_total(weights) : static_cast<double>(y.rows())) {}
        void add(const Classification_Head& head, const Score& batch, double batch_weight) {
            loss_sum += static_cast<double>(batch.loss) * batch_weight;
            correct += head.correct_weight;
        }
        Score total() const {
            return {static_cast<float>(loss_sum / weight), static_cast<float>(correct / weight)};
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

    Score held_out(const utils::Matrix<float>& probabilities, const utils::Matrix<long>& y,
                   const utils::Vector<float>& weights = {}) const {
        neural_networks::Loss_CategoricalCrossentrophy<float, long> loss;
        const float mean_loss = loss.calculate(probabilities, y, weights);
        return {mean_loss, accuracy_of(probabilities, y, weights)};
    }

    static float metric_of(const Score& score) { return score.accuracy; }

    // forward for class indices, in one pass over the rows: each row's softmax (its maximum, the
    // exponentials of the shifted scores, their sum, the quotients), its clipped probability's
    // -log, its most probable class; each element takes the operations of
    // Activation_Softmax_Loss_CategoricalCrossentropy::forward and of inplace_matargmax_row in
    // their order, and the losses are summed in row order as the mean sums them. So the pass
    // leaves the stages' bits (the probabilities in loss_activation.output, the losses in its
    // loss's sample_losses and data_loss) without their copies and temporaries.
    Score forward_of_classes(const utils::Matrix<float>& scores, const utils::Matrix<long>& y, const utils::Vector<float>& weights) {
        using Cross_Entropy = neural_networks::Loss_CategoricalCrossentrophy<float, long>;
        const std::size_t rows = scores.rows(), classes = scores.cols();
        neural_networks::detail::check_sparse_targets(y, rows, classes, "Loss_CategoricalCrossentrophy::forward");
        const bool weighted = weights.size() > 0;
        if (weighted && weights.size() != rows) throw std::runtime_error("vecmean_weighted: dimension mismatch");
        utils::Matrix<float>& probabilities = loss_activation.output;
        probabilities.resize(rows, classes, 0.0f);
        utils::Vector<float>& losses = loss_activation.loss.sample_losses;
        losses.resize(rows, 0.0f);
        predicted.resize(rows, 0);
        truth.resize(rows, 0);
        float loss_sum = 0.0f;
        long equal = 0;
        correct_weight = 0.0;
        for (std::size_t i = 0; i < rows; ++i) {
            const float* x = scores.data.data() + i * classes;
            float* p = probabilities.data.data() + i * classes;
            float top = x[0];
            for (std::size_t c = 1; c < classes; ++c) top = numerics::max(x[c], top);
            for (std::size_t c = 0; c < classes; ++c) p[c] = numerics::exp(x[c] - top);
            float sum = 0.0f;
            for (std::size_t c = 0; c < classes; ++c) sum = sum + p[c];
            // The quotients and the most probable class in one scalar pass: a vector load of
            // exponentials just stored one by one would wait for every store to reach the cache.
            std::size_t best = 0;
            float most = p[0] = p[0] / sum;
            for (std::size_t c = 1; c < classes; ++c) {
                const float quotient = p[c] / sum;
                p[c] = quotient;
                if (quotient > most) {
                    best = c;
                    most = quotient;
                }
            }
            const long label = y(i, 0);
            float confidence = p[static_cast<std::size_t>(label)];
            if (confidence > Cross_Entropy::clip_high) {
                confidence = Cross_Entropy::clip_high;
            } else if (Cross_Entropy::clip_low > confidence) {
                confidence = Cross_Entropy::clip_low;
            }
            losses[i] = confidence;  // its -log is taken below
            predicted[i] = static_cast<long>(best);
            truth[i] = label;
            if (predicted[i] == label) {
                ++equal;
                correct_weight += weighted ? static_cast<double>(weights[i]) : 1.0;
            }
        }
        // The logarithms in a pass of their own: each waits for its row's whole chain (maximum,
        // exponentials, sum, quotient), and here the rows' logarithms overlap.
        for (std::size_t i = 0; i < rows; ++i) {
            const float loss = -std::log(losses[i]);
            losses[i] = loss;
            loss_sum = loss_sum + (weighted ? weights[i] * loss : loss);
        }
        const float total = weighted ? numerics::weight_sum(weights) : static_cast<float>(rows);
        loss_activation.loss.data_loss = loss_sum / total;
        const float accuracy = weighted ? static_cast<float>(correct_weight) / total
                                        : static_cast<float>(equal) / static_cast<float>(rows);
        return {loss_activation.loss.data_loss, accuracy};
    }

    static void true_classes_into(const utils::Matrix<long>& y, utils::Vector<long>& truth) {
        if (neural_networks::is_sparse(y)) {
            truth.resize(y.rows(), 0);
            for (std::size_t r = 0; r < y.rows(); ++r) truth[r] = y(r, 0);
        } else {
            numerics::inplace_matargmax_row(y, truth);
        }
    }

    static utils::Vector<long> true_classes_of(const utils::Matrix<long>& y) {
        utils::Vector<long> truth;
        true_classes_into(y, truth);
        return truth;
    }

    // The (weighted) fraction of rows whose most probable class is theirs.
    static float accuracy_of(const utils::Matrix<float>& probabilities, const utils::Matrix<long>& y,
                             const utils::Vector<float>& weights = {}) {
        return accuracy_of_classes(numerics::matargmax_row<long>(probabilities), true_classes_of(y), weights);
    }

    static float accuracy_of_classes(const utils::Vector<long>& predicted, const utils::Vector<long>& truth,
                                     const utils::Vector<float>& weights) {
        if (weights.size() == 0) return numerics::vecmean_equal<float>(predicted, truth);
        return numerics::vecmean_equal_weighted(predicted, truth, weights);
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

    // Trains a fresh network on X and the class indices y, of `classes` classes, each row
    // weighted by its sample weight when there are any (and by its class's weight, when the
    // head has class weights). The held-out rows are a share of X (settings.validation_fraction)
    // or the given table.
    template <typename Engine>
    void fit(utils::Matrix<float> X, const utils::Matrix<long>& y, std::size_t classes, Engine& engine,
             const Fit_Callbacks& callbacks = {}, const Validation_Table<long>* validation = nullptr,
             const utils::Vector<float>& sample_weights = {}) {
        head.n_classes = classes;
        train(std::move(X), y, engine, callbacks, validation, 0, sample_weights);
    }

    // Goes on from the recorded fit for `more_epochs` more epochs on X and the class indices y
    // of the model's classes (weighted as the fit's rows were, when it had sample weights);
    // `engine` is seeded as the first fit's was. The same bits as one fit of all the epochs on
    // the same rows.
    template <typename Engine>
    void resume(utils::Matrix<float> X, const utils::Matrix<long>& y, unsigned long more_epochs, Engine& engine,
                const Fit_Callbacks& callbacks = {}, const Validation_Table<long>* validation = nullptr,
                const utils::Vector<float>& sample_weights = {}) {
        resume_training(std::move(X), y, more_epochs, engine, callbacks, validation, sample_weights);
    }

    // The class probabilities the last forward_score left, for the backward pass.
    const utils::Matrix<float>& probabilities() const { return head.loss_activation.output; }

    // (rows, n_classes): the softmax of the network's scores for the standardised rows;
    // after_chunk, when set, is called after each chunk of rows.
    utils::Matrix<float> predict_proba(const utils::Matrix<float>& X, const std::function<void()>& after_chunk = {}) const {
        return predict_outputs(X, after_chunk);
    }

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
