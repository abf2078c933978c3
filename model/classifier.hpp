// model::Classifier: a classifier for tables of numbers, made of the library's stages,
//
//   input -> (Dense_Layer, Activation_ReLU) x hidden -> Dense_Layer -> softmax with cross-entropy
//
// trained by Optimizer_Adam on the full training set at each step or on mini-batches drawn in a
// seeded order. Every draw (the initial weights, a validation part, the order of mini-batches)
// comes from the engine handed to fit, in that order; a full-batch fit without a validation part
// draws nothing but the weights. Classes are indices 0 .. n_classes - 1 (a (rows, 1) label
// matrix); naming them is the caller's business.
//
// Shapes: X (rows, n_features) of float, y (rows, 1) of long, probabilities (rows, n_classes).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "containers/matrix.hpp"      // utils::Matrix, utils::Vector
#include "model/sampling.hpp"         // shuffle, select_rows, stratified_split
#include "network/activations.hpp"    // Activation_ReLU, Activation_Softmax
#include "network/dense_layer.hpp"    // Dense_Layer
#include "network/losses.hpp"         // Activation_Softmax_Loss_CategoricalCrossentropy
#include "network/optimizer_adam.hpp" // Optimizer_Adam
#include "numerics/broadcast.hpp"     // inplace_matscalar
#include "numerics/reductions.hpp"    // matargmax_row, vecmean_equal

namespace model {

// What one scoring pass measured.
struct Score {
    float loss;      // mean data loss
    float accuracy;  // fraction of samples whose most probable class is the true one
};

// The defaults are those of the command line and the Python estimator, chosen on the shipped
// tables: 64 hidden neurons, 1000 full-batch epochs at Adam's rate 0.001, standardised features.
struct Classifier_Settings {
    std::vector<std::size_t> hidden{64};  // widths of the hidden layers, at least one
    unsigned long epochs = 1000;          // passes over the training rows
    float learning_rate = 0.001f;         // Adam's settings
    float decay = 0.0f;
    float epsilon = 1e-7f;
    float beta_1 = 0.9f;
    float beta_2 = 0.999f;
    std::size_t batch_size = 0;           // rows per step; 0, or at least the row count: the full batch
    double validation_fraction = 0.0;     // held out of each class before training; 0: none
    bool standardize = true;              // scale each feature to mean 0 and deviation 1 first
    bool scale_initial_weights = true;    // draws from [-1, 1) times sqrt(6 / (inputs + neurons));
                                          // false: the raw draws, as every layer makes them
};

// The checks fit makes of its settings, each with its message.
inline void check_settings(const Classifier_Settings& settings) {
    if (settings.hidden.empty()) throw std::runtime_error("Classifier: at least one hidden layer is needed");
    for (const std::size_t width : settings.hidden) {
        if (width == 0) throw std::runtime_error("Classifier: a hidden layer needs at least one neuron");
    }
    if (settings.epochs == 0) throw std::runtime_error("Classifier: epochs must be at least 1");
    const float rates[] = {settings.learning_rate, settings.decay, settings.epsilon};
    for (const float rate : rates) {
        if (!std::isfinite(rate) || rate < 0.0f) {
            throw std::runtime_error("Classifier: learning rate, decay and epsilon must be finite and not negative");
        }
    }
    if (!(settings.beta_1 >= 0.0f && settings.beta_1 < 1.0f && settings.beta_2 >= 0.0f && settings.beta_2 < 1.0f)) {
        throw std::runtime_error("Classifier: beta_1 and beta_2 must lie in [0, 1)");
    }
    if (!(settings.validation_fraction >= 0.0 && settings.validation_fraction < 1.0)) {
        throw std::runtime_error("Classifier: the validation fraction must lie in [0, 1)");
    }
}

// Feature standardisation: x' = (x - mean) / scale per column, in single precision. mean and
// scale are the column means and standard deviations (over n, not n - 1) of the training rows,
// summed in double in row order and then rounded; a column that does not vary gets scale 1.
struct Standardization {
    std::vector<float> mean;  // empty: the features are used as they are
    std::vector<float> scale;

