// neural_networks::Dense_Layer<T>: the fully connected layer, output = inputs . weights + biases,
// with its backward pass and the per-layer state that the regulariser and Adam read.
//
//   inputs  (samples, n_inputs)    weights  (n_inputs, n_neurons)   biases  (n_neurons)
//   output  (samples, n_neurons)   dweights (n_inputs, n_neurons)   dbiases (n_neurons)
//   dinputs (samples, n_inputs)
#pragma once

#include "containers/matrix.hpp"    // utils::Matrix, utils::Vector
#include "containers/random.hpp"    // utils::rng, the generator of the default constructor
#include "containers/size_limit.hpp"  // utils::checked_elements
#include "numerics/broadcast.hpp"   // inplace_matadd_rowvec
#include "numerics/matmul.hpp"      // matmul_auto_into, matmul_of_transpose_into, matmul_by_transpose_into
#include "numerics/reductions.hpp"  // matsum_into

namespace neural_networks {

template <typename T>
class Dense_Layer {
public:
    // Read only by the loss's regularisation term; the backward pass adds nothing for them.
    T weight_regularizer_l1 = T(1e-4);
    T weight_regularizer_l2 = T(1e-4);
    T bias_regularizer_l1 = T(1e-4);
    T bias_regularizer_l2 = T(1e-4);

    utils::Matrix<T> inputs;   // copy of the last forward input
    utils::Matrix<T> weights;  // column j holds the incoming weights of neuron j
    utils::Vector<T> biases;
    utils::Matrix<T> output;
    utils::Matrix<T> dweights;
    utils::Vector<T> dbiases;
    utils::Matrix<T> dinputs;

    // Adam's moments, created, sized and updated by the optimizer alone.
    utils::Matrix<T> weight_momentums;
    utils::Vector<T> bias_momentums;
    utils::Matrix<T> weight_cache;
    utils::Vector<T> bias_cache;

    // The weights are raw uniform draws from [-1, 1), row-major, from the given engine, so a
    // layer's values depend on everything drawn from it before. Biases start at 0. A layer whose
    // weights would exceed the element limit is refused before anything is drawn or allocated.
    template <typename Engine>
    Dense_Layer(unsigned long n_inputs, unsigned long n_neurons, Engine& engine) {
        utils::checked_elements(n_inputs, n_neurons, "Dense_Layer: inputs x neurons");
        utils::checked_elements(n_neurons, 1, "Dense_Layer: neurons");
        weights.random(n_inputs, n_neurons, T(-1.0), T(1.0), engine);
        biases.resize(n_neurons, T(0));
    }

    // The same layer with its weights drawn from the process-wide generator.
    Dense_Layer(unsigned long n_inputs, unsigned long n_neurons) : Dense_Layer(n_inputs, n_neurons, utils::rng()) {}

    // Every result goes into the storage the layer already holds, so a step of the same batch
    // size as the last allocates nothing: the copies and products overwrite what is there. A
    // caller that put its rows into `inputs` itself hands over `inputs`: nothing is copied.
    void forward(const utils::Matrix<T>& in) {
        if (&in != &inputs) inputs = in;
        numerics::matmul_auto_into(inputs, weights, output);
        numerics::inplace_matadd_rowvec(output, biases);
    }

    // dvalues (samples, n_neurons) is the gradient of the loss with respect to output. Works on
    // the stored inputs and on the weights as they are now (the optimizer runs afterwards).
    void backward(const utils::Matrix<T>& dvalues) {
        backward_parameters(dvalues);
        numerics::matmul_by_transpose_into(dvalues, weights, dinputs);
    }

    // The parameter gradients alone, for a first layer, whose input gradient nothing reads.
    void backward_parameters(const utils::Matrix<T>& dvalues) {
        numerics::matmul_of_transpose_into(inputs, dvalues, dweights);
        numerics::matsum_into(dvalues, "row", dbiases);
    }
};

}  // namespace neural_networks
