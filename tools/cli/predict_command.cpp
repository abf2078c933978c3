// spiralnet predict: the predicted class of every row of a table, and on request the
// probabilities and copies of input columns (ids, say), as CSV on standard output or in a file;
// for a regressor's model, one column per target in place of the class.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/csv_table.hpp"             // io::read_prediction_table
#include "io/model_file.hpp"            // io::load_model_file
#include "io/output_paths.hpp"          // io::check_output_file, io::same_output
#include "io/replace_file.hpp"          // io::replace_file
#include "model/team_chooser.hpp"       // model::prediction_team, model::step_timer
#include "model/trained_model.hpp"      // model::Trained_Model
#include "numerics/reductions.hpp"      // numerics::matargmax_row
#include "tools/cli/command.hpp"        // cli::add_predict_command, cli::run_command
#include "tools/cli/output.hpp"         // cli::csv_field, cli::shortest, cli::naming_rows_of
#include "tools/cli/scoring.hpp"        // cli::finite_outputs
#include "tools/cli/table_options.hpp"  // cli::Table_Options, cli::add_table_options

namespace cli {
namespace {

// Filled by the command line parser through the references that add_predict_command binds, except
// keep, which the callback splits out of one text just before the run.
struct Predict_Options {
    std::string model_path;
    Table_Options table;
    std::string output = "-";  // "-": standard output
    // Column names in the order asked for; the same order is used for the reading, the header and
    // the cells of each row.
    std::vector<std::string> keep;
    bool probabilities = false;
    std::optional<int> threads;
    Verbosity verbosity;
};

// A regressor's table of predictions: the kept columns, then each target's prediction.
void write_regression(const Predict_Options& options, const model::Trained_Model& trained,
                      const io::Prediction_Table& table, const utils::Matrix<float>& predictions, std::ostream& out) {
    const char delimiter = options.table.delimiter_char();
    const std::string separator(1, delimiter);
    // table.kept is one flat list, row after row, with kept cells to a row. With two kept columns,
    // the second cell of row 3 (from 0) is at 3 * 2 + 1 = 7.
    const std::size_t kept = options.keep.size();
    std::string text;
    // Each kept name brings its own separator after it, so the targets need one only between
    // themselves, and the line is also right when nothing is kept.
    for (const std::string& name : options.keep) text += csv_field(name, delimiter) + separator;
    for (std::size_t t = 0; t < trained.target_names.size(); ++t) {
        text += (t == 0 ? "" : separator) + csv_field(trained.target_names[t], delimiter);
    }
    out << text << '\n';
    for (std::size_t r = 0; r < predictions.rows(); ++r) {
        // One string is reused for all rows; clearing it rather than making a new one avoids an
        // allocation per row in practice.
        text.clear();
        for (std::size_t k = 0; k < kept; ++k) text += csv_field(table.kept[r * kept + k], delimiter) + separator;
        for (std::size_t c = 0; c < predictions.cols(); ++c) text += (c == 0 ? "" : separator) + shortest(predictions(r, c));
        out << text << '\n';
    }
}

// The table of predictions: the kept columns, the predicted label, the probabilities.
void write_predictions(const Predict_Options& options, const model::Trained_Model& trained,
                       const io::Prediction_Table& table, const utils::Matrix<float>& probabilities, std::ostream& out) {
    // This must come before the arg max: a regressor's columns are separate targets, and the
    // largest of them means nothing.
    if (trained.task == model::Task::regression) {
        write_regression(options, trained, table, probabilities, out);
        return;
    }
    // One class index per row, used below to look up class_labels. run_predict has already refused
    // rows that are not finite, so no label is chosen from NaN.
    const utils::Vector<long> predicted = numerics::matargmax_row<long>(probabilities);
    const char delimiter = options.table.delimiter_char();
    const std::string separator(1, delimiter);
    std::string text;
    for (const std::string& name : options.keep) text += csv_field(name, delimiter) + separator;
    text += csv_field(trained.label_name, delimiter);
    if (options.probabilities) {
        // The name is quoted as a whole: with a comma as delimiter, the class a,b gives the field
        // "p(a,b)" in quotes. The separator goes in front because the label column ends without
        // one.
        for (const std::string& label : trained.class_labels) text += separator + csv_field("p(" + label + ")", delimiter);
    }
    out << text << '\n';
    const std::size_t kept = options.keep.size();
    for (std::size_t r = 0; r < probabilities.rows(); ++r) {
        text.clear();
        for (std::size_t k = 0; k < kept; ++k) text += csv_field(table.kept[r * kept + k], delimiter) + separator;
        text += csv_field(trained.class_labels[static_cast<std::size_t>(predicted[r])], delimiter);
        if (options.probabilities) {
            // The cells follow the columns of the matrix while the header follows class_labels, so
            // the two must agree in number and order.
            for (std::size_t c = 0; c < probabilities.cols(); ++c) text += separator + shortest(probabilities(r, c));
        }
        out << text << '\n';
    }
}

void run_predict(const Predict_Options& options, std::ostream& out, std::ostream& err) {
    const bool to_standard_output = options.output == "-";
    if (!to_standard_output) io::check_output_file(options.output);  // before the work that would be lost
    // Started before the model is loaded, so that the "read" phase takes in the model file as well
    // as the table.
    Phase_Clock clock(options.verbosity.verbose, err);
    const model::Trained_Model trained = io::load_model_file(options.model_path, io::State_Reading::summary);
    const bool regression = trained.task == model::Task::regression;
    // The task is known only once the model is loaded, so the parser cannot refuse this
    // combination. Refusing it here still comes before the table is read.
    if (regression && options.probabilities) {
        throw std::runtime_error(options.model_path + " is a regressor's model: it has no probabilities");
    }
    // A table may hold the label column or a regression's targets (its own training table), which
    // are ignored.
    const std::vector<std::string> other_targets =
        regression ? std::vector<std::string>(trained.target_names.begin() + 1, trained.target_names.end())
                   : std::vector<std::string>();
    // The reader takes one label name and a list of further targets, so targets a, b, c go in as
    // "a" and {b, c}. A regressor therefore needs at least one target: front() and begin() + 1 are
    // undefined on an empty list.
    const io::Prediction_Table table =
        io::read_prediction_table(options.table.data, trained.feature_names,
                                  regression ? trained.target_names.front() : trained.label_name, false,
                                  options.table.csv(), options.keep, other_targets);
    clock.phase("read", std::to_string(table.features.rows()) + " rows");
    // A classification's probabilities, a regression's predictions.
    std::optional<model::Team_Chooser> chooser = model::prediction_team(options.threads, table.features.rows());
    // Two failures can end the run here, both before any prediction is written. A value that
    // overflows in standardisation is reported by row and column through naming_rows_of; outputs
    // that are not finite are reported by finite_outputs, by row alone.
    const utils::Matrix<float> probabilities =
        naming_rows_of(io::table_name(options.table.data), trained.feature_names, [&] {
            return finite_outputs(trained.outputs(table.features, model::step_timer(chooser)),
                                  io::table_name(options.table.data));
        });
    // Comes after the outputs, since the same chooser is given to the step timer while they are
    // computed.
    report_team(chooser, options.verbosity, err);
    clock.phase("predict");
    if (to_standard_output) {
        write_predictions(options, trained, table, probabilities, out);
        out << std::flush;
    } else {
        // The whole CSV is built in memory before the file is touched, so a failure while
        // formatting leaves an existing output as it was, at the cost of holding all the text at
        // once.
        std::ostringstream text;
        write_predictions(options, trained, table, probabilities, text);
        io::replace_file(options.output, text.str());
    }
    clock.phase("write", to_standard_output ? "standard output" : options.output);
}

// "id,name": the parts between commas.
std::vector<std::string> split_at_commas(const std::string& text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        // With no comma left, find gives npos and min turns it into the end of the text, so the
        // last part is cut like the others. "a," gives "a" and "", and an empty text gives one
        // empty part, not none.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        parts.push_back(text.substr(start, comma - start));
        if (comma == text.size()) return parts;
        start = comma + 1;
    }
}

// --keep: column names separated by commas, none empty or named twice.
struct Kept_Columns_Validator : CLI::Validator {
    Kept_Columns_Validator() : CLI::Validator("COLUMN[,COLUMN...]") {
        // An empty result accepts the text and any other is the error message. The text itself is
        // left unchanged, so the callback has to split it again. Spaces are not trimmed: "id,
        // name" asks for a column " name".
        func_ = [](std::string& text) -> std::string {
            std::set<std::string> seen;
            for (const std::string& name : split_at_commas(text)) {
                if (name.empty()) return "needs column names separated by commas, not '" + text + "'";
                if (!seen.insert(name).second) return "names the column '" + name + "' twice";
            }
            return {};
        };
    }
};

}  // namespace

