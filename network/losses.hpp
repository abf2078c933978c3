// The loss side of the network:
//   Loss<T, L>                        abstract: mean data loss and a layer's regularisation term
//   Loss_CategoricalCrossentrophy     categorical cross-entropy and its gradient
//   Activation_Softmax_Loss_CategoricalCrossentropy
//                                     the output stage: softmax, then cross-entropy, with the
//                                     gradient of the two taken together in one step
//   Loss_MeanSquaredError             the squared error of continuous targets and its gradient
//
// Cross-entropy's targets are a Matrix<L> with one row per sample. Exactly one column means
// class indices (sparse form); any other column count means one-hot rows. The column count
// alone decides. The squared error's targets have the predictions' shape, one value per output.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "containers/matrix.hpp"    // utils::Matrix, utils::Vector, matcast, eye
#include "network/activations.hpp"  // Activation_Softmax
#include "numerics/broadcast.hpp"   // inplace_matscalar, matdiv, inplace_matdiv
#include "numerics/maps.hpp"        // matclip, matabs
#include "numerics/matmul.hpp"      // matdot_row
#include "numerics/reductions.hpp"  // vecmean, matsum_coeff

namespace neural_networks {

template <typename L>
bool is_sparse(const utils::Matrix<L>& y_true) {
    return y_true.cols() == 1;
}

namespace detail {

// Sparse targets are read at (i, 0) for every one of samples rows, and name a column of a
// (samples, classes) matrix; both are checked before anything is read or written.
template <typename L>
void check_sparse_targets(const utils::Matrix<L>& y_true, std::size_t samples, std::size_t classes,
                          const char* operation) {  // a name, not a string built at every call
    if (y_true.rows() != samples) throw std::runtime_error(std::string(operation) + ": targets and predictions differ in rows");
    for (std::size_t i = 0; i < samples; ++i) {
        const L label = y_true(i, 0);
        if (label < L(0) || static_cast<std::size_t>(label) >= classes) {
            throw std::runtime_error(std::string(operation) + ": class index out of range");
        }
    }
}

// One weight per sample.
template <typename T>
void check_weights(const utils::Vector<T>& weights, std::size_t samples, const char* operation) {
    if (weights.size() != samples) throw std::runtime_error(std::string(operation) + ": weights and predictions differ in rows");
}

}  // namespace detail

template <typename T, typename L>
class Loss {
public:
    utils::Vector<T> sample_losses;
    T data_loss = T(0);
    T reg_loss = T(0);

    // One loss per sample.
    virtual utils::Vector<T> forward(const utils::Matrix<T>& y_pred, const utils::Matrix<L>& y_true) = 0;
    virtual void backward(const utils::Matrix<T>& dvalues, const utils::Matrix<L>& y_true) = 0;

    // The mean of the concrete loss's per-sample losses.
    T calculate(const utils::Matrix<T>& output, const utils::Matrix<L>& y_true) {
        sample_losses = forward(output, y_true);
        data_loss = numerics::vecmean(sample_losses);
        return data_loss;
    }

    // Their weighted mean, sum(w_i l_i) / sum(w_i), one weight per sample; no weights (an empty
    // vector): the mean.
    T calculate(const utils::Matrix<T>& output, const utils::Matrix<L>& y_true, const utils::Vector<T>& weights) {
        if (weights.size() == 0) return calculate(output, y_true);
        sample_losses = forward(output, y_true);
        data_loss = numerics::vecmean_weighted(sample_losses, weights);
        return data_loss;
    }

    // The L1 and L2 terms of a layer's weights and biases, in that order, each formed as
    // coefficient times sum and added in single precision. A zero coefficient skips its term
    // (a NaN one does not). The term stands alone: nothing adds it to a loss or a gradient.
    template <typename Layer>
    T regularization_loss(const Layer& layer) {
        reg_loss = T(0);
        if (layer.weight_regularizer_l1 != T(0)) {
            reg_loss = reg_loss + layer.weight_regularizer_l1 * numerics::matsum_coeff(numerics::matabs(layer.weights));
        }
        if (layer.weight_regularizer_l2 != T(0)) {
            T squares = T(0);  // summed as matsum_coeff sums: row by row, each square added once
            for (const T& w : layer.weights.data) squares = w * w + squares;
            reg_loss = reg_loss + layer.weight_regularizer_l2 * squares;
        }
        if (layer.bias_regularizer_l1 != T(0)) {
            reg_loss = reg_loss + layer.bias_regularizer_l1 * layer.biases.abs().sum();
        }
        if (layer.bias_regularizer_l2 != T(0)) {
            reg_loss = reg_loss + layer.bias_regularizer_l2 * layer.biases.multiply(layer.biases).sum();
        }
        return reg_loss;
    }

protected:
    // Loss objects are members or locals, never destroyed through a Loss reference.
    ~Loss() = default;
};

template <typename T, typename L>
class Loss_CategoricalCrossentrophy : public Loss<T, L> {
public:
    utils::Matrix<T> dinputs;

