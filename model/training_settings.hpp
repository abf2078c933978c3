// model::Training_Settings and the one table of its settings.
//
// Every setting of a fit is one row of `setting_rows`: its name (the model file's key and the
// Python parameter), its member, its range, its help, the command line's option and the Python
// parameter that set it, and the model-file version that first records it. The members'
// initialisers are the defaults. The checks (check_settings), the model file's reader and writer,
// the Python bindings (which hand the table to the estimators' parameter checks, defaults and
// docstrings) and the command line's options all go through for_each_setting, so a setting is
// added in two places: its member and its row.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "model/network.hpp"  // Adam_Settings

namespace model {

// The defaults are those of the command line and the Python estimators, chosen on the shipped
// tables: 64 hidden neurons, 1000 full-batch epochs at Adam's rate 0.001, standardised features,
// no penalty, no early stopping. A front end that holds out another fraction by default says so
// where it sets it (the command line holds out 0.2 to report on; Python holds out only to stop
// early).
struct Training_Settings {
    std::vector<std::size_t> hidden{64};  // widths of the hidden layers, at least one
    unsigned long epochs = 1000;          // passes over the training rows
    float learning_rate = 0.001f;         // Adam's settings
    float learning_rate_decay = 0.0f;     // the rate at step t: learning_rate / (1 + learning_rate_decay * t)
    float epsilon = 1e-7f;
    float beta_1 = 0.9f;
    float beta_2 = 0.999f;
    std::size_t batch_size = 0;           // rows per step; 0, or at least the row count: the full batch
    double validation_fraction = 0.0;     // held out before training (by the head's rule); 0: none
    bool standardize = true;              // scale each feature to mean 0 and deviation 1 first
    bool scale_initial_weights = true;    // draws from [-1, 1) times sqrt(6 / (inputs + neurons));
                                          // false: the raw draws, as every layer makes them
    float alpha = 0.0f;                   // the L2 penalty: alpha / (2 n) times the squared weights
    bool early_stopping = false;          // stop when the held-out loss stops improving
    unsigned long n_iter_no_change = 10;  // epochs without an improvement before stopping early
    double tol = 1e-4;                    // the least improvement of the held-out loss that counts

    Adam_Settings adam() const { return {learning_rate, learning_rate_decay, epsilon, beta_1, beta_2}; }
};

// The values a setting may take: from low to high, each end included unless it is open. An
// infinite high end is no bound; a real value must be finite besides.
struct Setting_Range {
    double low;
    double high;
    bool low_open = false;
    bool high_open = false;

    bool holds(double value) const {
        return !std::isnan(value) && (low_open ? value > low : value >= low) &&
               (std::isinf(high) ? true : (high_open ? value < high : value <= high));
    }
};

// "[0, 1)", "[1, 100000000]", "[0, inf)": a range as the messages, the help and the docstrings write it.
inline std::string number_text(double value) {
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[32];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%g", value);
    }
    return text;
}

inline std::string range_text(const Setting_Range& range) {
    return std::string(range.low_open ? "(" : "[") + number_text(range.low) + ", " + number_text(range.high) +
           (range.high_open || std::isinf(range.high) ? ")" : "]");
}

// One row of the table. T is the member's type: std::vector<std::size_t> (the hidden widths,
// each width in the range), an unsigned whole number, float or double, or bool (no range).
template <typename T>
struct Setting {
    using Value = T;
    const char* name;              // the model file's key, the Python settings' key
    T Training_Settings::*member;
    Setting_Range range;
    const char* help;              // what it does, for --help and the docstrings
    const char* option;            // the command line's option ("--epochs"), "" when it has none; a
                                   // flag's option sets the opposite of the default
    const char* option_alias;      // another name of the option kept for older command lines, or ""
    const char* python;            // the Python parameter, "" when Python does not set it
    unsigned first_version;        // the first model-file version that records it; older files read the default
    unsigned named_since;          // the first model-file version that records it under `name`
    const char* old_key;           // the key of the files before named_since (read, never written), or ""
    bool zero_is_none;             // a whole number: 0 stands for "none" besides the range (batch_size)
};

// What the command line and Python allow a hidden width (the library is bounded by the element
// limit of a matrix, which a fit checks before it allocates).
constexpr double max_hidden_width = 1048576.0;  // 2^20
constexpr double unbounded = std::numeric_limits<double>::infinity();

