// model::Network: the stages every model of this library trains,
//
//   input -> standardisation -> (Dense_Layer, Activation_ReLU) x hidden -> Dense_Layer -> scores
//
// with the backward pass from a gradient of the scores, one step of Optimizer_Adam, and
// prediction in chunks of rows. What becomes of the scores (a softmax, the identity) and which
// loss trains them is the business of the model's output head (model/trainer.hpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "containers/matrix.hpp"       // utils::Matrix, utils::Vector
#include "containers/size_limit.hpp"   // utils::within_element_limit, element_limit_error
#include "model/sampling.hpp"          // select_rows_into
#include "model/standardization.hpp"   // Standardization
#include "network/activations.hpp"     // Activation_ReLU
#include "network/dense_layer.hpp"     // Dense_Layer
#include "network/losses.hpp"          // Loss_MeanSquaredError, the regularisation term
#include "network/optimizer_adam.hpp"  // Optimizer_Adam
#include "numerics/broadcast.hpp"      // inplace_matscalar, inplace_matadd_rowvec
#include "numerics/matmul.hpp"         // the products of the passes (of rows read in place), transpose_into
#include "numerics/reductions.hpp"     // matsum_into

namespace model {

// Rows scored at a time by prediction: keeps the scratch of a large table small, and a chunk
// of wide rows near the core (512 rows of 784 features were a third faster than 4096 at one
// thread). A team chooser times the chunks, so they are many in a large table.
constexpr std::size_t prediction_chunk_rows = 512;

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

// Adam's settings, as a model's settings give them.
struct Adam_Settings {
    float learning_rate = 0.001f;
    float learning_rate_decay = 0.0f;
    float epsilon = 1e-7f;
    float beta_1 = 0.9f;
    float beta_2 = 0.999f;
};

// The matrices a network of these widths (inputs, hidden..., outputs) fills when it takes
// `rows` rows at a time: each layer's weights (inputs x neurons) and each stage's output (rows x
// neurons), every one within the element limit of a matrix. A fit checks them before it
// allocates anything, so a network far too large is refused up front, by its shape.
inline void check_sizes(const std::vector<std::size_t>& widths, std::size_t rows, const std::string& owner = "Classifier") {
    for (std::size_t l = 0; l + 1 < widths.size(); ++l) {
        const std::string layer = owner + ": layer " + std::to_string(l + 1);
        if (!utils::within_element_limit(widths[l], widths[l + 1])) {
            throw utils::element_limit_error(layer + "'s weights", widths[l], widths[l + 1]);
        }
        if (!utils::within_element_limit(rows, widths[l + 1])) {
            throw utils::element_limit_error(layer + "'s output", rows, widths[l + 1]);
        }
    }
}

class Network {
public:
    std::size_t n_inputs = 0;
    std::size_t n_outputs = 0;
    Standardization standardization;                                   // of the inputs; disabled: as they are
    std::vector<neural_networks::Dense_Layer<float>> layers;           // the hidden layers, then the output layer
    std::vector<neural_networks::Activation_ReLU<float>> activations;  // one after each hidden layer
    neural_networks::Optimizer_Adam<float> optimizer;

    explicit Network(const Adam_Settings& adam = {}) : optimizer(adam_of(adam)) {}

    // Fresh layers of the given widths (inputs, hidden..., outputs) with weights drawn from the
    // engine, layer by layer, and a fresh optimizer. Glorot's scale, when asked for, keeps the
    // variance of the scores about that of the inputs however wide the layer: raw draws from
    // [-1, 1) give a wide first layer enormous scores.
    template <typename Engine>
    void initialize(const std::vector<std::size_t>& widths, bool scale_initial_weights, const Adam_Settings& adam,
                    Engine& engine) {
        n_inputs = widths.front();
        n_outputs = widths.back();
        layers.clear();
        activations.clear();
        for (std::size_t l = 0; l + 1 < widths.size(); ++l) {
            layers.emplace_back(widths[l], widths[l + 1], engine);
            if (scale_initial_weights) {
                const auto scale = static_cast<float>(std::sqrt(6.0 / static_cast<double>(widths[l] + widths[l + 1])));
                numerics::inplace_matscalar(layers.back().weights, scale);
            }
        }
        activations.resize(widths.size() - 2);
        optimizer = adam_of(adam);
    }