    // Clip bounds that keep the logarithm finite: 1e-7 and 1 - 1e-7 in single precision,
    // 0.99999988, two units in the last place below 1.
    static constexpr T clip_low = T(1e-7);
    static constexpr T clip_high = T(1.0 - 1e-7);

    // -log of the clipped probability each sample gives its true class.
    utils::Vector<T> forward(const utils::Matrix<T>& y_pred, const utils::Matrix<L>& y_true) override {
        if (is_sparse(y_true)) {
            detail::check_sparse_targets(y_true, y_pred.rows(), y_pred.cols(), "Loss_CategoricalCrossentrophy::forward");
        }
        const utils::Matrix<T> clipped = numerics::matclip(y_pred, clip_low, clip_high);
        utils::Vector<T> confidences;
        if (is_sparse(y_true)) {
            confidences.resize(y_true.rows(), T(0));
            for (std::size_t i = 0; i < y_true.rows(); ++i) {
                confidences[i] = clipped(i, static_cast<std::size_t>(y_true(i, 0)));
            }
        } else {
            confidences = numerics::matdot_row(clipped, utils::matcast<T>(y_true));
        }
        utils::Vector<T> losses(confidences.size(), T(0));
        for (std::size_t i = 0; i < confidences.size(); ++i) losses[i] = -std::log(confidences[i]);
        return losses;
    }

    // dinputs(i, j) = -y(i, j) / dvalues(i, j) / samples, with dvalues not clipped.
    void backward(const utils::Matrix<T>& dvalues, const utils::Matrix<L>& y_true) override {
        const std::size_t classes = dvalues.cols();
        utils::Matrix<L> targets;
        if (is_sparse(y_true)) {
            detail::check_sparse_targets(y_true, dvalues.rows(), classes, "Loss_CategoricalCrossentrophy::backward");
            targets = utils::eye(static_cast<L>(classes), y_true.get_col(0));
        } else {
            // The targets are negated in L: the most negative L has no negation (the product
            // would overflow), so such a target is refused before anything is computed.
            for (const L& target : y_true.data) {
                if (target == std::numeric_limits<L>::min()) {
                    throw std::runtime_error("Loss_CategoricalCrossentrophy::backward: target value out of range");
                }
            }
            targets = y_true;
        }
        numerics::inplace_matscalar(targets, L(-1));
        utils::Matrix<T> gradient = numerics::matdiv(utils::matcast<T>(targets), dvalues);
        numerics::inplace_matdiv(gradient, static_cast<T>(y_true.rows()));
        dinputs = std::move(gradient);
    }
};

template <typename T, typename L>
class Activation_Softmax_Loss_CategoricalCrossentropy {
public:
    Activation_Softmax<T> activation;
    Loss_CategoricalCrossentrophy<T, L> loss;
    utils::Matrix<T> output;   // the network's class probabilities
    utils::Matrix<T> dinputs;  // gradient with respect to the scores entering the softmax

    // Softmax of the scores, then the mean cross-entropy against the targets (weighted by
    // sample when weights are given).
    T forward(const utils::Matrix<T>& inputs, const utils::Matrix<L>& y_true, const utils::Vector<T>& weights = {}) {
        activation.forward(inputs);
        output = activation.output;
        return loss.calculate(output, y_true, weights);
    }

