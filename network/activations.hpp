// The two activations: Activation_ReLU between the dense layers (forward and backward) and
// Activation_Softmax, which turns each row of scores into a probability distribution (forward
// only: its gradient is taken together with the loss's, in the combined output stage).
#pragma once

#include <cstddef>
#include <stdexcept>

#include "containers/matrix.hpp"    // utils::Matrix
#include "numerics/broadcast.hpp"   // inplace_matsubtract_colvec, inplace_matdiv
#include "numerics/maps.hpp"        // inplace_matclip_low, inplace_matexp
#include "numerics/reductions.hpp"  // matmax, matsum

namespace neural_networks {

template <typename T>
class Activation_ReLU {
public:
    utils::Matrix<T> inputs;
    utils::Matrix<T> output;
    utils::Matrix<T> dinputs;

    void forward(const utils::Matrix<T>& in) {
        inputs = in;
        output = in;  // into the storage kept from the last step
        numerics::inplace_matclip_low(output, T(0));
    }

    // The gradient stops wherever the input was not positive: an input of 0 or -0 stops it,
    // a NaN input compares false and lets it through. dvalues must have the shape of the last
    // input, whose elements are read at every position.
    void backward(const utils::Matrix<T>& dvalues) {
        if (dvalues.rows() != inputs.rows() || dvalues.cols() != inputs.cols()) {
            throw std::runtime_error("Activation_ReLU::backward: dimension mismatch");
        }
        dinputs = dvalues;  // into the storage kept from the last step
        for (std::size_t i = 0; i < dinputs.rows(); ++i) {
            for (std::size_t j = 0; j < dinputs.cols(); ++j) {
                if (inputs(i, j) <= T(0)) dinputs(i, j) = T(0);
            }
        }
    }
};

template <typename T>
class Activation_Softmax {
public:
    utils::Matrix<T> output;

    // Row i becomes exp(x - max_i) / sum of exp(x - max_i). Shifting by the row's maximum keeps
    // the exponentials from overflowing; the largest shifted score is 0, so the row sum is at
    // least 1 unless a score is NaN.
    void forward(const utils::Matrix<T>& in) {
        const utils::Vector<T> row_max = numerics::matmax(in, "rows");
        output = in;  // shifted, exponentiated and divided in the storage kept from the last step
        numerics::inplace_matsubtract_colvec(output, row_max);
        numerics::inplace_matexp(output);
        const utils::Vector<T> row_sums = numerics::matsum(output, "col");
        numerics::inplace_matdiv(output, row_sums, "col");
    }
};

}  // namespace neural_networks