    // The training stages: forward keeps what backward reads.

    // The first layer's copy of its input: rows put there are forwarded without another copy.
    utils::Matrix<float>& first_inputs() { return layers.front().inputs; }

    // The scores of the output layer for rows already standardised. The stages' results are
    // those of each stage's own forward pass, with fewer passes over the rows: a hidden layer's
    // biases are added and its ReLU applied in one pass, which leaves the layer's output and the
    // ReLU's output (their element's operations in their order), and the next layer reads the
    // ReLU's output where it is. So only the first layer keeps a copy of its input; the ReLUs'
    // and the later layers' copies of theirs are not made, and backward reads the stages they
    // copied.
    const utils::Matrix<float>& forward(const utils::Matrix<float>& X) {
        if (layers.empty()) return X;
        neural_networks::Dense_Layer<float>& first = layers.front();
        if (&X != &first.inputs) first.inputs = X;
        numerics::matmul_auto_into(first.inputs, first.weights, first.output);
        return forward_from_first_product();
    }

    // forward of the rows of X named by rows, in that order: the bits of forward of those rows
    // gathered first. The rows of a shuffled batch lie anywhere in a large table, and a copy
    // waits for memory at each of them; the first layer's product, bound by its arithmetic,
    // reads them where they lie while it computes, and the first layer's copy of its input
    // (for the weight gradient, which reads it down its columns) is made after it, from the
    // cache. The steps of a Fashion-like fit (batches of 128 rows of 784) took 2.5 % less time,
    // the first layer's product 35 us more and the copy 65 us less; a weight gradient that read
    // the rows in place too, scattered over as many pages, lost more than the copy costs.
    const utils::Matrix<float>& forward_rows(const utils::Matrix<float>& X, const std::vector<std::size_t>& rows) {
        if (layers.empty()) throw std::runtime_error("Network: not trained");
        neural_networks::Dense_Layer<float>& first = layers.front();
        if (&X == &first.inputs) throw std::runtime_error("Network: forward_rows cannot read the first layer's own input");
        numerics::matmul_auto_of_rows_into(X, rows, first.weights, first.output);
        select_rows_into(X, rows, first.inputs);
        return forward_from_first_product();
    }

    // From the gradient of the loss with respect to the scores of the last forward pass back to
    // the first layer's parameters. An L2 penalty (alpha > 0) adds its gradient, alpha / n times
    // the weights, n the rows of the pass (or `penalty_rows`, when given: a weighted pass's rows
    // of positive weight), to each layer's weight gradient. Each gradient is the bits of the
    // stages' own backward passes: a ReLU's gradient and the biases' gradient of the layer
    // before it are taken in one pass, the ReLU's mask read from that layer's output (the ReLU's
    // input), and a layer's weight gradient from the ReLU's output before it (its input).
    void backward(const utils::Matrix<float>& score_gradient, float alpha = 0.0f, std::size_t penalty_rows = 0) {
        const utils::Matrix<float>* gradient = &score_gradient;
        for (std::size_t l = layers.size(); l-- > 0;) {
            neural_networks::Dense_Layer<float>& layer = layers[l];
            weight_gradient_into(l == 0 ? layer.inputs : activations[l - 1].output, *gradient, layer.dweights);
            if (l + 1 == layers.size()) numerics::matsum_into(*gradient, "row", layer.dbiases);
            if (l == 0) break;  // no stage reads the gradient of the inputs
            numerics::matmul_by_transpose_into(*gradient, layer.weights, layer.dinputs);
            neural_networks::Activation_ReLU<float>& relu = activations[l - 1];
            relu_gradient_and_bias_sums(layers[l - 1].output, layer.dinputs, relu.dinputs, layers[l - 1].dbiases);
            gradient = &relu.dinputs;
        }
        if (alpha != 0.0f) add_l2_gradient(alpha, penalty_rows != 0 ? penalty_rows : score_gradient.rows());
    }

