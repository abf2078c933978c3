// spiralnet_plot: runs the training of spiralnet_train, printing the same 12 lines, then
// draws what the network learned as one SVG file: its decision regions over the plane with the
// training points on top, and the loss and accuracy of every epoch. With --html it also writes
// one web page that replays the run from the regions recorded during training.
//
// Exit status: 0 done (or --help), 2 a mistake on the command line (found before anything is
// drawn or written), 1 any other failure, such as a file that cannot be written.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "containers/random.hpp"        // utils::rng
#include "io/replace_file.hpp"           // io::replace_file
#include "tools/plot/decision_grid.hpp"  // plot::classify_cells
#include "tools/plot/plot_options.hpp"   // plot::parse_plot_options, plot::usage_text
#include "tools/plot/replay_page.hpp"    // plot::draw_replay_page, plot::is_recorded_epoch
#include "tools/plot/svg_picture.hpp"    // plot::draw_picture
#include "training_run.hpp"              // training::spiral_classifier and the run's constants

namespace {

// What one run writes: the picture, and the page when asked for.
struct Drawn_Run {
    std::string picture;
    std::string page;
};

// The run of training::run_training, keeping every epoch's score and, for the page, the
// regions at the recorded epochs.
Drawn_Run train_and_draw(const plot::Plot_Options& options, std::ostream& out) {
    // A seed replaces the random device's before the first draw: the training set's.
    if (options.seed) utils::rng().seed(*options.seed);
    utils::Matrix<float> X;
    utils::Matrix<long> y;
    neural_networks::create_spital_data(training::points, training::classes, X, y);

    model::Classifier network = training::spiral_classifier();
    std::vector<training::Score> history;
    std::vector<plot::Recorded_Frame> frames;
    // Classifying the cells reads only the weights, so the frames may be taken in the middle of
    // an epoch, between its forward pass and its step, without touching the training.
    training::train(network, X, y, out, [&](unsigned long epoch, const training::Score& score) {
        history.push_back(score);
        if (options.html && plot::is_recorded_epoch(epoch)) frames.push_back({epoch, plot::classify_cells(network)});
    });
    const training::Score validation = training::validate(network, out);

    const std::vector<long> cell_classes = plot::classify_cells(network);
    Drawn_Run drawn{plot::draw_picture({X, y, cell_classes, history, validation, plot::spiral_view(options.seed)}), {}};
    if (options.html) {
        drawn.page = plot::draw_replay_page({X, y, frames, cell_classes, history, validation, options.seed});
    }
    return drawn;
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
        "spiralnet_plot",
        [&](std::ostream& out) {
            // The page first: when it cannot be written, the picture is left as it was too.
            const Drawn_Run drawn = train_and_draw(options, out);
            if (options.html) io::replace_file(*options.html, drawn.page);
            io::replace_file(options.out, drawn.picture);
        },
        std::cout, std::cerr);
}
