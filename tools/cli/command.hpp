// How a command joins spiralnet's command line. Each command lives in a file of its own and has
// one setup function: it adds its subcommand and options to the program's CLI11 app and a
// callback that runs the command once the whole line is read, leaving the exit status in
// `status`. A command can therefore only ever run its own work.
#pragma once

#include <charconv>
#include <chrono>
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
#include "model/team_chooser.hpp"       // model::Team_Chooser
#include "model/training_settings.hpp"  // model::Setting_Range, model::range_text
#include "training_run.hpp"  // training::run_program, the frame that turns failures into status 1

namespace cli {

void add_fit_command(CLI::App& app, int& status);
void add_predict_command(CLI::App& app, int& status);
void add_evaluate_command(CLI::App& app, int& status);
void add_spiral_command(CLI::App& app, int& status);
void add_export_command(CLI::App& app, int& status);
void add_inspect_command(CLI::App& app, int& status);

inline constexpr const char* no_header_help = "The file has no header row: its columns are named 1, 2, ...";
// predict and evaluate: how a table without header meets a model trained on named columns.
inline constexpr const char* no_header_scoring_help =
    "The file has no header row: its columns are named 1, 2, ...; for a model trained on named columns they "
    "are read by position: the model's features in order, then the label column if there is one more";

// -q/--quiet and -v/--verbose, which exclude each other.
struct Verbosity {
    bool quiet = false;
    bool verbose = false;
};

inline void add_verbosity_flags(CLI::App* command, Verbosity& verbosity, const std::string& quiet_help,
                                const std::string& verbose_help) {
    CLI::Option* quiet = command->add_flag("-q,--quiet", verbosity.quiet, quiet_help);
    command->add_flag("-v,--verbose", verbosity.verbose, verbose_help)->excludes(quiet);
}

// A verbose line about one phase of a command: "spiralnet: read: 1.23 ms (150 rows)".
class Phase_Clock {
public:
    Phase_Clock(bool shown, std::ostream& err) : shown_(shown), err_(err) {}

    // The time since the clock was made or last ended a phase.
    void phase(const std::string& name, const std::string& detail = "") {
        const Clock::time_point now = Clock::now();
        if (shown_) {
            char ms[32];
            const double elapsed = std::chrono::duration<double, std::milli>(now - start_).count();
            const auto written = std::to_chars(ms, ms + sizeof ms, elapsed, std::chars_format::fixed, 2);
            err_ << "spiralnet: " << name << ": " << std::string(ms, written.ptr) << " ms"
                 << (detail.empty() ? "" : " (" + detail + ")") << '\n';
        }
        start_ = now;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    std::ostream& err_;
    Clock::time_point start_ = Clock::now();
};

// A whole number from `low` to `high`, in decimal digits alone, handed on without leading
// zeros: the parser would read "010" as octal (8) and "0x10" as 16, and take a number beyond
// the type's range as its largest value. The help shows the range as CLI::Range shows it.
template <typename T>
CLI::Validator whole_number_in(T low, T high) {
    return CLI::Validator(
        [low, high](std::string& text) {
            T value{};
            const char* end = text.data() + text.size();
            const auto [stop, fault] = std::from_chars(text.data(), end, value);  // no space, no sign but -
            if (fault != std::errc() || stop != end || value < low || value > high) {
                return "needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" + text + "'";
            }
            text = std::to_string(value);
            return std::string();
        },
        CLI::Range(low, high).get_description());
}

// --threads N, the OpenMP team of the command's products (1 to 4096); without it the team is
// OMP_NUM_THREADS's, else chosen by timing the command's first `steps` ("steps", "chunks of rows").
inline void add_threads_option(CLI::App* command, std::optional<int>& threads, const std::string& steps) {
    command
        ->add_option_function<int>(
            "--threads", [&threads](const int& team) { threads = team; },
            "OpenMP team size (default: OMP_NUM_THREADS, else chosen by timing the first " + steps + ")")
        ->transform(whole_number_in(1, 4096));
}

// After work whose team a chooser timed: the team chosen and its trials, on err with -v only
// (by default predict and evaluate say nothing on err but their errors).
inline void report_team(std::optional<model::Team_Chooser>& chooser, const Verbosity& verbosity, std::ostream& err) {
    if (!chooser) return;
    chooser->finish();
    if (verbosity.verbose) err << "spiralnet: " << chooser->report(true) << '\n';
}

// A model file is always a named file: "--model -" would otherwise make a file named "-", or
// read standard input where a table was meant. The same holds for fit's picture.
struct Named_File_Validator : CLI::Validator {
    Named_File_Validator() : CLI::Validator("FILE") {
        func_ = [](std::string& text) -> std::string {
            if (text.empty()) return "the file name is empty";
            return text == "-" ? "takes a file name, not - (standard input or output); ./- names a file called -" : "";
        };
    }
};

// A seed is a 32-bit unsigned number.
inline CLI::Validator seed_range() { return whole_number_in(std::uint32_t{0}, std::numeric_limits<std::uint32_t>::max()); }

// A finite number in a setting's range ("[0, 1)"). CLI11's own range lets "nan" through, which
// compares false both ways; this one refuses it and infinities.
inline CLI::Validator finite_range(const model::Setting_Range& range) {
    const std::string text_of_range = model::range_text(range);
    return CLI::Validator(
        [=](std::string& text) {
            double value = 0.0;
            const bool in_range = CLI::detail::lexical_cast(text, value) && std::isfinite(value) && range.holds(value);
            return in_range ? std::string() : "needs a finite number in " + text_of_range + ", not '" + text + "'";
        },
        "NUMBER in " + text_of_range);
}

// An output file's name that names no file ("", "out/", ".."): a mistake of the command line.
// A value an option cannot be given empty: it would read as the option not given (no column is
// named '', no file either).
inline CLI::Validator not_empty(const std::string& mistake) {
    return CLI::Validator([mistake](std::string& text) { return text.empty() ? mistake : std::string(); }, "");
}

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
