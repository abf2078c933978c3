// spiralnet: trains a classifier on a table of numbers, keeps it in a model file, and uses it.
//
//   spiralnet fit DATA.csv --model MODEL.json [options]
//   spiralnet predict --model MODEL.json DATA.csv [--probabilities] [--keep COLUMNS] [--output FILE]
//   spiralnet evaluate --model MODEL.json DATA.csv [--label COLUMN]
//   spiralnet spiral [--points N] [--classes K] [--seed N]
//   spiralnet export --model MODEL.json [--onnx MODEL.onnx] [--c-header MODEL.h [--name NAME]]
//   spiralnet inspect MODEL.json [--json]
//   spiralnet --version
//
// Each command is a file of this folder with its own setup function (command.hpp).
//
// Exit status: 0 done (or --help, --version), 2 a mistake on the command line (found before any
// work), 1 any other failure: a file missing or unreadable, bad data, a bad model file, output
// that cannot be written; 130 and 143 for a fit stopped by SIGINT (Ctrl-C) or SIGTERM, which
// writes no model file. Each failure is one line on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "io/text_checks.hpp"         // io::printable
#include "io/version.hpp"             // io::spiralnet_version
#include "tools/cli/command.hpp"      // cli::add_fit_command and the other commands
#include "tools/cli/suggestions.hpp"  // cli::unknown_word_message

namespace {

// Every name an option of the command goes by: "--epochs", "-q".
std::vector<std::string> option_names(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// The line for a mistake: an unknown command or option named (with the known one it most likely
// stands for), else CLI11's own message.
std::string usage_message(const CLI::App& app, const CLI::ParseError& error) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const std::vector<std::string> words = app.remaining();
    if (chosen.empty() && !words.empty() && words.front().front() != '-') {  // the command comes first
        std::vector<std::string> commands;
        for (const CLI::App* known : app.get_subcommands({})) commands.push_back(known->get_name());
        return cli::unknown_word_message("command", words.front(), commands);
    }
    const CLI::App& command = chosen.empty() ? app : *chosen.front();
    for (std::string word : command.remaining()) {
        if (word.size() > 1 && word.front() == '-') {
            word = word.substr(0, word.find('='));
            return cli::unknown_word_message("option", word, option_names(command));
        }
    }
    return std::string(error.what()) + " (see --help)";
}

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
    cli::add_export_command(app, status);
    cli::add_inspect_command(app, status);

    // One version for the program, its model files and the Python package: the build's.
    const std::string version = std::string("spiralnet ") + io::spiralnet_version;
    app.set_version_flag("--version", version);
    for (CLI::App* command : app.get_subcommands({})) command->set_version_flag("--version", version);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version_shown) {
        return app.exit(version_shown);
    } catch (const CLI::ParseError& error) {
        std::cerr << "spiralnet: " << io::printable(usage_message(app, error)) << '\n';  // an option's value as typed
        return 2;
    }
    return status;
}