    bool enabled() const { return !mean.empty(); }

    static Standardization of(const utils::Matrix<float>& X) {
        const std::size_t n = X.rows(), columns = X.cols();
        std::vector<double> sums(columns, 0.0), squares(columns, 0.0);
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t c = 0; c < columns; ++c) sums[c] += static_cast<double>(X(r, c));
        }
        for (std::size_t c = 0; c < columns; ++c) sums[c] /= static_cast<double>(n);
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t c = 0; c < columns; ++c) {
                const double deviation = static_cast<double>(X(r, c)) - sums[c];
                squares[c] += deviation * deviation;
            }
        }
        Standardization result;
        for (std::size_t c = 0; c < columns; ++c) {
            const double deviation = std::sqrt(squares[c] / static_cast<double>(n));
            const auto scale = static_cast<float>(deviation);
            result.mean.push_back(static_cast<float>(sums[c]));
            result.scale.push_back(scale > 0.0f && std::isfinite(scale) ? scale : 1.0f);
        }
        return result;
    }

    void apply(utils::Matrix<float>& X) const {
        if (!enabled()) return;
        for (std::size_t r = 0; r < X.rows(); ++r) {
            for (std::size_t c = 0; c < X.cols(); ++c) X(r, c) = (X(r, c) - mean[c]) / scale[c];
        }
    }
};

// What fit tells its caller after each epoch.
struct Epoch_Report {
    unsigned long epoch;               // from 0
    Score training;                    // full batch: the pass this epoch's step starts from; mini-batches:
                                       // loss and accuracy over the epoch's batches, each before its step
    std::optional<Score> validation;   // the held-out part, when there is one and this epoch is scored
    float learning_rate;               // the rate of the epoch's first step, as Adam holds it before it
};

struct Fit_Callbacks {
    // Full batch: called after the epoch's forward pass and before its step; mini-batches: after
    // the epoch's last step. It may predict, but must not run the training stages.
    std::function<void(const Epoch_Report&)> on_epoch;
    // Called after every optimizer step with the number of steps done.
    std::function<void(unsigned long)> on_step;
    // Called once the held-out part is split off and the training rows are standardised, before
    // the first epoch (a front end times the phases of a fit by it).
    std::function<void()> on_prepared;
    unsigned long validation_every = 1;  // score the held-out part every n-th epoch and at the last
};

// Rows scored at a time by predict: keeps the scratch of a large table small.
constexpr std::size_t prediction_chunk_rows = 4096;

// An engine for layers whose parameters are assigned after construction: a layer of no
// weights draws nothing, so it is never called.
struct No_Draws {
    using result_type = std::uint32_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xFFFFFFFFu; }
    result_type operator()() { throw std::logic_error("No_Draws: a layer drew from an engine of no draws"); }
};

// A dense layer holding the given parameters, made without a draw.
inline neural_networks::Dense_Layer<float> layer_with(const utils::Matrix<float>& weights,
                                                      const utils::Vector<float>& biases) {
    No_Draws no_draws;
    neural_networks::Dense_Layer<float> layer(0, 0, no_draws);
    layer.weights = weights;
    layer.biases = biases;
    return layer;
}

class Classifier {
public:
    Classifier_Settings settings;
    std::size_t n_features = 0;
    std::size_t n_classes = 0;
    Standardization standardization;
    std::vector<neural_networks::Dense_Layer<float>> layers;          // the hidden layers, then the output layer
    std::vector<neural_networks::Activation_ReLU<float>> activations;  // one after each hidden layer
    neural_networks::Activation_Softmax_Loss_CategoricalCrossentropy<float, long> loss_activation;
    neural_networks::Optimizer_Adam<float> optimizer;

    explicit Classifier(Classifier_Settings settings_ = {})
        : settings(std::move(settings_)), optimizer(adam_for(settings)) {}

    // n_features, the hidden widths, n_classes.
    std::vector<std::size_t> widths() const {
        std::vector<std::size_t> all{n_features};
        all.insert(all.end(), settings.hidden.begin(), settings.hidden.end());
        all.push_back(n_classes);
        return all;
    }

