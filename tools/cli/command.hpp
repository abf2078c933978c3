// How a command joins spiralnet's command line. Each command lives in a file of its own and has
// one setup function: it adds its subcommand and options to the program's CLI11 app and a
// callback that runs the command once the whole line is read, leaving the exit status in
// `status`. A command can therefore only ever run its own work.
#pragma once

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "io/output_paths.hpp"  // io::output_name_mistake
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

// A number from low to high, both included. CLI11's own range lets "nan" through, which compares
// false both ways; this one refuses it and infinities.
inline CLI::Validator finite_range(double low, double high) {
    const std::string description = "needs a finite number from " + CLI::detail::to_string(low) + " to " +
                                    CLI::detail::to_string(high);
    return CLI::Validator(
        [=](std::string& text) {
            double value = 0.0;
            const bool in_range = CLI::detail::lexical_cast(text, value) && std::isfinite(value) && value >= low &&
                                  value <= high;
            return in_range ? std::string() : description + ", not '" + text + "'";
        },
        "NUMBER in [" + CLI::detail::to_string(low) + " - " + CLI::detail::to_string(high) + "]");
}

// An output file's name that names no file ("", "out/", ".."): a mistake of the command line.
inline CLI::Validator output_file_name() {
    return CLI::Validator(
        [](std::string& text) {
            const std::optional<std::string> mistake = io::output_name_mistake(text);
            return mistake ? *mistake : std::string();
        },
        "FILE");
}

// Runs a command's work with standard output as `out`: status 0, or 1 with one line on standard
// error for any failure, including output that could not be written.
template <typename Work>
void run_command(int& status, Work&& work) {
    status = training::run_program("spiralnet", std::forward<Work>(work), std::cout, std::cerr);
}

}  // namespace cli
