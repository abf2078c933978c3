// The command line of spiralnet_plot: --seed N, --out FILE, --help, read left to right.
// Both value options also take the attached form --seed=N, --out=FILE; a repeated option
// keeps its last value. Every mistake throws Usage_Error with a one-line message before the
// program has drawn a number or touched a file.
#pragma once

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
    bool help = false;  // --help was given; the options after it are not read
};

inline const char* usage_text() {
    return "usage: spiralnet_plot [--seed N] [--out FILE]\n"
           "Trains the spiral network as spiralnet_train does, prints the same 12 lines, and\n"
           "draws the decision regions, the training points and the training curves as SVG.\n"
           "  --seed N    seed the random generator with N (0 to 4294967295) for a repeatable picture\n"
           "  --out FILE  write the picture to FILE (default spiral.svg)\n"
           "  --help      print this text and exit\n";
}

// Decimal digits only, no sign, no spaces, at most 4294967295.
inline std::uint32_t parse_seed(const std::string& text) {
    const Usage_Error error("--seed needs a decimal number from 0 to 4294967295, not '" + text + "'");
    if (text.empty()) throw error;
    std::uint64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') throw error;
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
        if (value > UINT32_MAX) throw error;  // checked per digit, so the sum never wraps
    }
    return static_cast<std::uint32_t>(value);
}

inline Plot_Options parse_plot_options(int argc, const char* const argv[]) {
    Plot_Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help") {
            options.help = true;
            return options;
        }
        if (argument.empty() || argument[0] != '-') throw Usage_Error("unexpected argument '" + argument + "'");
        const std::string name = argument.substr(0, argument.find('='));
        if (name != "--seed" && name != "--out") throw Usage_Error("unknown option '" + argument + "'");

        std::string value;
        if (name.size() < argument.size()) {
            value = argument.substr(name.size() + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            throw Usage_Error(name + " needs a value");
        }

        if (name == "--seed") {
            options.seed = parse_seed(value);
        } else {
            if (value.empty()) throw Usage_Error("--out needs a file name");
            options.out = value;
        }
    }
    return options;
}

}  // namespace plot
