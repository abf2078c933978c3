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
// cannot be written; 130 and 143 for a fit stopped by SIGINT (Ctrl-C) or SIGTERM, which writes
// no model file. Each failure is one line on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/cli/command.hpp"  // cli::add_fit_command and the other commands

namespace {

// A standard stream that was closed when the program started gets /dev/null, opened so that
// it takes no writes: otherwise the next file opened would take its number, and the report
// written to "standard output" would go into that file, a model file's temporary perhaps.
void hold_closed_standard_streams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = open("/dev/null", O_RDONLY);
            if (null != fd && null != -1) {
                dup2(null, fd);
                close(null);
            }
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    hold_closed_standard_streams();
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
