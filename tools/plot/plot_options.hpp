// The command line of spiralnet_plot, read by CLI11: --seed N, --out FILE, --html FILE, --help.
// The value options also take the attached form --seed=N; a repeated option keeps its last
// value. Every mistake throws Usage_Error with a one-line message before the program has drawn
// a number or touched a file. CLI11 reads every value before it acts on --help, so a missing
// value or a bad seed anywhere is a mistake even with --help; an unknown option is not.
#pragma once

#include <CLI/CLI.hpp>

#include "io/output_paths.hpp"  // io::output_name_mistake, io::same_output

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace plot {

struct Usage_Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Plot_Options {
    std::optional<std::uint32_t> seed;  // none: the generator seeds itself from the random device
    std::string out = "spiral.svg";
    std::optional<std::string> html;  // the replay page, when asked for
    bool help = false;                // --help was given; nothing else is done
};

namespace detail {

// Decimal digits only, no sign, no spaces, at most 4294967295.
inline std::optional<std::uint32_t> seed_value(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
        if (value > UINT32_MAX) return std::nullopt;  // checked per digit, so the sum never wraps
    }
    return static_cast<std::uint32_t>(value);
}

// CLI11 puts "--seed: " in front of a check's message.
inline std::string seed_mistake(const std::string& text) {
    return "'" + text + "' is not a decimal number from 0 to 4294967295";
}

// The options as CLI11 reads them into `options`, the seed as text. The seed is checked while
// CLI11 reads it, so a bad seed before --help is still a mistake; CLI11 checks no empty value,
// so parse_plot_options checks those afterwards.
inline void describe_options(CLI::App& app, std::string& seed_text, Plot_Options& options) {
    app.footer(
        "Trains the spiral network as spiralnet_train does, prints the same 12 lines, and\n"
        "draws the decision regions, the training points and the training curves as SVG;\n"
        "with --html it also writes one web page that replays the run epoch by epoch.");
    app.set_help_flag("--help", "print this text and exit");
    app.get_formatter()->column_width(16);
    const auto last_counts = CLI::MultiOptionPolicy::TakeLast;
    app.add_option("--seed", seed_text, "seed the random generator with N (0 to 4294967295) for a repeatable run")
        ->type_name("N")
        ->multi_option_policy(last_counts)
        ->check([](const std::string& text) { return seed_value(text) ? std::string() : seed_mistake(text); });
    app.add_option("--out", options.out, "write the picture to FILE (default spiral.svg)")
        ->type_name("FILE")
        ->multi_option_policy(last_counts);
    app.add_option("--html", options.html, "also write the replay page to FILE")
        ->type_name("FILE")
        ->multi_option_policy(last_counts);
}

}  // namespace detail

inline std::string usage_text() {
    CLI::App app("", "spiralnet_plot");
    std::string seed_text;
    Plot_Options options;
    detail::describe_options(app, seed_text, options);
    return app.help();
}

inline Plot_Options parse_plot_options(int argc, const char* const argv[]) {
    CLI::App app("", "spiralnet_plot");
    std::string seed_text;
    Plot_Options options;
    detail::describe_options(app, seed_text, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        options.help = true;
        return options;
    } catch (const CLI::ExtrasError&) {
        // CLI11's message lists the extras out of order; name the first one instead.
        const std::string first = app.remaining().empty() ? std::string() : app.remaining().front();
        if (!first.empty() && first[0] == '-') throw Usage_Error("unknown option '" + first + "'");
        throw Usage_Error("unexpected argument '" + first + "'");
    } catch (const CLI::ParseError& error) {
        throw Usage_Error(error.what());
    }

    if (app.count("--seed") > 0) {
        const std::optional<std::uint32_t> seed = detail::seed_value(seed_text);
        if (!seed) throw Usage_Error("--seed: " + detail::seed_mistake(seed_text));
        options.seed = seed;
    }
    if (const std::optional<std::string> mistake = io::output_name_mistake(options.out)) {
        throw Usage_Error("--out: " + *mistake);
    }
    if (options.html) {
        if (const std::optional<std::string> mistake = io::output_name_mistake(*options.html)) {
            throw Usage_Error("--html: " + *mistake);
        }
        if (io::same_output(*options.html, options.out)) {
            throw Usage_Error("--out and --html name the same file '" + options.out + "'");
        }
    }
    return options;
}

}  // namespace plot
