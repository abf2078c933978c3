// spiralnet_plot: runs the training of spiralnet_train, printing the same 12 lines, then
// draws what the network learned as one SVG file: its decision regions over the plane with the
// training points on top, and the loss and accuracy of every epoch. With --html it also writes
// one web page that replays the run from the regions recorded during training.
//
// Exit status: 0 done (or --help), 2 a mistake on the command line (found before anything is
// drawn or written), 1 any other failure, such as a file that cannot be written.
#include <exception>
#include <optional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "containers/random.hpp"        // utils::rng
#include "io/output_paths.hpp"           // io::check_output_file
#include "io/replace_file.hpp"           // io::replace_files
#include "tools/plot/decision_grid.hpp"  // plot::classify_cells
#include "tools/plot/plot_options.hpp"   // plot::parse_plot_options, plot::usage_text
#include "tools/plot/replay_page.hpp"    // plot::draw_replay_page
#include "tools/plot/replay_recording.hpp"  // plot::Replay_Recorder, plot::is_recorded_epoch
#include "tools/plot/svg_picture.hpp"    // plot::draw_picture
#include "training_run.hpp"              // training::spiral_classifier and the run's constants

namespace {

// What one run writes: the picture, and the page when asked for.
struct Drawn_Run {
    std::string picture;
    std::string page;
};

// The spiral run's page: its words and the plane of the picture.
plot::Replay_View spiral_replay_view(const plot::Plot_Options& options, const utils::Matrix<float>& X,
                                     const utils::Matrix<long>& y) {
    plot::Replay_View view;
    const std::string seed = plot::seed_description(options.seed);
    view.title = "The spiral network learning (" + seed + ")";
    view.heading = "Watch the 2-64-3 network learn the three-arm spiral";
    view.run = "spiralnet_plot (" + seed + ")";
    view.widths = {training::input_width, training::hidden_width, training::classes};
    for (std::size_t c = 0; c < training::classes; ++c) view.class_names.push_back(std::to_string(c));
    view.feature_names = {"x", "y"};
    view.map = true;
    view.points = &X;
    view.classes = &y;
    return view;
}

// The run of training::run_training, keeping every epoch's score and, for the page, what the
// recorder takes at the recorded epochs.
Drawn_Run train_and_draw(const plot::Plot_Options& options, std::ostream& out) {
    // A seed replaces the random device's before the first draw: the training set's.
    if (options.seed) utils::rng().seed(*options.seed);
    utils::Matrix<float> X;
    utils::Matrix<long> y;
    neural_networks::create_spital_data(training::points, training::classes, X, y);

    model::Classifier network = training::spiral_classifier();
    std::vector<training::Score> history;
    std::optional<plot::Replay_Recorder> recorder;
    if (options.html) recorder.emplace(plot::spiral_plane, X, false);
    // The recorder reads only the weights, so it may run in the middle of an epoch, between its
    // forward pass and its step, without touching the training.
    training::train(network, X, y, out, [&](unsigned long epoch, const training::Score& score) {
        history.push_back(score);
        const model::Epoch_Report report{epoch, score, std::nullopt, network.network.optimizer.current_learning_rate};
        if (recorder) recorder->on_epoch(network, report, plot::is_recorded_epoch(epoch));
    });
    const training::Score validation = training::validate(network, out);

    const std::vector<long> cell_classes = plot::classify_cells(network);
    Drawn_Run drawn{plot::draw_picture({X, y, cell_classes, history, validation, plot::spiral_view(options.seed)}), {}};
    if (recorder) {
        const plot::Replay_Record record = recorder->finish(network);
        drawn.page = plot::draw_replay_page({spiral_replay_view(options, X, y), record, validation});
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
            // The outputs are checked before the training, and written together after it: when
            // one cannot be written, the other is left as it was too.
            if (options.html) io::check_output_file(*options.html);
            io::check_output_file(options.out);
            const Drawn_Run drawn = train_and_draw(options, out);
            std::vector<std::pair<std::string, std::string>> files;
            if (options.html) files.emplace_back(*options.html, drawn.page);
            files.emplace_back(options.out, drawn.picture);
            io::replace_files(files);
        },
        std::cout, std::cerr);
}
