// The training run: the run's constants, the network it trains, one epoch's scoring and
// learning steps, and run_training, which the program's main calls with standard output.
//
// Order of creation decides which draws of the process-wide generator become what: the
// training set takes the first 600, the first layer's weights the next 128, the second
// layer's the next 192, and the validation set, drawn after training, the next 600.
#pragma once

#include <cstddef>
#include <ostream>

#include "containers/matrix.hpp"        // utils::Matrix, utils::Vector
#include "network/activations.hpp"      // Activation_ReLU
#include "network/dense_layer.hpp"      // Dense_Layer
#include "network/losses.hpp"           // Activation_Softmax_Loss_CategoricalCrossentropy, is_sparse
#include "network/optimizer_adam.hpp"   // Optimizer_Adam
#include "network/spiral_data.hpp"      // create_spital_data
#include "numerics/reductions.hpp"      // matargmax_row, vecmean_equal

namespace training {

constexpr std::size_t classes = 3;           // spiral arms; neurons of the output layer
constexpr std::size_t points = 100;          // samples per class: 300 per data set
constexpr unsigned long epochs = 1000;       // the last epoch: 1001 passes, 0 to 1000
constexpr unsigned long input_width = 2;     // the two coordinates
constexpr unsigned long hidden_width = 64;
constexpr unsigned long report_interval = 100;

// What one scoring pass measured.
struct Score {
    float loss;      // mean data loss
    float accuracy;  // fraction of samples whose most probable class is the true one
};

// The class of each sample: column 0 of sparse labels, the row arg-max of one-hot ones.
inline utils::Vector<long> true_classes_of(const utils::Matrix<long>& y) {
    if (neural_networks::is_sparse(y)) return y.get_col(0);
    return numerics::matargmax_row<long>(y);
}

// dense (2 -> 64), ReLU, dense (64 -> 3), softmax with cross-entropy, trained by Adam. The
// members are created in declaration order, after the training set has been drawn.
struct Spiral_Network {
    neural_networks::Dense_Layer<float> dense1{input_width, hidden_width};
    neural_networks::Activation_ReLU<float> activation1;
    neural_networks::Dense_Layer<float> dense2{hidden_width, classes};
    neural_networks::Activation_Softmax_Loss_CategoricalCrossentropy<float, long> loss_activation;
    neural_networks::Optimizer_Adam<float> optimizer{1.0f, 0.001f, 1e-6f, 0.9f, 0.999f};

    // Forward pass on a whole data set and its accuracy; leaves the class probabilities in
    // loss_activation.output for the backward pass.
    Score score(const utils::Matrix<float>& X, const utils::Matrix<long>& y) {
        dense1.forward(X);
        activation1.forward(dense1.output);
        dense2.forward(activation1.output);
        const float loss = loss_activation.forward(dense2.output, y);
        const utils::Vector<long> predictions = numerics::matargmax_row<long>(loss_activation.output);
        const utils::Vector<long> true_classes = true_classes_of(y);
        return {loss, numerics::vecmean_equal<float>(predictions, true_classes)};
    }

    // Backward pass from the probabilities of the last score, then one optimizer step.
    void learn(const utils::Matrix<long>& y) {
        loss_activation.backward(loss_activation.output, y);
        dense2.backward(loss_activation.dinputs);
        activation1.backward(dense2.dinputs);
        dense1.backward(activation1.dinputs);
        optimizer.pre_update_params();
        optimizer.update_params(dense1);
        optimizer.update_params(dense2);
        optimizer.post_update_params();
    }
};

// Every line ends with a flush, so the lines written survive a later failure.
inline void write_progress_line(std::ostream& out, unsigned long epoch, const Score& score, float learning_rate) {
    out << "epoch: " << epoch << ", acc: " << score.accuracy << ", loss: " << score.loss << ", lr: " << learning_rate
        << std::endl;
}

inline void write_validation_line(std::ostream& out, const Score& score) {
    out << "validation, acc: " << score.accuracy << ", loss: " << score.loss << std::endl;
}

// The whole run: train for epochs 0 to 1000 on a fresh spiral set, reporting every 100 epochs
// before that epoch's update, then score once on a fresh validation set.
inline void run_training(std::ostream& out) {
    utils::Matrix<float> X;
    utils::Matrix<long> y;
    neural_networks::create_spital_data(points, classes, X, y);

    Spiral_Network network;
    for (unsigned long epoch = 0; epoch < epochs + 1; ++epoch) {
        const Score score = network.score(X, y);
        if (epoch % report_interval == 0) write_progress_line(out, epoch, score, network.optimizer.current_learning_rate);
        network.learn(y);
    }

    utils::Matrix<float> X_val;
    utils::Matrix<long> y_val;
    neural_networks::create_spital_data(points, classes, X_val, y_val);
    write_validation_line(out, network.score(X_val, y_val));
}

}  // namespace training
