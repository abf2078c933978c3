// The library's own view of the seed-7 run of spiralnet_plot, for the browser tests to compare
// the page with: it trains the same network on the same draws and prints, as one JSON object,
// the trained network's hidden activations at a few cells of the neurons' grid (exact floats),
// and the neurons that are off on every training row at a few epochs and after training.
//
//   replay_page_probe > probe.json
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "containers/random.hpp"             // utils::rng
#include "network/spiral_data.hpp"           // create_spital_data
#include "tools/plot/decision_grid.hpp"      // cell_centres, spiral_plane
#include "tools/plot/replay_recording.hpp"   // neuron_cells
#include "training_run.hpp"                  // training::train, the run's configuration

namespace {

// The hidden neurons that give 0 on every row.
std::string dead_neurons(const model::Classifier& network, const utils::Matrix<float>& X) {
    const utils::Matrix<float> activations = network.hidden_activations(X, 0);
    std::string list;
    for (std::size_t j = 0; j < activations.cols(); ++j) {
        bool active = false;
        for (std::size_t r = 0; r < activations.rows(); ++r) active = active || activations(r, j) != 0.0f;
        if (!active) list += (list.empty() ? "" : ",") + std::to_string(j);
    }
    return "[" + list + "]";
}

}  // namespace

int main() {
    utils::rng().seed(7);
    utils::Matrix<float> X;
    utils::Matrix<long> y;
    neural_networks::create_spital_data(training::points, training::classes, X, y);
    model::Classifier network = training::spiral_classifier();
    std::ostringstream ignored;
    std::string dead_at = "{";
    training::train(network, X, y, ignored, [&](unsigned long epoch, const training::Score&) {
        for (const unsigned long probed : {0ul, 1ul, 2ul, 10ul, 25ul, 100ul, 1000ul}) {
            if (epoch != probed) continue;
            dead_at += (dead_at.size() > 1 ? ",\"" : "\"") + std::to_string(epoch) + "\":" + dead_neurons(network, X);
        }
    });
    dead_at += "}";

    const utils::Matrix<float> centres = plot::cell_centres(plot::spiral_plane, plot::neuron_cells);
    const utils::Matrix<float> activations = network.hidden_activations(centres, 0);
    std::string values;
    for (const std::size_t neuron : {0ul, 5ul, 17ul, 33ul, 47ul, 63ul}) {
        for (const std::size_t cell : {0ul, 39ul, 421ul, 820ul, 1234ul, 1560ul, 1599ul}) {
            char text[96];
            std::snprintf(text, sizeof text, "%s{\"neuron\":%zu,\"cell\":%zu,\"value\":%.9g}", values.empty() ? "" : ",",
                          neuron, cell, static_cast<double>(activations(cell, neuron)));
            values += text;
        }
    }
    std::cout << "{\"activations\":[" << values << "],\"deadAt\":" << dead_at
              << ",\"deadTrained\":" << dead_neurons(network, X) << "}\n";
    return std::cout ? 0 : 1;
}
