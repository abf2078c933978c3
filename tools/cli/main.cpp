// spiralnet: trains a classifier on a table of numbers, keeps it in a model file, and uses it.
//
//   spiralnet fit DATA.csv --model MODEL.json [options]
//   spiralnet predict --model MODEL.json DATA.csv [--probabilities]
//   spiralnet evaluate --model MODEL.json DATA.csv [--label COLUMN]
//   spiralnet spiral [--points N] [--classes K] [--seed N]
//
// Exit status: 0 done (or --help), 2 a mistake on the command line (found before any work),
// 1 any other failure: a file missing or unreadable, bad data, a bad model file, output that
// cannot be written. Each failure is one line on standard error.
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/cli/commands.hpp"  // cli::run_fit, run_predict, run_evaluate, run_spiral
#include "training_run.hpp"        // training::run_program, the frame that turns failures into status 1

namespace {

// --hidden: widths from 1 to 2^20, separated by commas.
struct Widths_Validator : CLI::Validator {
    Widths_Validator() : CLI::Validator("WIDTH[,WIDTH...]") {
        func_ = [](std::string& text) {
            return cli::parse_widths(text).empty() ? "needs widths from 1 to 1048576 separated by commas, not '" + text + "'"
                                                   : std::string();
        };
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    CLI::App app{"Trains a small fully connected network on a CSV table, keeps it in a model file, and uses it.",
                 "spiralnet"};
    app.require_subcommand(1);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);  // a repeated option: the last wins
    app.set_help_all_flag("--help-all", "Print the help of every command");

    const auto seed_range = CLI::Range(std::uint64_t{0}, std::uint64_t{std::numeric_limits<std::uint32_t>::max()});
    const auto no_header_help = "The file has no header row: its columns are named 1, 2, ...";

    cli::Fit_Options fit;
    std::uint64_t fit_seed = 0;
    CLI::App* fit_command = app.add_subcommand("fit", "Train a classifier on DATA.csv and write its model file");
    fit_command->add_option("data", fit.data, "The training table (CSV, a header row, one column of labels)")->required();
    fit_command->add_option("--model", fit.model_path, "The model file to write (JSON)")->required();
    fit_command->add_option("--label", fit.label, "The label column (default: the last column)");
    fit_command->add_option("--picture", fit.picture,
                            "Draw the training curves (and, for two features, the decision regions) as SVG");
    std::string hidden = "64";
    fit_command->add_option("--hidden", hidden, "Widths of the hidden layers, comma-separated (e.g. 64,32)")
        ->check(Widths_Validator())
        ->capture_default_str();
    fit_command->add_option("--epochs", fit.settings.epochs, "Passes over the training rows")
        ->check(CLI::Range(1ul, 100000000ul))
        ->capture_default_str();
    fit_command->add_option("--learning-rate", fit.settings.learning_rate, "Adam's learning rate")
        ->check(CLI::Range(0.0f, 1e6f))
        ->capture_default_str();
    fit_command->add_option("--decay", fit.settings.decay, "Learning-rate decay: rate / (1 + decay * step)")
        ->check(CLI::Range(0.0f, 1e6f))
        ->capture_default_str();
    fit_command->add_option("--batch-size", fit.settings.batch_size, "Rows per step, in a seeded order (default: all rows)")
        ->check(CLI::Range(std::size_t{1}, std::numeric_limits<std::size_t>::max()));
    fit_command->add_option("--validation-fraction", fit.settings.validation_fraction,
                            "Share of each class held out to validate, seeded (0 for none)")
        ->check(CLI::Range(0.0, 0.95))
        ->capture_default_str();
    bool no_standardize = false;
    fit_command->add_flag("--no-standardize", no_standardize, "Use the features as they are, not scaled to mean 0 and deviation 1");
    fit_command->add_flag("--no-header", fit.no_header, no_header_help);
    CLI::Option* fit_seed_option =
        fit_command->add_option("--seed", fit_seed, "Seed of the run's generator (default: from the random device)")->check(seed_range);
    fit_command->add_option("--report-every", fit.report_every, "Print a line every N epochs (and after the last)")
        ->check(CLI::Range(1ul, std::numeric_limits<unsigned long>::max()))
        ->capture_default_str();
    int threads = 0;
    CLI::Option* threads_option = fit_command->add_option(
        "--threads", threads, "OpenMP team size (default: OMP_NUM_THREADS, else chosen by timing the first steps)")
        ->check(CLI::Range(1, 4096));

    cli::Predict_Options predict;
    CLI::App* predict_command = app.add_subcommand("predict", "Write the predicted class of every row of DATA.csv as CSV");
    predict_command->add_option("--model", predict.model_path, "The model file (JSON)")->required();
    predict_command->add_option("data", predict.data, "The table to classify (the model's feature columns, by name)")->required();
    predict_command->add_flag("--probabilities", predict.probabilities, "Add one probability column per class");
    predict_command->add_flag("--no-header", predict.no_header, no_header_help);

    cli::Evaluate_Options evaluate;
    CLI::App* evaluate_command =
        app.add_subcommand("evaluate", "Accuracy, confusion matrix, precision and recall of the model on DATA.csv");
    evaluate_command->add_option("--model", evaluate.model_path, "The model file (JSON)")->required();
    evaluate_command->add_option("data", evaluate.data, "A labelled table with the model's feature columns")->required();
    evaluate_command->add_option("--label", evaluate.label, "The label column (default: the model's)");
    evaluate_command->add_flag("--no-header", evaluate.no_header, no_header_help);

    cli::Spiral_Options spiral;
    std::uint64_t spiral_seed = 0;
    CLI::App* spiral_command = app.add_subcommand("spiral", "Write the spiral data set as CSV (x, y, class)");
    spiral_command->add_option("--points", spiral.points, "Points per class")
        ->check(CLI::Range(std::size_t{1}, std::size_t{10000000}))
        ->capture_default_str();
    spiral_command->add_option("--classes", spiral.classes, "Number of arms")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000}))
        ->capture_default_str();
    CLI::Option* spiral_seed_option =
        spiral_command->add_option("--seed", spiral_seed, "Seed of the generator (default: from the random device)")->check(seed_range);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::cerr << "spiralnet: " << error.what() << " (see --help)\n";
        return 2;
    }

    if (fit_command->parsed()) {
        fit.settings.hidden = cli::parse_widths(hidden);
        fit.settings.standardize = !no_standardize;
        if (*fit_seed_option) fit.seed = static_cast<std::uint32_t>(fit_seed);
        if (*threads_option) fit.threads = threads;
        return training::run_program("spiralnet", [&](std::ostream& out) { cli::run_fit(fit, out, std::cerr); }, std::cout,
                                     std::cerr);
    }
    if (predict_command->parsed()) {
        return training::run_program("spiralnet", [&](std::ostream& out) { cli::run_predict(predict, out); }, std::cout,
                                     std::cerr);
    }
    if (evaluate_command->parsed()) {
        return training::run_program("spiralnet", [&](std::ostream& out) { cli::run_evaluate(evaluate, out); }, std::cout,
                                     std::cerr);
    }
    if (*spiral_seed_option) spiral.seed = static_cast<std::uint32_t>(spiral_seed);
    return training::run_program("spiralnet", [&](std::ostream& out) { cli::run_spiral(spiral, out); }, std::cout,
                                 std::cerr);
}
