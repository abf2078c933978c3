// The training run: the run's constants, the classifier configuration it trains, its report
// lines, and run_training, which the program's main calls with standard output.
//
// Order of creation decides which draws of the process-wide generator become what: the
// training set takes the first 600, the first layer's weights the next 128, the second
// layer's the next 192, and the validation set, drawn after training, the next 600.
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <ostream>
#include <string>

#include "containers/matrix.hpp"        // utils::Matrix
#include "containers/random.hpp"        // utils::rng
#include "model/classifier.hpp"         // model::Classifier, the network the run trains
#include "network/spiral_data.hpp"      // create_spital_data

namespace training {

constexpr std::size_t classes = 3;           // spiral arms; neurons of the output layer
constexpr std::size_t points = 100;          // samples per class: 300 per data set
constexpr unsigned long epochs = 1000;       // the last epoch: 1001 passes, 0 to 1000
constexpr unsigned long input_width = 2;     // the two coordinates
constexpr unsigned long hidden_width = 64;
constexpr unsigned long report_interval = 100;

using model::Score;

// The spiral network as one configuration of the classifier: dense (2 -> 64), ReLU, dense
// (64 -> 3), softmax with cross-entropy, trained by Adam on the full batch for epochs 0 to 1000,
// on the coordinates as they are, from the raw draws of its layers. Its weights are drawn when training starts, after the
// training set.
inline model::Classifier_Settings spiral_settings() {
    model::Classifier_Settings settings;
    settings.hidden = {hidden_width};
    settings.epochs = epochs + 1;
    settings.learning_rate = 1.0f;
    settings.learning_rate_decay = 0.001f;
    settings.epsilon = 1e-6f;
    settings.beta_1 = 0.9f;
    settings.beta_2 = 0.999f;
    settings.batch_size = 0;
    settings.validation_fraction = 0.0;
    settings.standardize = false;
    settings.scale_initial_weights = false;
    return settings;
}

inline model::Classifier spiral_classifier() { return model::Classifier(spiral_settings()); }

// Every line ends with a flush, so the lines written survive a later failure.
inline void write_progress_line(std::ostream& out, unsigned long epoch, const Score& score, float learning_rate) {
    out << "epoch: " << epoch << ", acc: " << score.accuracy << ", loss: " << score.loss << ", lr: " << learning_rate
        << std::endl;
}

inline void write_validation_line(std::ostream& out, const Score& score) {
    out << "validation, acc: " << score.accuracy << ", loss: " << score.loss << std::endl;
}

// Epochs 0 to 1000 on the training set, the weights drawn first from the process-wide
// generator: each epoch scores the network, reports every 100th epoch before that epoch's
// update, then learns. on_epoch(epoch, score) sees every score.
template <typename On_Epoch>
void train(model::Classifier& network, const utils::Matrix<float>& X, const utils::Matrix<long>& y,
           std::ostream& out, On_Epoch on_epoch) {
    model::Fit_Callbacks callbacks;
    callbacks.on_epoch = [&](const model::Epoch_Report& report) {
        on_epoch(report.epoch, report.training);
        if (report.epoch % report_interval == 0) write_progress_line(out, report.epoch, report.training, report.learning_rate);
    };
    network.fit(X, y, classes, utils::rng(), callbacks);
}

// Scores the trained network once on a freshly drawn validation set and reports it.
inline Score validate(model::Classifier& network, std::ostream& out) {
    utils::Matrix<float> X_val;
    utils::Matrix<long> y_val;
    neural_networks::create_spital_data(points, classes, X_val, y_val);
    const Score validation = network.forward_score(X_val, y_val);
    write_validation_line(out, validation);
    return validation;
}

// The whole run: train on a fresh spiral set, then validate on another.
inline void run_training(std::ostream& out) {
    utils::Matrix<float> X;
    utils::Matrix<long> y;
    neural_networks::create_spital_data(points, classes, X, y);
    model::Classifier network = spiral_classifier();
    train(network, X, y, out, [](unsigned long, const Score&) {});
    validate(network, out);
}

// A program's outer frame: runs run(out) and turns what can go wrong into an exit status. An
// exception becomes one line on err, "NAME: message", and status 1; so does output that could
// not be written, since every line was flushed and a failed stream has lost some of them. The
// lines already written stay written. An allocation that failed is said in words: the sizes
// the library can check are refused before they are allocated, with messages of their own,
// so what is left is memory the machine did not have.
template <typename Run>
int run_program(const std::string& name, Run run, std::ostream& out, std::ostream& err) {
    try {
        run(out);
    } catch (const std::bad_alloc&) {
        err << name << ": out of memory\n";
        return 1;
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
