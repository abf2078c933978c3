// plot::Replay_Recorder: what the replay page shows of a training run, taken while it trains.
// At each epoch it keeps the score, the learning rate and the size of each layer's weight
// change; at the recorded epochs, and once for the trained network, a frame: the class of every
// cell of the plane, each hidden neuron's activation over a coarse grid (a table of two
// features) or over the training rows (any other table), the neurons that are off on every
// training row, and the weights from each neuron to the classes.
//
// It reads the network only through its const prediction methods, so it may run between an
// epoch's forward pass and its step without changing a bit of the training.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "containers/matrix.hpp"         // utils::Matrix
#include "model/classifier.hpp"          // model::Classifier, model::Score, model::Epoch_Report
#include "tools/plot/decision_grid.hpp"  // Plane, cell_centres, classify_cells

namespace plot {

constexpr std::size_t neuron_cells = 40;          // each side of a neuron's grid over the plane
constexpr std::size_t neuron_levels = 4;          // 0: off; 1 to 3: up to a third, two thirds, all of its scale
constexpr std::size_t histogram_bins = 9;         // 0: off; 1 to 8: up to an eighth, a quarter, ... of its scale
constexpr std::size_t shown_neuron_limit = 64;    // a wider last hidden layer shows its first 64

// The spiral run's frames: every epoch up to 50, every 10th up to 300, every 50th after.
inline bool is_recorded_epoch(unsigned long epoch) {
    return epoch <= 50 || (epoch <= 300 && epoch % 10 == 0) || epoch % 50 == 0;
}

// The same schedule stretched over a fit of any length, about a hundred frames, and the last
// epoch.
inline bool is_recorded_epoch(unsigned long epoch, unsigned long epochs) {
    const unsigned long stride = std::max(1ul, epochs / 1000);
    return epoch + 1 == epochs || (epoch % stride == 0 && is_recorded_epoch(epoch / stride));
}

// The scale of a neuron's levels: its peak (largest activation) rounded up to three
// significant digits, as the double that its printed form "%.3g" reads back as, so the page
// and the program agree on it exactly. 0 for a neuron off everywhere; a non-finite peak stays so.
inline double level_scale(float peak) {
    const auto value = static_cast<double>(peak);
    if (!(value > 0.0) || !std::isfinite(value)) return value > 0.0 ? value : 0.0;
    const double step = std::pow(10.0, std::floor(std::log10(value)) - 2.0);
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", std::ceil(value / step) * step);
    return std::strtod(text, nullptr);
}

// The level of an activation against its neuron's scale: 0 when the neuron is off, else
// ceil(activation / scale * (levels - 1)), from 1 to levels - 1. Computed in double, as the
// page's script computes it from the same two numbers.
inline std::uint8_t level_of(float activation, double scale, std::size_t levels) {
    if (!(activation > 0.0f) || !(scale > 0.0)) return 0;
    const double top = static_cast<double>(levels - 1);
    const double scaled = std::ceil(static_cast<double>(activation) / scale * top);
    return static_cast<std::uint8_t>(std::clamp(scaled, 1.0, top));
}

// The network as it was at one moment of the run.
struct Recorded_Frame {
    unsigned long epoch;                      // scored after `epoch` updates; the trained frame: the last epoch,
                                              // whose update it has taken too
    std::vector<long> cell_classes;           // grid_cells^2, in cell order (a map only)
    std::vector<std::uint8_t> neuron_levels;  // shown neurons x neuron_cells^2, neuron by neuron (a map only)
    std::vector<std::uint32_t> histograms;    // shown neurons x histogram_bins row counts (no map only)
    std::vector<double> scales;               // each shown neuron's level_scale on its grid or rows
    std::vector<std::size_t> dead;            // the last hidden layer's neurons off on every training row
    std::vector<float> outgoing;              // shown neurons x classes: the output layer's weights
};

struct Replay_Record {
    std::vector<model::Score> history;              // one training score per epoch
    std::vector<float> learning_rates;              // the rate in use at each epoch
    std::vector<std::vector<double>> update_sizes;  // per layer, per epoch: the norm of its weight change (NaN: unknown)
    std::vector<Recorded_Frame> frames;             // the recorded epochs, then the trained network
    std::size_t hidden_width = 0;                   // of the last hidden layer
    std::size_t shown_neurons = 0;
};

class Replay_Recorder {
public:
    // `training_rows` are the rows the loss sees, as they were read. `after_steps`: the network
    // an epoch reports on has taken that epoch's steps already (mini-batches).
    Replay_Recorder(std::optional<Plane> plane, utils::Matrix<float> training_rows, bool after_steps)
        : plane_(plane), rows_(std::move(training_rows)), after_steps_(after_steps) {
        if (plane_) neuron_centres_ = cell_centres(*plane_, neuron_cells);
    }