    // With dvalues the softmax output, (probabilities - targets) / samples: the gradient of the
    // mean cross-entropy with respect to the scores. With weights, the gradient of the weighted
    // mean: row i's (probabilities - targets) times w_i, then divided by sum(w) (times one and
    // over the count: the unweighted bits; a zero weight: a row of zeros). Reads only its
    // arguments.
    void backward(const utils::Matrix<T>& dvalues, const utils::Matrix<L>& y_true, const utils::Vector<T>& weights = {}) {
        const std::size_t samples = dvalues.rows();
        const bool sparse = is_sparse(y_true);
        if (sparse) {
            detail::check_sparse_targets(y_true, samples, dvalues.cols(),
                                         "Activation_Softmax_Loss_CategoricalCrossentropy::backward");
        } else if (y_true.rows() != samples || y_true.cols() != dvalues.cols()) {
            throw std::runtime_error("Activation_Softmax_Loss_CategoricalCrossentropy::backward: dimension mismatch");
        }
        dinputs = dvalues;  // into the storage kept from the last step
        for (std::size_t i = 0; i < samples; ++i) {
            if (sparse) {
                T& score = dinputs(i, static_cast<std::size_t>(y_true(i, 0)));
                score = score - T(1);
            } else {
                for (std::size_t j = 0; j < dinputs.cols(); ++j) {
                    dinputs(i, j) = dinputs(i, j) - static_cast<T>(y_true(i, j));
                }
            }
        }
        if (weights.size() == 0) {
            numerics::inplace_matdiv(dinputs, static_cast<T>(samples));
            return;
        }
        detail::check_weights(weights, samples, "Activation_Softmax_Loss_CategoricalCrossentropy::backward");
        for (std::size_t i = 0; i < samples; ++i) {
            for (std::size_t j = 0; j < dinputs.cols(); ++j) dinputs(i, j) = dinputs(i, j) * weights[i];
        }
        numerics::inplace_matdiv(dinputs, numerics::weight_sum(weights));
    }
};

// The loss of a sample is the mean over its outputs of (target - prediction)^2, its terms
// summed in ascending output order; the data loss is their mean over the samples.
template <typename T>
class Loss_MeanSquaredError : public Loss<T, T> {
public:
    utils::Matrix<T> dinputs;

    utils::Vector<T> forward(const utils::Matrix<T>& y_pred, const utils::Matrix<T>& y_true) override {
        check_shapes(y_pred, y_true, "Loss_MeanSquaredError::forward: targets and predictions differ in shape");
        const std::size_t outputs = y_pred.cols();
        utils::Vector<T> losses(y_pred.rows(), T(0));
        for (std::size_t i = 0; i < y_pred.rows(); ++i) {
            T sum = T(0);
            for (std::size_t j = 0; j < outputs; ++j) {
                const T error = y_true(i, j) - y_pred(i, j);
                sum = sum + error * error;
            }
            losses[i] = sum / static_cast<T>(outputs);
        }
        return losses;
    }

    // dinputs(i, j) = -2 * (y(i, j) - dvalues(i, j)) / outputs / samples: the gradient of the
    // mean loss with respect to the predictions.
    void backward(const utils::Matrix<T>& dvalues, const utils::Matrix<T>& y_true) override {
        backward(dvalues, y_true, utils::Vector<T>{});
    }

    // With weights, the gradient of the weighted mean: -2 * (y - dvalues) * w_i / outputs /
    // sum(w), which for weights of one is the unweighted bits. No weights: backward's.
    void backward(const utils::Matrix<T>& dvalues, const utils::Matrix<T>& y_true, const utils::Vector<T>& weights) {
        check_shapes(dvalues, y_true, "Loss_MeanSquaredError::backward: targets and predictions differ in shape");
        const bool weighted = weights.size() > 0;
        if (weighted) detail::check_weights(weights, dvalues.rows(), "Loss_MeanSquaredError::backward");
        const auto outputs = static_cast<T>(dvalues.cols());
        const T samples = weighted ? numerics::weight_sum(weights) : static_cast<T>(dvalues.rows());
        utils::Matrix<T> gradient(dvalues.rows(), dvalues.cols(), T(0));
        for (std::size_t i = 0; i < dvalues.rows(); ++i) {
            for (std::size_t j = 0; j < dvalues.cols(); ++j) {
                T error = T(-2) * (y_true(i, j) - dvalues(i, j));
                if (weighted) error = error * weights[i];
                gradient(i, j) = error / outputs / samples;
            }
        }
        dinputs = std::move(gradient);
    }

private:
    static void check_shapes(const utils::Matrix<T>& y_pred, const utils::Matrix<T>& y_true, const char* message) {
        if (y_true.rows() != y_pred.rows() || y_true.cols() != y_pred.cols()) throw std::runtime_error(message);
    }
};

}  // namespace neural_networks
