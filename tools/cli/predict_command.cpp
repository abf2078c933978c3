// spiralnet predict: the predicted class of every row of a table, and on request the
// probabilities, as CSV on standard output.
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include "io/csv_table.hpp"         // io::read_prediction_table
#include "io/model_file.hpp"        // io::load_model_file
#include "model/trained_model.hpp"  // model::Trained_Model
#include "numerics/reductions.hpp"  // numerics::matargmax_row
#include "tools/cli/command.hpp"    // cli::add_predict_command, cli::run_command
#include "tools/cli/output.hpp"     // cli::csv_field, cli::shortest
#include "tools/cli/scoring.hpp"    // cli::finite_probabilities

namespace cli {
namespace {

struct Predict_Options {
    std::string model_path;
    std::string data;
    bool probabilities = false;
    bool no_header = false;
};

void run_predict(const Predict_Options& options, std::ostream& out) {
    const model::Trained_Model trained = io::load_model_file(options.model_path);
    const io::Prediction_Table table = io::read_prediction_table(options.data, trained.feature_names, trained.label_name,
                                                                 false, io::Csv_Options{!options.no_header});
    const utils::Matrix<float> probabilities = finite_probabilities(trained, table.features, options.data);
    const utils::Vector<long> predicted = numerics::matargmax_row<long>(probabilities);

    std::string text = csv_field(trained.label_name);
    if (options.probabilities) {
        for (const std::string& label : trained.class_labels) text += "," + csv_field("p(" + label + ")");
    }
    out << text << '\n';
    for (std::size_t r = 0; r < probabilities.rows(); ++r) {
        text = csv_field(trained.class_labels[static_cast<std::size_t>(predicted[r])]);
        if (options.probabilities) {
            for (std::size_t c = 0; c < probabilities.cols(); ++c) text += "," + shortest(probabilities(r, c));
        }
        out << text << '\n';
    }
    out << std::flush;
}

}  // namespace

void add_predict_command(CLI::App& app, int& status) {
    auto predict = std::make_shared<Predict_Options>();  // lives as long as the callback
    CLI::App* command = app.add_subcommand("predict", "Write the predicted class of every row of DATA.csv as CSV");
    command->add_option("--model", predict->model_path, "The model file (JSON)")->required();
    command->add_option("data", predict->data, "The table to classify (the model's feature columns, by name)")->required();
    command->add_flag("--probabilities", predict->probabilities, "Add one probability column per class");
    command->add_flag("--no-header", predict->no_header, no_header_help);
    command->callback([=, &status] { run_command(status, [&](std::ostream& out) { run_predict(*predict, out); }); });
}

}  // namespace cli
