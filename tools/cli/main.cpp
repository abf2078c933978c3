// spiralnet: trains a classifier on a table of numbers, keeps it in a model file, and uses it.
//
//   spiralnet fit DATA.csv --model MODEL.json [options]
//   spiralnet predict --model MODEL.json DATA.csv [--probabilities]
//   spiralnet evaluate --model MODEL.json DATA.csv [--label COLUMN]
//   spiralnet spiral [--points N] [--classes K] [--seed N]
//
// Each command is a file of this folder with its own setup function (command.hpp).
//
// Exit status: 0 done (or --help), 2 a mistake on the command line (found before any work),
// 1 any other failure: a file missing or unreadable, bad data, a bad model file, output that
// cannot be written. Each failure is one line on standard error.
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/cli/command.hpp"  // cli::add_fit_command and the other commands

int main(int argc, char* argv[]) {
    CLI::App app{"Trains a small fully connected network on a CSV table, keeps it in a model file, and uses it.",
                 "spiralnet"};
    app.require_subcommand(1);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);  // a repeated option: the last wins
    app.set_help_all_flag("--help-all", "Print the help of every command");

    int status = 0;  // the command's, set by its callback
    cli::add_fit_command(app, status);
    cli::add_predict_command(app, status);
    cli::add_evaluate_command(app, status);
    cli::add_spiral_command(app, status);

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
    return status;
}