// The table. Its order is the model file's order of keys; keep a new row's place at the end so
// that older files keep their order.
inline const auto& setting_rows() {
    using S = Training_Settings;
    static const auto rows = std::make_tuple(
        Setting<std::vector<std::size_t>>{"hidden", &S::hidden, {1, max_hidden_width},
                                          "Widths of the hidden layers", "--hidden", "", "hidden_layer_sizes", 1, 1, "", false},
        Setting<unsigned long>{"epochs", &S::epochs, {1, 1e8}, "Passes over the training rows", "--epochs", "",
                               "epochs", 1, 1, "", false},
        Setting<float>{"learning_rate", &S::learning_rate, {0, 1e6}, "Adam's learning rate", "--learning-rate", "",
                       "learning_rate", 1, 1, "", false},
        Setting<float>{"learning_rate_decay", &S::learning_rate_decay, {0, 1e6},
                       "Learning-rate decay: rate / (1 + learning_rate_decay * step)", "--learning-rate-decay", "--decay",
                       "learning_rate_decay", 1, 3, "decay", false},
        Setting<float>{"epsilon", &S::epsilon, {0, 1e6}, "Adam's epsilon", "", "", "", 1, 1, "", false},
        Setting<float>{"beta_1", &S::beta_1, {0, 1, false, true}, "Adam's decay of the first moments", "", "", "", 1, 1, "",
                       false},
        Setting<float>{"beta_2", &S::beta_2, {0, 1, false, true}, "Adam's decay of the second moments", "", "", "", 1, 1, "",
                       false},
        Setting<std::size_t>{"batch_size", &S::batch_size, {1, unbounded},
                             "Rows per step, in a seeded order; without it, every row at each step", "--batch-size", "",
                             "batch_size", 1, 1, "", true},
        Setting<double>{"validation_fraction", &S::validation_fraction, {0, 1, false, true},
                        "Share of the rows held out to validate (of each class, for a classifier), seeded; 0: none",
                        "--validation-fraction", "", "validation_fraction", 1, 1, "", false},
        Setting<bool>{"standardize", &S::standardize, {0, 1},
                      "Scale each feature (and a regression's targets) to mean 0 and deviation 1 over the training rows "
                      "(--no-standardize: use them as they are)",
                      "--no-standardize", "", "standardize", 1, 1, "", false},
        Setting<bool>{"scale_initial_weights", &S::scale_initial_weights, {0, 1},
                      "Scale the initial weights by sqrt(6 / (inputs + neurons))", "", "", "", 1, 1, "", false},
        Setting<float>{"alpha", &S::alpha, {0, 1e6},
                       "L2 penalty: alpha / (2 n) times the sum of squared weights (not biases) joins the loss",
                       "--alpha", "", "alpha", 3, 3, "", false},
        Setting<bool>{"early_stopping", &S::early_stopping, {0, 1},
                      "Stop when the held-out loss has not improved by tol for n_iter_no_change epochs, and keep "
                      "the best epoch",
                      "--early-stopping", "", "early_stopping", 3, 3, "", false},
        Setting<unsigned long>{"n_iter_no_change", &S::n_iter_no_change, {1, unbounded},
                               "Epochs without an improvement before stopping early", "--n-iter-no-change", "",
                               "n_iter_no_change", 3, 3, "", false},
        Setting<double>{"tol", &S::tol, {0, 1e6}, "The least improvement of the held-out loss that counts",
                        "--tol", "", "tol", 3, 3, "", false});
    return rows;
}

// Calls visit(row) for every row, in the table's order.
template <typename Visitor>
void for_each_setting(Visitor&& visit) {
    std::apply([&](const auto&... row) { (visit(row), ...); }, setting_rows());
}

// The checks fit makes of its settings, each with its message, which `model_name` starts.
inline void check_settings(const Training_Settings& settings, const std::string& model_name = "Classifier") {
    for_each_setting([&](const auto& row) {
        using T = typename std::decay_t<decltype(row)>::Value;
        const T& value = settings.*row.member;
        if constexpr (std::is_same_v<T, std::vector<std::size_t>>) {
            // The library's widths are bounded by the element limit (check_sizes), not the front ends' cap.
            if (value.empty()) throw std::runtime_error(model_name + ": at least one hidden layer is needed");
            for (const std::size_t width : value) {
                if (width == 0) throw std::runtime_error(model_name + ": a hidden layer needs at least one neuron");
            }
        } else if constexpr (std::is_same_v<T, bool>) {
            // either value will do
        } else if constexpr (std::is_integral_v<T>) {
            if (!(row.zero_is_none && value == 0) && !row.range.holds(static_cast<double>(value))) {
                const std::string allowed = range_text(row.range) + (row.zero_is_none ? " or 0" : "");
                throw std::runtime_error(model_name + ": " + row.name + " must be a whole number in " + allowed);
            }
        } else {
            if (!std::isfinite(value) || !row.range.holds(static_cast<double>(value))) {
                throw std::runtime_error(model_name + ": " + row.name + " must be a finite number in " +
                                         range_text(row.range));
            }
        }
    });
}

}  // namespace model
