// spiralnet evaluate: the accuracy of a model on a labelled table, its confusion matrix, and
// each class's precision and recall. Rows whose label is none of the model's classes are
// counted and named, and the rest are scored. For a regressor's model: each target's R^2, mean
// absolute error and root mean squared error.
#include <algorithm>
#include <cstddef>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/csv_table.hpp"         // io::read_prediction_table
#include "io/model_file.hpp"        // io::load_model_file
#include "io/text_checks.hpp"       // io::shown
#include "model/labels.hpp"         // model::encode_labels, model::Unknown_Label
#include "model/regressor.hpp"      // model::target_errors
#include "model/team_chooser.hpp"   // model::prediction_team, model::step_timer
#include "model/trained_model.hpp"  // model::Trained_Model
#include "numerics/reductions.hpp"  // numerics::matargmax_row
#include "tools/cli/command.hpp"    // cli::add_evaluate_command, cli::run_command
#include "tools/cli/output.hpp"     // cli::naming_rows_of
#include "tools/cli/scoring.hpp"    // cli::finite_outputs
#include "tools/cli/table_options.hpp"  // cli::Table_Options, cli::add_table_options
#include "tools/cli/target_columns.hpp"  // cli::split_targets

namespace cli {
namespace {

// Scores a saved model against a labelled CSV table and prints the result as aligned text. The
// command's callback hands the parsed options to run_evaluate, which loads the model first because
// its task decides how the table is read. A regression model goes to evaluate_regression for one
// line of errors per target. Otherwise labels become class indices, the whole table is predicted,
// and a confusion matrix is filled from which accuracy, precision and recall are derived. The
// report goes to the output stream, and the team's figures and phase times are given the error
// stream.
struct Evaluate_Options {
    std::string model_path;
    Table_Options table;
    std::string label;  // empty: the model's label column
    std::optional<int> threads;
    Verbosity verbosity;
};

// Each row's class by the model's label rule, or none for a label the model does not know.
struct Row_Classes {
    // Entry r belongs to table row r. Unknown labels keep an empty entry instead of being dropped,
    // so the same index also reaches the row's prediction.
    std::vector<std::optional<std::size_t>> of_row;
    // Counts rows, repeats included, so it can exceed the size of unknown_labels.
    std::size_t unknown_rows = 0;
    std::vector<std::string> unknown_labels;  // distinct, in the order they first appear
};

// With classes 'a' and 'b', the labels a, 7, b, 7 give the entries 0, none, 1, none, with
// unknown_rows 2 and unknown_labels holding '7' once.
Row_Classes classes_of_rows(const std::vector<std::string>& labels, const std::vector<std::string>& classes) {
    std::map<std::string, std::optional<std::size_t>> class_of_label;  // a table has few distinct labels
    Row_Classes result;
    for (const std::string& label : labels) {
        auto known = class_of_label.find(label);
        if (known == class_of_label.end()) {
            std::optional<std::size_t> index;
            try {
                // Labels are encoded one at a time because encode_labels throws on an unknown one;
                // encoding the whole column in one call would lose the classes of the known rows
                // too. A list of one label has its index in cell (0, 0).
                index = static_cast<std::size_t>(model::encode_labels({label}, classes)(0, 0));
            } catch (const model::Unknown_Label&) {
                result.unknown_labels.push_back(label);
            }
            // Failures are remembered as well as indices, so a repeated unknown label neither
            // throws again nor enters unknown_labels twice.
            known = class_of_label.emplace(label, index).first;
        }
        result.of_row.push_back(known->second);
        if (!known->second) ++result.unknown_rows;
    }
    return result;
}

// "3 rows with labels the model does not know: '2', '7'" (the first ten labels).
std::string unknown_labels_line(const Row_Classes& rows) {
    // Singular or plural follows the number of rows, not of distinct labels: three rows that share
    // the label '2' still read "3 rows with labels".
    return std::to_string(rows.unknown_rows) + (rows.unknown_rows == 1 ? " row with a label" : " rows with labels") +
           " the model does not know: " + quoted_names(rows.unknown_labels);
}

// The table holds the features and every target column, by name; the first target is read as
// the reader's label column, the others beside the features.
void evaluate_regression(const Evaluate_Options& options, const model::Trained_Model& trained, Phase_Clock& clock,
                         std::ostream& out, std::ostream& err) {
    if (!options.label.empty()) {
        throw std::runtime_error("--label names a classifier's column; " + options.model_path + " is a regressor's model");
    }
    const std::vector<std::string>& targets = trained.target_names;
    // Needs a model with at least one target; with a single target this list is empty.
    const std::vector<std::string> others(targets.begin() + 1, targets.end());
    std::vector<std::string> columns = trained.feature_names;
    columns.insert(columns.end(), others.begin(), others.end());
    const io::Prediction_Table table =
        io::read_prediction_table(options.table.data, columns, targets.front(), true, options.table.csv());
    clock.phase("read", std::to_string(table.features.rows()) + " rows");
    // Takes the same column list the reader was given, so that the other targets can be found by
    // name among the features and moved beside the first one.
    const Target_Columns split =
        split_targets(table.features, columns, table.labels, targets.front(), others, io::table_name(options.table.data));
    // Made before the prediction, whose step timer uses it, and reported only after the prediction
    // has run.
    std::optional<model::Team_Chooser> chooser = model::prediction_team(options.threads, split.features.rows());
    const std::vector<model::Target_Errors> errors =
        model::target_errors(trained.regressor.predict(split.features, model::step_timer(chooser)), split.targets);
    report_team(chooser, options.verbosity, err);
    clock.phase("predict");

    // Starting at the heading's own width keeps the unsigned subtractions in the padding below
    // from wrapping when all names are short.
    std::size_t name_width = 6;  // "target"
    for (const std::string& name : targets) name_width = std::max(name_width, name.size());
    const auto cell = [](const std::string& text) { return std::string(text.size() < 12 ? 12 - text.size() : 0, ' ') + text; };
    // Six significant digits, not six decimals: 0.123456789 prints as 0.123457. The local stream
    // leaves the format of out unchanged.
    const auto number = [&](double value) {
        std::ostringstream text;
        text << std::setprecision(6) << value;
        return cell(text.str());
    };
    out << "rows: " << split.targets.rows() << "\n\n";
    out << "target" << std::string(name_width - 6, ' ') << cell("R^2") << cell("MAE") << cell("RMSE") << '\n';
    // errors[t] is paired with targets[t] by position, so the split must keep the model's target
    // order: the first target, then the others.
    for (std::size_t t = 0; t < targets.size(); ++t) {
        out << targets[t] << std::string(name_width - targets[t].size(), ' ') << number(errors[t].r2)
            << number(errors[t].mean_absolute_error) << number(errors[t].root_mean_squared_error) << '\n';
    }
    out << std::flush;
}

void run_evaluate(const Evaluate_Options& options, std::ostream& out, std::ostream& err) {
    Phase_Clock clock(options.verbosity.verbose, err);
    const model::Trained_Model trained = io::load_model_file(options.model_path, io::State_Reading::summary);
    if (trained.task == model::Task::regression) {
        evaluate_regression(options, trained, clock, out, err);
        return;
    }
    const std::string label = options.label.empty() ? trained.label_name : options.label;
    const io::Prediction_Table table = io::read_prediction_table(options.table.data, trained.feature_names, label, true,
                                                                 options.table.csv(), {}, {}, !options.label.empty());
    clock.phase("read", std::to_string(table.features.rows()) + " rows");
    const Row_Classes truth_of = classes_of_rows(table.labels, trained.class_labels);
    // Each row adds at most one to unknown_rows, so this cannot wrap: 10 rows with 3 unknown leave
    // 7 to score.
    const std::size_t rows = table.features.rows() - truth_of.unknown_rows;
    // Stops before any prediction is made, and guarantees that the accuracy below has a
    // denominator above 0.
    if (rows == 0) {
        throw std::runtime_error(io::table_name(options.table.data) + ": " + unknown_labels_line(truth_of) +
                                 "; no row is left to score");
    }
    // Sized by the whole table, since rows with unknown labels are predicted too and skipped only
    // when counting.
    std::optional<model::Team_Chooser> chooser = model::prediction_team(options.threads, table.features.rows());
    // Predicting, the check for finite outputs and the choice of the largest output all run inside
    // the callable, so a failure in any of them passes through naming_rows_of, which holds the
    // table and feature names.
    const utils::Vector<long> predicted = naming_rows_of(io::table_name(options.table.data), trained.feature_names, [&] {
        return numerics::matargmax_row<long>(finite_outputs(
            trained.classifier.predict_proba(table.features, model::step_timer(chooser)), io::table_name(options.table.data)));
    });
    report_team(chooser, options.verbosity, err);
    clock.phase("predict");

    const std::size_t k = trained.class_labels.size();
    // Indexed by true class, then predicted class; both follow the order of class_labels. The
    // cells add up to the number of scored rows.
    std::vector<std::vector<std::size_t>> confusion(k, std::vector<std::size_t>(k, 0));
    std::size_t correct = 0;
    for (std::size_t r = 0; r < table.features.rows(); ++r) {
        if (!truth_of.of_row[r]) continue;
        const std::size_t truth = *truth_of.of_row[r], guess = static_cast<std::size_t>(predicted[r]);
        // Relies on the classifier having one output per class label, so that guess stays below k.
        ++confusion[truth][guess];
        if (truth == guess) ++correct;
    }

    std::size_t name_width = 5;  // "class"
    for (const std::string& name : trained.class_labels) name_width = std::max(name_width, name.size());
    // Used for the matrix alone, whose column headings are class names; the table under it has
    // fixed headings and a width of 9.
    std::size_t cell_width = 9;  // "precision"
    for (const std::string& name : trained.class_labels) cell_width = std::max(cell_width, name.size());
    const auto cell = [](const std::string& text, std::size_t width) {
        return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
    };
    // A class that is never predicted has no precision and one without rows has no recall, so a
    // zero denominator prints "-" instead of dividing. Otherwise three decimals: 2 of 3 gives
    // 0.667.
    const auto fraction = [](std::size_t part, std::size_t whole) {
        if (whole == 0) return std::string("-");
        std::ostringstream text;
        text << std::fixed << std::setprecision(3) << static_cast<double>(part) / static_cast<double>(whole);
        return text.str();
    };

    // Unknown rows are left out of the denominator: 6 correct among 10 rows with 3 unknown prints
    // 0.857 (6 of 7 rows).
    out << "accuracy: " << fraction(correct, rows) << " (" << correct << " of " << rows << " rows)\n";
    if (truth_of.unknown_rows > 0) out << unknown_labels_line(truth_of) << '\n';
    out << '\n';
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
        // The column sum is the denominator of precision and the row sum that of recall. With
        // matrix rows (3, 1) and (2, 4), the first class has 5 predictions and 4 true rows:
        // precision 0.600, recall 0.750.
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
        app.add_subcommand("evaluate", "Accuracy, confusion matrix, precision and recall of the model on DATA.csv (R^2, MAE and RMSE of a regressor's)");
    command->add_option("--model", evaluate->model_path, "The model file (JSON)")->required()->check(Named_File_Validator());
    add_table_options(command, evaluate->table, "A labelled table with the model's feature columns", no_header_scoring_help);
    // An empty name is refused here, which lets run_evaluate read an empty label as the option not
    // given.
    command->add_option("--label", evaluate->label, "The label column (default: the model's)")
        ->check(not_empty("needs a column name"));
    add_threads_option(command, evaluate->threads, "chunks of rows");
    add_verbosity_flags(command, evaluate->verbosity, "Nothing but the report and errors (as without -v)",
                        "Also the team's trial figures and the time of each phase (read, predict)");
    // Copying the shared pointer into the callback keeps the options alive after this function
    // returns; status is held by reference, so the caller's variable must outlive the parse.
    command->callback(
        [=, &status] { run_command(status, [&](std::ostream& out) { run_evaluate(*evaluate, out, std::cerr); }); });
}

}  // namespace cli