    // Fresh layers with weights drawn from the engine, layer by layer (scaled when the settings
    // say so), and a fresh optimizer.
    template <typename Engine>
    void initialize(std::size_t features, std::size_t classes, Engine& engine) {
        n_features = features;
        n_classes = classes;
        const std::vector<std::size_t> all = widths();
        layers.clear();
        activations.clear();
        for (std::size_t l = 0; l + 1 < all.size(); ++l) {
            layers.emplace_back(all[l], all[l + 1], engine);
            // Glorot's scale keeps the variance of the scores about that of the inputs, however
            // wide the layer: raw draws from [-1, 1) give a wide first layer enormous scores.
            if (settings.scale_initial_weights) {
                const auto scale = static_cast<float>(std::sqrt(6.0 / static_cast<double>(all[l] + all[l + 1])));
                numerics::inplace_matscalar(layers.back().weights, scale);
            }
        }
        activations.resize(settings.hidden.size());
        optimizer = adam_for(settings);
    }

    // Trains a fresh network on X and y. X is taken by value: a caller that no longer needs its
    // table moves it in, and the training rows are then standardised in place.
    template <typename Engine>
    void fit(utils::Matrix<float> X, const utils::Matrix<long>& y, std::size_t classes, Engine& engine,
             const Fit_Callbacks& callbacks = {}) {
        check_settings(settings);
        check_training_data(X, y, classes);

        utils::Matrix<float> X_validation;
        utils::Matrix<long> y_validation;
        utils::Matrix<long> y_training = y;
        if (settings.validation_fraction > 0.0) {
            const Split split = stratified_split(y, classes, settings.validation_fraction, engine);
            X_validation = select_rows(X, split.validation);
            y_validation = select_rows(y, split.validation);
            X = select_rows(X, split.training);
            y_training = select_rows(y, split.training);
        }
        // The held-out rows stay as they are: predict_proba standardises what it scores.
        standardization = settings.standardize ? Standardization::of(X) : Standardization{};
        standardization.apply(X);
        if (callbacks.on_prepared) callbacks.on_prepared();

        initialize(X.cols(), classes, engine);
        const bool full_batch = settings.batch_size == 0 || settings.batch_size >= X.rows();
        unsigned long steps = 0;
        for (unsigned long epoch = 0; epoch < settings.epochs; ++epoch) {
            Epoch_Report report{epoch, {0.0f, 0.0f}, std::nullopt, optimizer.current_learning_rate};
            const bool scores_validation = X_validation.rows() > 0 && callbacks.validation_every > 0 &&
                                           (epoch % callbacks.validation_every == 0 || epoch + 1 == settings.epochs);
            if (full_batch) {
                report.training = forward_score(X, y_training);
                if (scores_validation) report.validation = held_out_score(X_validation, y_validation);
                if (callbacks.on_epoch) callbacks.on_epoch(report);
                learn(y_training);
                if (callbacks.on_step) callbacks.on_step(++steps);
            } else {
                report.training = mini_batch_epoch(X, y_training, engine, steps, callbacks);
                if (scores_validation) report.validation = held_out_score(X_validation, y_validation);
                if (callbacks.on_epoch) callbacks.on_epoch(report);
            }
        }
    }

    // The training stages, for fit and for the training program.

    // The class scores of every sample: the forward pass up to the softmax.
    const utils::Matrix<float>& class_scores(const utils::Matrix<float>& X) {
        return forward_chain(layers, activations, X);
    }

    // Forward pass on a whole data set and its accuracy; leaves the class probabilities in
    // loss_activation.output for the backward pass.
    Score forward_score(const utils::Matrix<float>& X, const utils::Matrix<long>& y) {
        const float loss = loss_activation.forward(class_scores(X), y);
        const utils::Vector<long> predictions = numerics::matargmax_row<long>(loss_activation.output);
        return {loss, numerics::vecmean_equal<float>(predictions, true_classes_of(y))};
    }

