// quadrants: a network that learns whether a point of the plane lies in the first or third
// quadrant or in the second or fourth, built from the installed spiralnet headers alone.
//
// The data: points drawn uniformly from the square [-1, 1) x [-1, 1); a point whose coordinates
// have the same sign (first or third quadrant) is of class 0, any other of class 1. No straight
// line separates the two classes, so the network needs its hidden layer to learn them.
//
// The network: dense (2 -> 16), ReLU, dense (16 -> 2), then softmax with categorical
// cross-entropy, trained by Adam on the whole training set at once. It prints the loss and
// accuracy every 100 steps, then the accuracy on points it has never seen.
#include <cstddef>
#include <iostream>

#include "containers/matrix.hpp"       // utils::Matrix, utils::Vector
#include "containers/random.hpp"       // utils::rng, utils::random
#include "network/activations.hpp"     // Activation_ReLU
#include "network/dense_layer.hpp"     // Dense_Layer
#include "network/losses.hpp"          // Activation_Softmax_Loss_CategoricalCrossentropy
#include "network/optimizer_adam.hpp"  // Optimizer_Adam
#include "numerics/reductions.hpp"     // matargmax_row, vecmean_equal

namespace nn = neural_networks;

// n points, one per row of X (n, 2), and their classes in y (n, 1): a single column of class
// indices is what the loss reads as sparse targets.
void draw_points(std::size_t n, utils::Matrix<float>& X, utils::Matrix<long>& y) {
    X = utils::Matrix<float>(n, 2, 0.0f);
    y = utils::Matrix<long>(n, 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        X(i, 0) = utils::random(-1.0f, 1.0f);
        X(i, 1) = utils::random(-1.0f, 1.0f);
        y(i, 0) = (X(i, 0) < 0.0f) == (X(i, 1) < 0.0f) ? 0 : 1;
    }
}

struct Network {
    // Each layer draws its weights from the generator when it is created.
    nn::Dense_Layer<float> hidden{2, 16};
    nn::Activation_ReLU<float> relu;
    nn::Dense_Layer<float> scores{16, 2};
    nn::Activation_Softmax_Loss_CategoricalCrossentropy<float, long> output;
    // learning rate, decay of the rate per step, epsilon, beta_1, beta_2
    nn::Optimizer_Adam<float> optimizer{0.05f, 1e-3f, 1e-7f, 0.9f, 0.999f};

    // The forward pass: each stage reads the previous stage's output member. Returns the mean
    // loss and leaves the class probabilities, (n, 2), in output.output.
    float forward(const utils::Matrix<float>& X, const utils::Matrix<long>& y) {
        hidden.forward(X);
        relu.forward(hidden.output);
        scores.forward(relu.output);
        return output.forward(scores.output, y);
    }

    // The fraction of points whose most probable class, after the last forward pass, is theirs.
    float accuracy(const utils::Matrix<long>& y) const {
        const utils::Vector<long> predicted = numerics::matargmax_row<long>(output.output);
        return numerics::vecmean_equal<float>(predicted, y.get_col(0));
    }

    // The backward pass, from the loss to the first layer, then one step of Adam.
    void learn(const utils::Matrix<long>& y) {
        output.backward(output.output, y);
        scores.backward(output.dinputs);
        relu.backward(scores.dinputs);
        hidden.backward(relu.dinputs);
        optimizer.pre_update_params();
        optimizer.update_params(hidden);
        optimizer.update_params(scores);
        optimizer.post_update_params();
    }
};

int main() {
    // Every random value comes from this one generator: a fixed seed makes the run repeat
    // exactly, the same printed digits for any number of OpenMP threads.
    utils::rng().seed(7);

    utils::Matrix<float> X;
    utils::Matrix<long> y;
    draw_points(200, X, y);
    Network network;

    for (int step = 0; step <= 300; ++step) {
        const float loss = network.forward(X, y);
        if (step % 100 == 0) {
            std::cout << "step " << step << ": loss " << loss << ", accuracy " << network.accuracy(y) << '\n';
        }
        network.learn(y);
    }

    utils::Matrix<float> X_new;
    utils::Matrix<long> y_new;
    draw_points(1000, X_new, y_new);
    network.forward(X_new, y_new);
    std::cout << "accuracy on 1000 new points: " << network.accuracy(y_new) << '\n';
    return 0;
}