    // The L2 penalty of a pass of `rows` rows: alpha / (2 rows) times the sum of the squared
    // weights, biases excluded. It is the loss's regularisation term of each layer with that one
    // coefficient (the squares summed in float in the weights' order, then multiplied by the
    // coefficient, alpha / (2 rows) divided once in float), the layers' terms added in order. No
    // step depends on the team, so neither does the penalty.
    float l2_penalty(float alpha, std::size_t rows) const {
        neural_networks::Loss_MeanSquaredError<float> loss;  // any loss: the term is the base's
        const float coefficient = alpha / (2.0f * static_cast<float>(rows));
        float penalty = 0.0f;
        for (const auto& layer : layers) {
            const L2_Term term{0.0f, coefficient, 0.0f, 0.0f, layer.weights, layer.biases};
            penalty = penalty + loss.regularization_loss(term);
        }
        return penalty;
    }

    // One step of Adam on every layer, from the gradients of the last backward pass.
    void step() {
        optimizer.pre_update_params();
        for (auto& layer : layers) {
            swap_in_scratch_for(layer.weights);
            optimizer.update_params(layer);
        }
        optimizer.post_update_params();
    }

    // Prediction reads the parameters only, so it may run at any time, also during a fit.

    // (rows, n_outputs): output_stage(scores) for each chunk of rows as read (standardised here),
    // where output_stage maps a (chunk rows, n_outputs) matrix of scores to one of that shape.
    // after_chunk, when set, is called after each chunk (a team chooser times them).
    template <typename Output_Stage>
    utils::Matrix<float> predict(const utils::Matrix<float>& X, Output_Stage&& output_stage,
                                 const std::function<void()>& after_chunk = {}) const {
        check_inputs(X, "Network");
        std::vector<neural_networks::Dense_Layer<float>> scratch_layers = parameters_only();
        std::vector<neural_networks::Activation_ReLU<float>> scratch_activations(activations.size());
        utils::Matrix<float> outputs(X.rows(), n_outputs, 0.0f);
        // Each chunk is standardised straight into the first layer's input, whose storage serves
        // every chunk: a fresh chunk of each would be allocated, zeroed (its pages faulted in),
        // filled, copied once more and standardised in passes of its own.
        utils::Matrix<float>& chunk = scratch_layers.front().inputs;
        for (std::size_t first = 0; first < X.rows(); first += prediction_chunk_rows) {
            const std::size_t count = std::min(prediction_chunk_rows, X.rows() - first);
            chunk.resize(count, X.cols(), 0.0f);
            standardization.apply_or_refuse_from(X, first, chunk, first);
            const utils::Matrix<float>& chunk_outputs = output_stage(forward_chain(scratch_layers, scratch_activations, chunk));
            std::copy(chunk_outputs.data.begin(), chunk_outputs.data.end(),
                      outputs.data.begin() + static_cast<std::ptrdiff_t>(first * n_outputs));
            if (after_chunk) after_chunk();
        }
        return outputs;
    }

    // The output of each hidden layer's ReLU for the rows as read: what the network makes of
    // them on its way to the scores, one (rows, width) matrix per hidden layer.
    std::vector<utils::Matrix<float>> hidden_activations(const utils::Matrix<float>& X) const {
        check_inputs(X, "Network");
        std::vector<neural_networks::Dense_Layer<float>> scratch_layers = parameters_only();
        std::vector<neural_networks::Activation_ReLU<float>> scratch_activations(activations.size());
        utils::Matrix<float> standardised = X;
        standardization.apply(standardised);
        forward_chain(scratch_layers, scratch_activations, standardised);
        std::vector<utils::Matrix<float>> outputs;
        for (auto& relu : scratch_activations) outputs.push_back(std::move(relu.output));
        return outputs;
    }