void add_predict_command(CLI::App& app, int& status) {
    auto predict = std::make_shared<Predict_Options>();  // lives as long as the callback
    // The list is taken as one string so that the validator sees all the names together and can
    // find a repeated one.
    auto keep = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("predict", "Write the predicted class (or targets) of every row of DATA.csv as CSV");
    command->add_option("--model", predict->model_path, "The model file (JSON)")->required()->check(Named_File_Validator());
    add_table_options(command, predict->table, "The table to classify (the model's feature columns, by name)",
                      no_header_scoring_help);
    command->add_flag("--probabilities", predict->probabilities, "Add one probability column per class");
    command->add_option("--keep", *keep, "Copy these columns of DATA.csv, in this order, in front of the predictions")
        ->check(Kept_Columns_Validator());
    command->add_option("-o,--output", predict->output, "Where to write the predictions (- for standard output)")
        ->check(output_file_name())
        ->capture_default_str();
    add_threads_option(command, predict->threads, "chunks of rows");
    add_verbosity_flags(command, predict->verbosity, "Nothing but the predictions and errors (as without -v)",
                        "Also the team's trial figures and the time of each phase (read, predict, write)");
    // The shared pointers are captured by value, which keeps the options alive after this function
    // returns; status is captured by reference and must outlive the app's parsing.
    command->callback([=, &status] {
        // Without --keep the text is empty, and splitting it would ask for one column with an
        // empty name.
        if (!keep->empty()) predict->keep = split_at_commas(*keep);
        // The predictions never take the place of what they are made from.
        if (predict->output != "-") {
            // A "-" on either side is a standard stream, not a path, so it is not compared. The
            // check runs before run_command, so its error leaves through the parser like other
            // usage errors.
            for (const std::string& input : {predict->model_path, predict->table.data}) {
                if (input != "-" && io::same_output(predict->output, input)) {
                    throw CLI::ValidationError("--output names the file it reads, '" + input + "'");
                }
            }
        }
        // Timings and team figures go to standard error, which keeps them out of CSV written to
        // standard output.
        run_command(status, [&](std::ostream& out) { run_predict(*predict, out, std::cerr); });
    });
}

}  // namespace cli
