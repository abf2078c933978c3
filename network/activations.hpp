// The two activations: Activation_ReLU between the dense layers (forward and backward) and
// Activation_Softmax, which turns each row of scores into a probability distribution (forward
// only: its gradient is taken together with the loss's, in the combined output stage).
#pragma once

#include <cstddef>
#include <stdexcept>

#include "containers/matrix.hpp"    // utils::Matrix
#include "numerics/broadcast.hpp"   // inplace_matsubtract_colvec, inplace_matdiv
#include "numerics/maps.hpp"        // inplace_matexp
#include "numerics/reductions.hpp"  // matmax_into, matsum_into

namespace neural_networks {

template <typename T>
class Activation_ReLU {
public:
    utils::Matrix<T> inputs;
    utils::Matrix<T> output;
    utils::Matrix<T> dinputs;

    // The copy of the input and the clipped output in one pass over it, into the storage kept
    // from the last step. An element is read before either of its results is written, so the
    // input may be this stage's own output or inputs.
    void forward(const utils::Matrix<T>& in) {
        inputs.resize(in.rows(), in.cols(), T(0));
        output.resize(in.rows(), in.cols(), T(0));
        const T* from = in.data.data();
        T* kept = inputs.data.data();
        T* clipped = output.data.data();
        #pragma omp simd
        for (std::size_t e = 0; e < output.data.size(); ++e) {
            const T x = from[e];
            kept[e] = x;
            clipped[e] = T(0) > x ? T(0) : x;
        }
    }

    // The gradient stops wherever the input was not positive: an input of 0 or -0 stops it,
    // a NaN input compares false and lets it through. dvalues must have the shape of the last
    // input, whose elements are read at every position.
    void backward(const utils::Matrix<T>& dvalues) {
        if (dvalues.rows() != inputs.rows() || dvalues.cols() != inputs.cols()) {
            throw std::runtime_error("Activation_ReLU::backward: dimension mismatch");
        }
        // Into the storage kept from the last step, in one pass. A select on the flat storage
        // rather than a branch: the signs of a layer's inputs are as good as random, and the
        // compiler turns the select into vector blends. The upstream element is read whatever
        // the sign: read only where it passes, it is a load the compiler may not move ahead of
        // the test, and without masked loads (SSE2, AVX) the loop then stays scalar.
        dinputs.resize(dvalues.rows(), dvalues.cols(), T(0));
        const T* in = inputs.data.data();
        const T* upstream = dvalues.data.data();
        T* gradient = dinputs.data.data();
        #pragma omp simd
        for (std::size_t e = 0; e < dinputs.data.size(); ++e) {
            const T passed = upstream[e];
            gradient[e] = in[e] <= T(0) ? T(0) : passed;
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
        numerics::matmax_into(in, "rows", row_max);
        output = in;  // shifted, exponentiated and divided in the storage kept from the last step
        numerics::inplace_matsubtract_colvec(output, row_max);
        numerics::inplace_matexp(output);
        numerics::matsum_into(output, "col", row_sums);
        numerics::inplace_matdiv(output, row_sums, "col");
    }

private:
    // Each row's maximum and sum, kept from call to call like output.
    utils::Vector<T> row_max;
    utils::Vector<T> row_sums;
};

}  // namespace neural_networks