    // What prediction needs: trained layers and rows of the input width; `owner` starts the message.
    void check_inputs(const utils::Matrix<float>& X, const std::string& owner) const {
        if (layers.empty()) throw std::runtime_error(owner + ": not trained");
        if (X.cols() != n_inputs) throw std::runtime_error(owner + ": the data has the wrong number of features");
    }

private:
    // The rest of forward once the first layer's product is in its output.
    const utils::Matrix<float>& forward_from_first_product() {
        const utils::Matrix<float>* input = nullptr;
        for (std::size_t l = 0; l < layers.size(); ++l) {
            neural_networks::Dense_Layer<float>& layer = layers[l];
            if (l > 0) numerics::matmul_auto_into(*input, layer.weights, layer.output);
            if (l < activations.size()) {
                add_biases_and_clip(layer.output, layer.biases, activations[l].output);
                input = &activations[l].output;
            } else {
                numerics::inplace_matadd_rowvec(layer.output, layer.biases);
                input = &layer.output;
            }
        }
        return *input;
    }

    // A layer's parameters as the loss's regularisation term reads them, with coefficients of
    // their own: the layers' own four stay as they are.
    struct L2_Term {
        float weight_regularizer_l1;
        float weight_regularizer_l2;
        float bias_regularizer_l1;
        float bias_regularizer_l2;
        const utils::Matrix<float>& weights;
        const utils::Vector<float>& biases;
    };

    // transpose(A) . G, one gradient per weight. When G has fewer columns than a vector holds
    // lanes (the classes of an output layer), the product vectorised along them leaves most
    // lanes idle; transpose(G) . A runs along A's columns instead, and its transpose is the
    // gradient: each element is the same sum of the same products in the same order (a product
    // of two floats is the same whichever comes first).
    void weight_gradient_into(const utils::Matrix<float>& A, const utils::Matrix<float>& G, utils::Matrix<float>& gradient) {
        if (G.cols() < numerics::detail::float_lanes && G.cols() < A.cols()) {
            numerics::matmul_of_transpose_into(G, A, transposed_gradient);
            numerics::transpose_into(transposed_gradient, gradient);
        } else {
            numerics::matmul_of_transpose_into(A, G, gradient);
        }
    }

    // z + biases into z, row by row (the bias add of Dense_Layer::forward), and ReLU's output of
    // it into clipped (Activation_ReLU::forward's), in one pass.
    static void add_biases_and_clip(utils::Matrix<float>& z, const utils::Vector<float>& biases, utils::Matrix<float>& clipped) {
        if (biases.size() != z.cols()) throw std::runtime_error("inplace_matadd_rowvec: dimension mismatch");
        clipped.resize(z.rows(), z.cols(), 0.0f);
        const std::size_t width = z.cols();
        const float* __restrict bias = biases.data.data();
        for (std::size_t r = 0; r < z.rows(); ++r) {
            float* __restrict sums = z.data.data() + r * width;
            float* __restrict out = clipped.data.data() + r * width;
            #pragma omp simd
            for (std::size_t c = 0; c < width; ++c) {
                const float x = sums[c] + bias[c];
                sums[c] = x;
                out[c] = 0.0f > x ? 0.0f : x;
            }
        }
    }

