// spiralnet evaluate: the accuracy of a model on a labelled table, its confusion matrix, and
// each class's precision and recall.
#include <algorithm>
#include <cstddef>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/csv_table.hpp"         // io::read_prediction_table
#include "io/model_file.hpp"        // io::load_model_file
#include "model/labels.hpp"         // model::encode_labels, model::Unknown_Label
#include "model/trained_model.hpp"  // model::Trained_Model
#include "numerics/reductions.hpp"  // numerics::matargmax_row
#include "tools/cli/command.hpp"    // cli::add_evaluate_command, cli::run_command
#include "tools/cli/scoring.hpp"    // cli::finite_probabilities

namespace cli {
namespace {

struct Evaluate_Options {
    std::string model_path;
    std::string data;
    std::string label;  // empty: the model's label column
    bool no_header = false;
};

void run_evaluate(const Evaluate_Options& options, std::ostream& out) {
    const model::Trained_Model trained = io::load_model_file(options.model_path);
    const std::string label = options.label.empty() ? trained.label_name : options.label;
    const io::Prediction_Table table = io::read_prediction_table(options.data, trained.feature_names, label, true,
                                                                 io::Csv_Options{!options.no_header});
    utils::Matrix<long> y;
    try {
        y = model::encode_labels(table.labels, trained.class_labels);
    } catch (const model::Unknown_Label& unknown) {
        throw std::runtime_error(options.data + ": row " + std::to_string(unknown.row + 1) + ": label '" + unknown.label +
                                 "' is not a class of the model");
    }
    const utils::Vector<long> predicted =
        numerics::matargmax_row<long>(finite_probabilities(trained, table.features, options.data));

    const std::size_t k = trained.class_labels.size(), rows = table.features.rows();
    std::vector<std::vector<std::size_t>> confusion(k, std::vector<std::size_t>(k, 0));
    std::size_t correct = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const auto truth = static_cast<std::size_t>(y(r, 0)), guess = static_cast<std::size_t>(predicted[r]);
        ++confusion[truth][guess];
        if (truth == guess) ++correct;
    }

    std::size_t name_width = 5;  // "class"
    for (const std::string& name : trained.class_labels) name_width = std::max(name_width, name.size());
    std::size_t cell_width = 9;  // "precision"
    for (const std::string& name : trained.class_labels) cell_width = std::max(cell_width, name.size());
    const auto cell = [](const std::string& text, std::size_t width) {
        return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
    };
    const auto fraction = [](std::size_t part, std::size_t whole) {
        if (whole == 0) return std::string("-");
        std::ostringstream text;
        text << std::fixed << std::setprecision(3) << static_cast<double>(part) / static_cast<double>(whole);
        return text.str();
    };

    out << "accuracy: " << fraction(correct, rows) << " (" << correct << " of " << rows << " rows)\n\n";
    out << "confusion matrix (rows: true class, columns: predicted class)\n";
    out << std::string(name_width, ' ');
    for (const std::string& name : trained.class_labels) out << "  " << cell(name, cell_width);
    out << '\n';
    for (std::size_t t = 0; t < k; ++t) {
        out << trained.class_labels[t] << std::string(name_width - trained.class_labels[t].size(), ' ');
        for (std::size_t p = 0; p < k; ++p) out << "  " << cell(std::to_string(confusion[t][p]), cell_width);
        out << '\n';
    }
    out << '\n' << "class" << std::string(name_width - 5, ' ') << "  " << cell("precision", 9) << "  " << cell("recall", 9)
        << "  " << cell("rows", 9) << '\n';
    for (std::size_t c = 0; c < k; ++c) {
        std::size_t predicted_as_c = 0, of_class_c = 0;
        for (std::size_t other = 0; other < k; ++other) {
            predicted_as_c += confusion[other][c];
            of_class_c += confusion[c][other];
        }
        out << trained.class_labels[c] << std::string(name_width - trained.class_labels[c].size(), ' ') << "  "
            << cell(fraction(confusion[c][c], predicted_as_c), 9) << "  " << cell(fraction(confusion[c][c], of_class_c), 9)
            << "  " << cell(std::to_string(of_class_c), 9) << '\n';
    }
    out << std::flush;
}

}  // namespace

void add_evaluate_command(CLI::App& app, int& status) {
    auto evaluate = std::make_shared<Evaluate_Options>();  // lives as long as the callback
    CLI::App* command =
        app.add_subcommand("evaluate", "Accuracy, confusion matrix, precision and recall of the model on DATA.csv");
    command->add_option("--model", evaluate->model_path, "The model file (JSON)")->required();
    command->add_option("data", evaluate->data, "A labelled table with the model's feature columns")->required();
    command->add_option("--label", evaluate->label, "The label column (default: the model's)");
    command->add_flag("--no-header", evaluate->no_header, no_header_help);
    command->callback([=, &status] { run_command(status, [&](std::ostream& out) { run_evaluate(*evaluate, out); }); });
}

}  // namespace cli
