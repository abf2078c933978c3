// How a command joins spiralnet's command line. Each command lives in a file of its own and has
// one setup function: it adds its subcommand and options to the program's CLI11 app and a
// callback that runs the command once the whole line is read, leaving the exit status in
// `status`. A command can therefore only ever run its own work.
#pragma once

#include <cstdint>
#include <iostream>
#include <limits>
#include <ostream>
#include <utility>

#include <CLI/CLI.hpp>

#include "training_run.hpp"  // training::run_program, the frame that turns failures into status 1

namespace cli {

void add_fit_command(CLI::App& app, int& status);
void add_predict_command(CLI::App& app, int& status);
void add_evaluate_command(CLI::App& app, int& status);
void add_spiral_command(CLI::App& app, int& status);

inline constexpr const char* no_header_help = "The file has no header row: its columns are named 1, 2, ...";

// A seed is a 32-bit unsigned number; read into 64 bits so that a larger one is refused, not wrapped.
inline CLI::Range seed_range() {
    return CLI::Range(std::uint64_t{0}, std::uint64_t{std::numeric_limits<std::uint32_t>::max()});
}

// Runs a command's work with standard output as `out`: status 0, or 1 with one line on standard
// error for any failure, including output that could not be written.
template <typename Work>
void run_command(int& status, Work&& work) {
    status = training::run_program("spiralnet", std::forward<Work>(work), std::cout, std::cerr);
}

}  // namespace cli
