// neural_networks::Optimizer_Adam<T>: Adam with bias-corrected moments and a learning rate that
// decays over the steps. One optimizer serves any number of layers: each layer keeps its own
// moments, the optimizer the settings, the shared step count and four scratch arrays.
//
// One step: pre_update_params(), update_params(layer) for each layer, post_update_params().
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "containers/matrix.hpp"  // utils::Matrix, utils::Vector

namespace neural_networks {

template <typename T>
class Optimizer_Adam {
public:
    T learning_rate;
    T current_learning_rate;
    T decay;    // 0 switches the decay off
    T epsilon;  // added after the square root of the second moment
    T beta_1;
    T beta_2;
    unsigned long iterations = 0;  // completed steps

    // Bias-corrected moments of the layer last updated; rewritten whole by every update.
    utils::Matrix<T> weight_momentums_corrected;
    utils::Vector<T> bias_momentums_corrected;
    utils::Matrix<T> weight_cache_corrected;
    utils::Vector<T> bias_cache_corrected;

    Optimizer_Adam(T learning_rate_, T decay_, T epsilon_, T beta_1_, T beta_2_)
        : learning_rate(learning_rate_),
          current_learning_rate(learning_rate_),
          decay(decay_),
          epsilon(epsilon_),
          beta_1(beta_1_),
          beta_2(beta_2_) {}

    // learning_rate / (1 + decay * iterations), in single precision and in that order. The first
    // step uses learning_rate itself, since iterations counts completed steps. A NaN decay counts
    // as not 0.
    void pre_update_params() {
        if (decay != T(0)) {
            current_learning_rate = learning_rate * (T(1) / (T(1) + decay * static_cast<T>(iterations)));
        }
    }

    // One Adam step of the layer's weights and biases; all layers of a step share t and the rate.
    // The moments are created as zeros on a layer's first update. No stage reads an element
    // another stage writes elsewhere, so the stages run over a block of elements at a time, in
    // their order (step, below). The bias corrections are double precision; everything else is single
    // precision with every product formed on its own.
    template <typename Layer>
    void update_params(Layer& layer) {
        const std::size_t R = layer.weights.rows(), C = layer.weights.cols(), N = layer.biases.size();
        if (layer.dweights.rows() != R || layer.dweights.cols() != C || layer.dbiases.size() != N) {
            throw std::runtime_error("Optimizer_Adam::update_params: gradients do not have the shapes of the parameters");
        }
        const unsigned long t = iterations + 1;

        if (layer.weight_cache.rows() != R || layer.weight_cache.cols() != C) {
            layer.weight_momentums.resize(R, C, T(0));
            layer.weight_cache.resize(R, C, T(0));
        }
        if (layer.bias_cache.size() != N) {
            layer.bias_momentums.resize(N, T(0));
            layer.bias_cache.resize(N, T(0));
        }

        // 1 - beta^t, the same for every element of this step.
        const double correction_1 = 1.0 - std::pow(static_cast<double>(beta_1), static_cast<double>(t));
        const double correction_2 = 1.0 - std::pow(static_cast<double>(beta_2), static_cast<double>(t));

        weight_momentums_corrected.resize(R, C, T(0));
        weight_cache_corrected.resize(R, C, T(0));
        bias_momentums_corrected.resize(N, T(0));
        bias_cache_corrected.resize(N, T(0));
        // The weights and the biases share no element, so stepping one array and then the other
        // gives the same bits as running each stage over both.
        step(layer.weights.data, layer.dweights.data, layer.weight_momentums.data, layer.weight_cache.data,
             weight_momentums_corrected.data, weight_cache_corrected.data, correction_1, correction_2);
        step(layer.biases.data, layer.dbiases.data, layer.bias_momentums.data, layer.bias_cache.data,
             bias_momentums_corrected.data, bias_cache_corrected.data, correction_1, correction_2);
    }

    void post_update_params() { iterations = iterations + 1; }

private:
    // One Adam step of parameters p from gradients g, all arrays of one length:
    //   m = m * beta_1 + g * (1 - beta_1)          v = v * beta_2 + (g * g) * (1 - beta_2)
    //   m_hat = m / (1 - beta_1^t)  in double      v_hat = v / (1 - beta_2^t)  in double
    //   p = p - (m_hat * rate) / (sqrt(v_hat) + epsilon)
    // Every stage reads and writes only the element it is at, and the six arrays are distinct,
    // so the stages may run a block of elements at a time: each element meets the operations of
    // the stage-by-stage order in that order, with the same bits, while a block of the six arrays
    // stays in the first-level cache from stage to stage (six arrays of a wide layer's size
    // exceed the core's caches, and each stage then read them from memory again). Each stage's
    // loop over a block is vectorised across elements (one loop of all stages is not: the
    // compiler leaves it scalar); the square root and the divisions are the correctly rounded
    // vector instructions. The stages that divide are bound by the divider and the others by
    // memory; blocks of 128 let the core overlap one block's divisions with the next one's
    // loads, where a stage of 512 elements is longer than it looks ahead (a 784 x 128 layer's
    // step: about 0.88 of its time in blocks of 512, one core).
    static constexpr std::size_t step_block = 128;

    void step(std::vector<T>& p, const std::vector<T>& g, std::vector<T>& m, std::vector<T>& v,
              std::vector<T>& m_hat, std::vector<T>& v_hat, double correction_1, double correction_2) const {
        const T keep_1 = T(1) - beta_1;
        const T keep_2 = T(1) - beta_2;
        const std::size_t n = p.size();
        for (std::size_t first = 0; first < n; first += step_block) {
            const std::size_t count = n - first < step_block ? n - first : step_block;
            step_elements(p.data() + first, g.data() + first, m.data() + first, v.data() + first,
                          m_hat.data() + first, v_hat.data() + first, count, keep_1, keep_2, correction_1, correction_2);
        }
    }

    void step_elements(T* __restrict p, const T* __restrict g, T* __restrict m, T* __restrict v,
                       T* __restrict m_hat, T* __restrict v_hat, std::size_t n, T keep_1, T keep_2,
                       double correction_1, double correction_2) const {
        const T beta1 = beta_1, beta2 = beta_2, rate = current_learning_rate, eps = epsilon;
        for (std::size_t i = 0; i < n; ++i) m[i] = m[i] * beta1 + g[i] * keep_1;
        for (std::size_t i = 0; i < n; ++i) m_hat[i] = static_cast<T>(static_cast<double>(m[i]) / correction_1);
        for (std::size_t i = 0; i < n; ++i) v[i] = v[i] * beta2 + (g[i] * g[i]) * keep_2;
        for (std::size_t i = 0; i < n; ++i) v_hat[i] = static_cast<T>(static_cast<double>(v[i]) / correction_2);
        for (std::size_t i = 0; i < n; ++i) p[i] = p[i] - (m_hat[i] * rate) / (std::sqrt(v_hat[i]) + eps);
    }
};

}  // namespace neural_networks
