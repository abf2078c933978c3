// The training run: the run's constants, the network it trains, one epoch's scoring and
// learning steps, and run_training, which the program's main calls with standard output.
//
// Order of creation decides which draws of the process-wide generator become what: the
// training set takes the first 600, the first layer's weights the next 128, the second
// layer's the next 192, and the validation set, drawn after training, the next 600.
#pragma once

#include <cstddef>
#include <exception>
#include <ostream>
#include <string>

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

    // The class scores of every sample: the forward pass up to the softmax.
    const utils::Matrix<float>& class_scores(const utils::Matrix<float>& X) {
        dense1.forward(X);
        activation1.forward(dense1.output);
        dense2.forward(activation1.output);
        return dense2.output;
    }

    // Forward pass on a whole data set and its accuracy; leaves the class probabilities in
    // loss_activation.output for the backward pass.
    Score score(const utils::Matrix<float>& X, const utils::Matrix<long>& y) {
        const float loss = loss_activation.forward(class_scores(X), y);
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

// Epochs 0 to 1000 on the training set: each one scores the network, reports every 100th
// epoch before that epoch's update, then learns. on_epoch(epoch, score) sees every score.
template <typename On_Epoch>
void train(Spiral_Network& network, const utils::Matrix<float>& X, const utils::Matrix<long>& y, std::ostream& out,
           On_Epoch on_epoch) {
    for (unsigned long epoch = 0; epoch < epochs + 1; ++epoch) {
        const Score score = network.score(X, y);
        on_epoch(epoch, score);
        if (epoch % report_interval == 0) write_progress_line(out, epoch, score, network.optimizer.current_learning_rate);
        network.learn(y);
    }
}

// Scores the trained network once on a freshly drawn validation set and reports it.
inline Score validate(Spiral_Network& network, std::ostream& out) {
    utils::Matrix<float> X_val;
    utils::Matrix<long> y_val;
    neural_networks::create_spital_data(points, classes, X_val, y_val);
    const Score validation = network.score(X_val, y_val);
    write_validation_line(out, validation);
    return validation;
}

// The whole run: train on a fresh spiral set, then validate on another.
inline void run_training(std::ostream& out) {
    utils::Matrix<float> X;
    utils::Matrix<long> y;
    neural_networks::create_spital_data(points, classes, X, y);
    Spiral_Network network;
    train(network, X, y, out, [](unsigned long, const Score&) {});
    validate(network, out);
}

// A program's outer frame: runs run(out) and turns what can go wrong into an exit status. An
// exception becomes one line on err, "NAME: message", and status 1; so does output that could
// not be written, since every line was flushed and a failed stream has lost some of them. The
// lines already written stay written.
template <typename Run>
int run_program(const std::string& name, Run run, std::ostream& out, std::ostream& err) {
    try {
        run(out);
    } catch (const std::exception& error) {
        err << name << ": " << error.what() << '\n';
        return 1;
    }
    if (!out) {
        err << name << ": could not write to standard output\n";
        return 1;
    }
    return 0;
}

}  // namespace training
