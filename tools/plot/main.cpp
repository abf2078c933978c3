// spiralnet_plot: runs the training of spiralnet_train, printing the same 12 lines, then
// draws what the network learned as one SVG file: its decision regions over the plane with the
// training points on top, and the loss and accuracy of every epoch.
//
// Exit status: 0 done (or --help), 2 a mistake on the command line (found before anything is
// drawn or written), 1 any other failure, such as a file that cannot be written.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "containers/random.hpp"        // utils::rng
#include "tools/plot/decision_grid.hpp"  // plot::classify_cells
#include "tools/plot/plot_options.hpp"   // plot::parse_plot_options, plot::usage_text
#include "io/replace_file.hpp"           // io::replace_file
#include "tools/plot/svg_picture.hpp"    // plot::draw_picture
#include "training_run.hpp"              // training::spiral_classifier and the run's constants

namespace {

// The run of training::run_training, keeping every epoch's score.
std::string train_and_draw(const plot::Plot_Options& options, std::ostream& out) {
    // A seed replaces the random device's before the first draw: the training set's.
    if (options.seed) utils::rng().seed(*options.seed);
    utils::Matrix<float> X;
    utils::Matrix<long> y;
    neural_networks::create_spital_data(training::points, training::classes, X, y);

    model::Classifier network = training::spiral_classifier();
    std::vector<training::Score> history;
    training::train(network, X, y, out, [&](unsigned long, const training::Score& score) { history.push_back(score); });
    const training::Score validation = training::validate(network, out);

    const std::vector<long> cell_classes = plot::classify_cells(network);
    return plot::draw_picture({X, y, cell_classes, history, validation, options.seed});
}

}  // namespace

int main(int argc, char* argv[]) {
    plot::Plot_Options options;
    try {
        options = plot::parse_plot_options(argc, argv);
    } catch (const plot::Usage_Error& error) {
        std::cerr << "spiralnet_plot: " << error.what() << " (see --help)\n";
        return 2;
    }
    if (options.help) {
        std::cout << plot::usage_text() << std::flush;
        return std::cout ? 0 : 1;
    }

    return training::run_program(
        "spiralnet_plot", [&](std::ostream& out) { io::replace_file(options.out, train_and_draw(options, out)); },
        std::cout, std::cerr);
}