    // Backward pass from the probabilities of the last forward_score, then one optimizer step.
    void learn(const utils::Matrix<long>& y) {
        loss_activation.backward(loss_activation.output, y);
        const utils::Matrix<float>* gradient = &loss_activation.dinputs;
        for (std::size_t l = layers.size(); l-- > 0;) {
            if (l + 1 < layers.size()) {
                activations[l].backward(*gradient);
                gradient = &activations[l].dinputs;
            }
            if (l == 0) {
                layers[l].backward_parameters(*gradient);  // no stage reads the gradient of the features
            } else {
                layers[l].backward(*gradient);
                gradient = &layers[l].dinputs;
            }
        }
        optimizer.pre_update_params();
        for (auto& layer : layers) optimizer.update_params(layer);
        optimizer.post_update_params();
    }

    // Prediction: reads the parameters only, so it may run at any time, also from on_epoch.

    // (rows, n_classes): the softmax of the network's scores for the standardised rows.
    utils::Matrix<float> predict_proba(const utils::Matrix<float>& X) const {
        return forward_in_chunks(X, layers.size(), n_classes);
    }

    // (rows, width of hidden layer `layer`): what that layer's ReLU gives the standardised rows,
    // the same bits as the training's forward pass of the same parameters.
    utils::Matrix<float> hidden_activations(const utils::Matrix<float>& X, std::size_t layer) const {
        if (!layers.empty() && layer >= activations.size()) {
            throw std::runtime_error("Classifier: no hidden layer of that index");
        }
        return forward_in_chunks(X, layer + 1, layers.empty() ? 0 : layers[layer].weights.cols());
    }

    // The most probable class of each row (of equal probabilities, the lowest class).
    utils::Vector<long> predict(const utils::Matrix<float>& X) const {
        return numerics::matargmax_row<long>(predict_proba(X));
    }

    // The fraction of rows whose predicted class is theirs.
    float score(const utils::Matrix<float>& X, const utils::Matrix<long>& y) const {
        return numerics::vecmean_equal<float>(predict(X), true_classes_of(y));
    }

private:
    static neural_networks::Optimizer_Adam<float> adam_for(const Classifier_Settings& s) {
        return {s.learning_rate, s.decay, s.epsilon, s.beta_1, s.beta_2};
    }

    static utils::Vector<long> true_classes_of(const utils::Matrix<long>& y) {
        if (neural_networks::is_sparse(y)) return y.get_col(0);
        return numerics::matargmax_row<long>(y);
    }

    static void check_training_data(const utils::Matrix<float>& X, const utils::Matrix<long>& y, std::size_t classes) {
        if (X.rows() == 0 || X.cols() == 0) throw std::runtime_error("Classifier: no training rows");
        if (y.rows() != X.rows() || y.cols() != 1) {
            throw std::runtime_error("Classifier: the labels must be one class index per row");
        }
        for (const long label : y.data) {
            if (label < 0 || static_cast<std::size_t>(label) >= classes) {
                throw std::runtime_error("Classifier: class index out of range");
            }
        }
        if (classes < 2) throw std::runtime_error("Classifier: at least two classes are needed");
    }

    // dense, ReLU, ..., dense: each stage is handed the previous one's output; the first
    // `dense_count` dense layers run (all by default), each hidden one with its ReLU.
    static const utils::Matrix<float>& forward_chain(std::vector<neural_networks::Dense_Layer<float>>& dense,
                                                     std::vector<neural_networks::Activation_ReLU<float>>& relu,
                                                     const utils::Matrix<float>& X,
                                                     std::size_t dense_count = SIZE_MAX) {
        const utils::Matrix<float>* input = &X;
        for (std::size_t l = 0; l < std::min(dense_count, dense.size()); ++l) {
            dense[l].forward(*input);
            input = &dense[l].output;
            if (l < relu.size()) {
                relu[l].forward(*input);
                input = &relu[l].output;
            }
        }
        return *input;
    }