    void on_epoch(const model::Classifier& network, const model::Epoch_Report& report, bool records_frame) {
        record_.history.push_back(report.training);
        record_.learning_rates.push_back(report.learning_rate);
        if (after_steps_ || report.epoch > 0) add_update_sizes(network);
        if (records_frame) record_.frames.push_back(frame_of(network, report.epoch));
    }

    // After fit: the trained network's frame, and the last update's size when the last
    // report came before it.
    Replay_Record finish(const model::Classifier& network) {
        if (!after_steps_) add_update_sizes(network);
        const auto epochs = static_cast<unsigned long>(record_.history.size());
        record_.frames.push_back(frame_of(network, epochs > 0 ? epochs - 1 : 0));
        record_.hidden_width = network.network.layers.back().weights.rows();
        record_.shown_neurons = std::min(record_.hidden_width, shown_neuron_limit);
        return std::move(record_);
    }

private:
    std::optional<Plane> plane_;
    utils::Matrix<float> rows_;
    bool after_steps_;
    utils::Matrix<float> neuron_centres_;
    std::vector<std::vector<float>> previous_weights_;
    Replay_Record record_;

    // The norm of each layer's change since the last call, summed in double; an unknown one
    // (no earlier weights) is NaN.
    void add_update_sizes(const model::Classifier& network) {
        const std::size_t layers = network.network.layers.size();
        record_.update_sizes.resize(layers);
        for (std::size_t l = 0; l < layers; ++l) {
            const std::vector<float>& weights = network.network.layers[l].weights.data;
            double size = std::numeric_limits<double>::quiet_NaN();
            if (l < previous_weights_.size()) {
                double sum = 0.0;
                for (std::size_t i = 0; i < weights.size(); ++i) {
                    const double change = static_cast<double>(weights[i]) - static_cast<double>(previous_weights_[l][i]);
                    sum += change * change;
                }
                size = std::sqrt(sum);
            }
            record_.update_sizes[l].push_back(size);
        }
        previous_weights_.resize(layers);
        for (std::size_t l = 0; l < layers; ++l) previous_weights_[l] = network.network.layers[l].weights.data;
    }

    Recorded_Frame frame_of(const model::Classifier& network, unsigned long epoch) const {
        const std::size_t last_hidden = network.network.activations.size() - 1;
        const utils::Matrix<float> on_rows = network.hidden_activations(rows_, last_hidden);
        const std::size_t width = on_rows.cols();
        const std::size_t shown = std::min(width, shown_neuron_limit);
        Recorded_Frame frame{epoch, {}, {}, {}, {}, {}, {}};
        for (std::size_t j = 0; j < width; ++j) {
            bool active = false;
            for (std::size_t r = 0; r < on_rows.rows() && !active; ++r) active = on_rows(r, j) > 0.0f;
            if (!active) frame.dead.push_back(j);
        }
        // Over the plane's grid for a map, else over the training rows.
        const utils::Matrix<float> on_grid =
            plane_ ? network.hidden_activations(neuron_centres_, last_hidden) : utils::Matrix<float>();
        const utils::Matrix<float>& values = plane_ ? on_grid : on_rows;
        for (std::size_t j = 0; j < shown; ++j) {
            float peak = 0.0f;
            for (std::size_t r = 0; r < values.rows(); ++r) peak = std::max(peak, values(r, j));
            frame.scales.push_back(level_scale(peak));
        }
        if (plane_) {
            frame.cell_classes = classify_cells(network, *plane_);
            frame.neuron_levels.reserve(shown * values.rows());
            for (std::size_t j = 0; j < shown; ++j) {
                for (std::size_t r = 0; r < values.rows(); ++r) {
                    frame.neuron_levels.push_back(level_of(values(r, j), frame.scales[j], neuron_levels));
                }
            }
        } else {
            frame.histograms.assign(shown * histogram_bins, 0);
            for (std::size_t j = 0; j < shown; ++j) {
                for (std::size_t r = 0; r < values.rows(); ++r) {
                    ++frame.histograms[j * histogram_bins + level_of(values(r, j), frame.scales[j], histogram_bins)];
                }
            }
        }
        const utils::Matrix<float>& output_weights = network.network.layers.back().weights;
        for (std::size_t j = 0; j < shown; ++j) {
            for (std::size_t c = 0; c < output_weights.cols(); ++c) frame.outgoing.push_back(output_weights(j, c));
        }
        return frame;
    }
};

}  // namespace plot