    // ReLU's gradient (Activation_ReLU::backward's: 0 wherever its input z was not positive,
    // the upstream gradient elsewhere) into gradient, and its column sums (matsum_into's "row":
    // each from 0, in ascending row) into bias_gradient, in one pass.
    static void relu_gradient_and_bias_sums(const utils::Matrix<float>& z, const utils::Matrix<float>& upstream,
                                            utils::Matrix<float>& gradient, utils::Vector<float>& bias_gradient) {
        if (upstream.rows() != z.rows() || upstream.cols() != z.cols()) {
            throw std::runtime_error("Activation_ReLU::backward: dimension mismatch");
        }
        const std::size_t width = z.cols();
        gradient.resize(z.rows(), width, 0.0f);
        bias_gradient.resize(width, 0.0f);
        std::fill(bias_gradient.data.begin(), bias_gradient.data.end(), 0.0f);
        float* __restrict sums = bias_gradient.data.data();
        for (std::size_t r = 0; r < z.rows(); ++r) {
            const float* __restrict in = z.data.data() + r * width;
            const float* __restrict from = upstream.data.data() + r * width;
            float* __restrict to = gradient.data.data() + r * width;
            // The upstream element is read whatever the sign, as in Activation_ReLU::backward:
            // read only where it passes, it keeps the loop scalar without masked loads.
            #pragma omp simd
            for (std::size_t c = 0; c < width; ++c) {
                const float passed = from[c];
                const float g = in[c] <= 0.0f ? 0.0f : passed;
                to[c] = g;
                sums[c] = sums[c] + g;
            }
        }
    }

    utils::Matrix<float> transposed_gradient;  // weight_gradient_into's transpose(G) . A, kept from step to step

    // Adam's scratch for the corrected moments of the weights takes the shape of each layer in
    // turn, rewritten whole, and a resize that grows fills the new elements first: a 784 x 128
    // layer after a 128 x 10 one had 100 000 elements of two arrays filled at every step before
    // they were written. The scratch of the other shape is kept here and swapped in, so a
    // network of two shapes of layers resizes nothing after its first step; what the optimizer
    // holds after a step is the same, its last layer's.
    void swap_in_scratch_for(const utils::Matrix<float>& weights) {
        utils::Matrix<float>& momentums = optimizer.weight_momentums_corrected;
        if (momentums.rows() == weights.rows() && momentums.cols() == weights.cols()) return;
        std::swap(momentums, spare_momentums_corrected);
        std::swap(optimizer.weight_cache_corrected, spare_cache_corrected);
    }

    utils::Matrix<float> spare_momentums_corrected, spare_cache_corrected;

    // d/dW of alpha / (2 n) * sum(W^2): (alpha / n) * W, one multiply and one add per weight.
    void add_l2_gradient(float alpha, std::size_t rows) {
        const float coefficient = alpha / static_cast<float>(rows);
        for (auto& layer : layers) {
            std::vector<float>& gradient = layer.dweights.data;
            const std::vector<float>& weights = layer.weights.data;
            for (std::size_t i = 0; i < gradient.size(); ++i) gradient[i] = gradient[i] + coefficient * weights[i];
        }
    }

    static neural_networks::Optimizer_Adam<float> adam_of(const Adam_Settings& s) {
        return {s.learning_rate, s.learning_rate_decay, s.epsilon, s.beta_1, s.beta_2};
    }

    // dense, ReLU, ..., dense: each stage is handed the previous one's output.
    static const utils::Matrix<float>& forward_chain(std::vector<neural_networks::Dense_Layer<float>>& dense,
                                                     std::vector<neural_networks::Activation_ReLU<float>>& relu,
                                                     const utils::Matrix<float>& X) {
        const utils::Matrix<float>* input = &X;
        for (std::size_t l = 0; l < dense.size(); ++l) {
            dense[l].forward(*input);
            input = &dense[l].output;
            if (l < relu.size()) {
                relu[l].forward(*input);
                input = &relu[l].output;
            }
        }
        return *input;
    }

    // Copies of the layers' weights and biases alone, without what the training left in them.
    std::vector<neural_networks::Dense_Layer<float>> parameters_only() const {
        std::vector<neural_networks::Dense_Layer<float>> copies;
        for (const auto& layer : layers) copies.push_back(layer_with(layer.weights, layer.biases));
        return copies;
    }
};

}  // namespace model