    // The rows through the first `dense_count` dense layers (with the softmax after the output
    // layer), a chunk at a time on copies of the parameters: reads nothing the training writes.
    utils::Matrix<float> forward_in_chunks(const utils::Matrix<float>& X, std::size_t dense_count,
                                           std::size_t width) const {
        if (layers.empty()) throw std::runtime_error("Classifier: not trained");
        if (X.cols() != n_features) throw std::runtime_error("Classifier: the data has the wrong number of features");
        const bool to_probabilities = dense_count == layers.size();
        std::vector<neural_networks::Dense_Layer<float>> scratch_layers = parameters_only();
        std::vector<neural_networks::Activation_ReLU<float>> scratch_activations(activations.size());
        neural_networks::Activation_Softmax<float> softmax;
        utils::Matrix<float> result(X.rows(), width, 0.0f);
        for (std::size_t first = 0; first < X.rows(); first += prediction_chunk_rows) {
            const std::size_t count = std::min(prediction_chunk_rows, X.rows() - first);
            utils::Matrix<float> chunk(count, X.cols(), 0.0f);
            std::copy(X.data.begin() + static_cast<std::ptrdiff_t>(first * X.cols()),
                      X.data.begin() + static_cast<std::ptrdiff_t>((first + count) * X.cols()), chunk.data.begin());
            standardization.apply(chunk);
            const utils::Matrix<float>& out = forward_chain(scratch_layers, scratch_activations, chunk, dense_count);
            const utils::Matrix<float>* rows = &out;
            if (to_probabilities) {
                softmax.forward(out);
                rows = &softmax.output;
            }
            std::copy(rows->data.begin(), rows->data.end(),
                      result.data.begin() + static_cast<std::ptrdiff_t>(first * width));
        }
        return result;
    }

    // Copies of the layers' weights and biases alone, without what the training left in them.
    std::vector<neural_networks::Dense_Layer<float>> parameters_only() const {
        std::vector<neural_networks::Dense_Layer<float>> copies;
        for (const auto& layer : layers) copies.push_back(layer_with(layer.weights, layer.biases));
        return copies;
    }

    // One epoch of steps on mini-batches: the rows are shuffled, then taken batch_size at a time
    // (the last batch may be smaller). The epoch's loss is the row-weighted mean of the batches'
    // losses, summed in double; its accuracy counts every row once.
    template <typename Engine>
    Score mini_batch_epoch(const utils::Matrix<float>& X, const utils::Matrix<long>& y, Engine& engine,
                           unsigned long& steps, const Fit_Callbacks& callbacks) {
        std::vector<std::size_t> order = iota_indices(X.rows());
        shuffle(order, engine);
        double loss_sum = 0.0;
        long correct = 0;
        std::vector<std::size_t> batch_rows;
        for (std::size_t first = 0; first < order.size(); first += settings.batch_size) {
            const std::size_t last = std::min(first + settings.batch_size, order.size());
            batch_rows.assign(order.begin() + static_cast<std::ptrdiff_t>(first),
                              order.begin() + static_cast<std::ptrdiff_t>(last));
            const utils::Matrix<float> X_batch = select_rows(X, batch_rows);
            const utils::Matrix<long> y_batch = select_rows(y, batch_rows);
            const Score batch = forward_score(X_batch, y_batch);
            const auto rows = static_cast<double>(batch_rows.size());
            loss_sum += static_cast<double>(batch.loss) * rows;
            correct += std::lround(static_cast<double>(batch.accuracy) * rows);  // accuracy is k / rows exactly
            learn(y_batch);
            if (callbacks.on_step) callbacks.on_step(++steps);
        }
        const auto n = static_cast<double>(X.rows());
        return {static_cast<float>(loss_sum / n), static_cast<float>(static_cast<double>(correct) / n)};
    }

    // The held-out rows are kept as they were read: predict_proba standardises them.
    Score held_out_score(const utils::Matrix<float>& X, const utils::Matrix<long>& y) const {
        const utils::Matrix<float> probabilities = predict_proba(X);
        neural_networks::Loss_CategoricalCrossentrophy<float, long> loss;
        const float mean_loss = loss.calculate(probabilities, y);
        return {mean_loss, numerics::vecmean_equal<float>(numerics::matargmax_row<long>(probabilities), true_classes_of(y))};
    }
};

}  // namespace model
