// spiralnet fit: trains a classifier (or, with --task regression, a regressor) on a CSV table
// and writes its model file, and on request a picture of the fit. Reports go to standard output; the chosen team and the progress bar to
// standard error.
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/csv_table.hpp"             // io::read_training_table
#include "io/model_file.hpp"            // io::save_model_file
#include "io/output_paths.hpp"          // io::check_output_file, io::same_output
#include "io/replace_file.hpp"          // io::replace_file
#include "io/text_checks.hpp"           // io::shown
#include "model/classifier.hpp"         // model::Classifier
#include "model/labels.hpp"             // model::classes_of, model::encode_labels, model::continuous_labels
#include "model/regressor.hpp"          // model::Regressor
#include "model/sampling.hpp"           // model::stratified_split, model::held_out_rows, model::select_rows, model::iota_indices
#include "model/team_chooser.hpp"       // model::team_for, model::Team_Chooser
#include "model/trained_model.hpp"      // model::Trained_Model
#include "numerics/reductions.hpp"      // numerics::weight_total
#include "model/training_settings.hpp"  // model::for_each_setting, the table of settings
#include "tools/cli/command.hpp"        // cli::add_fit_command, cli::run_command
#include "tools/cli/interruption.hpp"   // cli::note_interruptions, cli::stop_if_interrupted, cli::begin_replacing_files
#include "tools/cli/output.hpp"         // cli::widths_text, cli::naming_rows_of, cli::quoted_names
#include "tools/cli/table_options.hpp"  // cli::Table_Options, cli::add_table_options
#include "tools/cli/target_columns.hpp" // cli::split_targets
#include "tools/plot/decision_grid.hpp"  // plot::classify_cells, plot::plane_around
#include "tools/plot/regression_picture.hpp"  // plot::draw_regression_picture
#include "tools/plot/replay_page.hpp"    // plot::draw_replay_page, the replay page of spiralnet_plot
#include "tools/plot/replay_recording.hpp"  // plot::Replay_Recorder, plot::is_recorded_epoch
#include "tools/plot/svg_picture.hpp"    // plot::draw_picture, the picture of spiralnet_plot

namespace cli {
namespace {

// The team of the OpenMP runtime is the user's when OMP_NUM_THREADS is set.
// "64,32": the widths of the hidden layers, each within the table's range; empty when the text is not that.
std::vector<std::size_t> parse_widths(const std::string& text) {
    std::vector<std::size_t> widths;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::size_t width = 0;
        const char* first = text.data() + start;
        const char* last = text.data() + comma;
        const auto [end, error] = std::from_chars(first, last, width);
        if (first == last || error != std::errc() || end != last || width == 0 ||
            static_cast<double>(width) > model::max_hidden_width) {
            return {};
        }
        widths.push_back(width);
        if (comma == text.size()) return widths;
        start = comma + 1;
    }
}

// "a,b,c": the names between the commas.
std::vector<std::string> split_names(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        names.push_back(text.substr(start, comma - start));
        if (comma == text.size()) return names;
        start = comma + 1;
    }
}

// --hidden: widths within the table's range, separated by commas.
struct Widths_Validator : CLI::Validator {
    Widths_Validator() : CLI::Validator("WIDTH[,WIDTH...]") {
        func_ = [](std::string& text) {
            return parse_widths(text).empty() ? "needs widths from 1 to " + model::number_text(model::max_hidden_width) +
                                                    " separated by commas, not '" + text + "'"
                                              : std::string();
        };
    }
};

// An option for every row of the settings' table that has one, bound to `settings` (which
// holds the command line's defaults); the hidden widths go to `hidden` as text, parsed by the
// fit. A flag sets the opposite of its setting's default.
void add_setting_options(CLI::App* command, model::Training_Settings& settings, std::string& hidden) {
    model::for_each_setting([&](const auto& row) {
        using T = typename std::decay_t<decltype(row)>::Value;
        if (*row.option == '\0') return;
        const std::string names = *row.option_alias == '\0' ? std::string(row.option)
                                                            : std::string(row.option) + "," + row.option_alias;
        T& value = settings.*row.member;
        if constexpr (std::is_same_v<T, std::vector<std::size_t>>) {
            command->add_option(names, hidden, std::string(row.help) + ", comma-separated (e.g. 64,32)")
                ->check(Widths_Validator())
                ->capture_default_str();
        } else if constexpr (std::is_same_v<T, bool>) {
            const bool flipped = !(model::Training_Settings{}.*row.member);
            command->add_flag_callback(names, [&value, flipped] { value = flipped; }, row.help);
        } else if constexpr (std::is_integral_v<T>) {
            const T high = std::isinf(row.range.high) ? std::numeric_limits<T>::max() : static_cast<T>(row.range.high);
            CLI::Option* option = command->add_option(names, value, row.help)->transform(whole_number_in(static_cast<T>(row.range.low), high));
            if (!row.zero_is_none) option->capture_default_str();
        } else {
            command->add_option(names, value, row.help)->check(finite_range(row.range))->capture_default_str();
        }
    });
}

struct Fit_Options {
    Table_Options table;
    std::string model_path;
    std::string resume;  // the model file whose fit goes on; empty: a fresh fit
    unsigned long resumed_epochs = 0;  // a resumed fit: the epochs its file had done
    std::string task = "classification";  // or "regression"
    std::string label;  // classification: empty: the last column
    std::vector<std::string> targets;  // regression: empty: the last column
    std::string picture;  // the training curves (and regions, for two features) as SVG; empty: none
    std::string replay;   // the replay page (HTML) of a classification; empty: none
    std::string validation;  // a table of held-out rows, in place of a share of the training rows; empty: none
    Verbosity verbosity;
    model::Classifier_Settings settings = default_settings();
    std::string weights;  // the column of the rows' sample weights; empty: the rows weigh alike
    bool balanced_classes = false;  // --class-weight balanced
    std::optional<std::uint32_t> seed;  // none: one from the random device, printed
    unsigned long report_every = 100;
    std::optional<int> threads;

    // The table's defaults but one: the command line holds out a fifth of each class (of the
    // rows, for a regression) to report on.
    static model::Classifier_Settings default_settings() {
        model::Classifier_Settings settings;
        settings.validation_fraction = 0.2;
        return settings;
    }
};

// A progress bar on err when err is a terminal, the fit is not quiet and has run for a second; cleared
// before each report line and at the end.
class Progress_Bar {
public:
    Progress_Bar(std::ostream& err, unsigned long epochs, bool wanted)
        : err_(err), epochs_(epochs), shown_(wanted && isatty(STDERR_FILENO) == 1) {}

    void update(unsigned long epochs_done) {
        if (!shown_) return;
        const Clock::time_point now = Clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - drawn_ < std::chrono::milliseconds(200)) return;
        drawn_ = now;
        const unsigned long width = 30, filled = epochs_done * width / epochs_;
        err_ << "\r[" << std::string(filled, '#') << std::string(width - filled, ' ') << "] epoch " << epochs_done << "/"
             << epochs_ << std::flush;
        visible_ = true;
    }

    void clear() {
        if (!visible_) return;
        err_ << "\r\033[K" << std::flush;
        visible_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::ostream& err_;
    unsigned long epochs_;
    bool shown_;
    bool visible_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_{};
};

// The last part of a path.
std::string file_name_of(const std::string& path) {
    return path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
}

// The picture of a fit: its curves, and for a table of two features the regions over the
// table's range (a twentieth wider on each side) with its rows on top.
std::string fit_picture(const model::Trained_Model& trained, const std::string& data, const utils::Matrix<float>& points,
                        const utils::Matrix<long>& y, const std::vector<model::Score>& history,
                        const std::vector<model::Score>& validation_history, const std::optional<model::Score>& validation) {
    const model::Classifier& classifier = trained.classifier;
    plot::Picture_View view;
    const std::string seed = "seed " + std::to_string(trained.seed);
    view.title = "What the " + widths_text(classifier.widths()) + " network learned from " + file_name_of(data) + " (" + seed + ")";
    view.heading = view.title;
    view.class_names = trained.class_labels;
    view.last_epoch = history.empty() ? 0 : history.size() - 1;
    view.map = points.cols() == 2 && points.rows() > 0;
    std::vector<long> cell_classes;
    if (view.map) {
        view.plane = plot::plane_around(points);
        view.ticks_x = plot::ticks_of(view.plane.low_x, view.plane.high_x);
        view.ticks_y = plot::ticks_of(view.plane.low_y, view.plane.high_y);
        view.x_name = trained.feature_names[0];
        view.y_name = trained.feature_names[1];
        cell_classes = plot::classify_cells(classifier, view.plane);
    }
    return plot::draw_picture({points, y, cell_classes, history, validation, view, validation_history, trained.record().best_epoch});
}

// The replay page of a fit: its words, and for a table of two features the plane around the
// rows, all of them drawn, the held-out ones marked.
std::string fit_replay_page(const model::Trained_Model& trained, const std::string& data, const utils::Matrix<float>& points,
                            const utils::Matrix<long>& y, const std::vector<bool>& held_out,
                            const plot::Replay_Record& record, const std::optional<model::Score>& validation) {
    plot::Replay_View view;
    const std::string widths = widths_text(trained.classifier.widths());
    const std::string seed = "seed " + std::to_string(trained.seed);
    view.title = "The " + widths + " network learning " + file_name_of(data) + " (" + seed + ")";
    view.heading = "Watch the " + widths + " network learn " + file_name_of(data);
    view.run = "spiralnet fit on " + file_name_of(data) + " (" + seed + ")";
    view.widths = trained.classifier.widths();
    view.class_names = trained.class_labels;
    view.feature_names = trained.feature_names;
    view.map = points.cols() == 2 && points.rows() > 0;
    if (view.map) {
        view.plane = plot::plane_around(points);
        view.points = &points;
        view.classes = &y;
        view.held_out = held_out;
    }
    view.trained_score_name = "held-out";
    return plot::draw_replay_page({view, record, validation});
}

// "acc" and "accuracy" for a classifier's score, "r2" for a regressor's, and their values.
inline float metric_of(const model::Score& score) { return model::Classification_Head::metric_of(score); }
inline float metric_of(const model::Regression_Score& score) { return model::Regression_Head::metric_of(score); }

struct Metric_Names {
    const char* in_lines;   // in the epoch lines
    const char* in_summary;
};

template <typename Score>
struct Fit_Run {
    std::optional<model::Epoch_Report_Of<Score>> last;
    std::optional<model::Epoch_Report_Of<Score>> kept;  // early stopping: the report of the epoch kept
    std::vector<Score> history;  // every epoch's training score, when a picture is drawn
    std::vector<Score> validation_history;  // and, with early stopping, every epoch's held-out score
    unsigned long epochs = 0;     // run
    double seconds = 0.0;
};

// Early stopping keeps the epoch of the lowest held-out loss (the first of equals): its report is
// the one the summary shows, once the trainer's record confirms the epoch.
template <typename Score>
void note_kept(Fit_Run<Score>& run, const model::Epoch_Report_Of<Score>& report) {
    if (report.validation && (!run.kept || report.validation->loss < run.kept->validation->loss)) run.kept = report;
}
template <typename Score>
void confirm_kept(Fit_Run<Score>& run, const model::Training_Record& record) {
    if (run.kept && (!record.best_epoch || run.kept->epoch != *record.best_epoch)) run.kept.reset();
}

// The epochs of a fit and their report lines; `fit(callbacks)` runs the model's fit.
// `also_on_epoch`, when set, sees every report first (the replay's recorder).
template <typename Score, typename Fit>
Fit_Run<Score> run_epochs(const Fit_Options& options, const Metric_Names& names, Phase_Clock& clock, std::ostream& out,
                          std::ostream& err, Fit fit,
                          const std::function<void(const model::Epoch_Report_Of<Score>&)>& also_on_epoch = {}) {
    std::optional<model::Team_Chooser> chooser = model::team_for(options.threads, "step");
    Progress_Bar bar(err, options.settings.epochs, !options.verbosity.quiet);
    Fit_Run<Score> run;
    model::Fit_Callbacks_Of<Score> callbacks;
    callbacks.validation_every = options.report_every;
    callbacks.on_prepared = [&] {
        clock.phase(options.settings.standardize ? "standardise" : "prepare",
                    options.settings.validation_fraction > 0.0 ? "and hold out the validation part" : "");
    };
    callbacks.on_step = [&](unsigned long) {
        stop_if_interrupted();
        if (chooser) chooser->on_step();
    };
    callbacks.on_epoch = [&](const model::Epoch_Report_Of<Score>& report) {
        run.last = report;
        run.epochs = report.epoch + 1;
        if (options.settings.early_stopping) note_kept(run, report);
        if (also_on_epoch) also_on_epoch(report);
        if (!options.picture.empty()) {
            run.history.push_back(report.training);
            if (options.settings.early_stopping) run.validation_history.push_back(*report.validation);
        }
        if (report.epoch % options.report_every == 0 || report.ends_fit) {
            bar.clear();
            // With an L2 penalty the training loss is the penalised one (the held-out loss is the data's).
            out << "epoch: " << report.epoch << (options.settings.alpha > 0.0f ? ", loss (with L2 penalty): " : ", loss: ")
                << report.training.loss << ", " << names.in_lines << ": "
                << metric_of(report.training);
            if (report.validation) {
                out << ", val_loss: " << report.validation->loss << ", val_" << names.in_lines << ": "
                    << metric_of(*report.validation);
            }
            out << ", lr: " << report.learning_rate << std::endl;
        }
        bar.update(report.epoch + 1);
    };
    const auto start = std::chrono::steady_clock::now();
    try {
        fit(callbacks);
    } catch (const Interrupted&) {
        bar.clear();  // the message that follows starts its own line
        throw;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bar.clear();
    if (chooser) {
        chooser->finish();
        if (!options.verbosity.quiet) {
            err << "spiralnet: " << chooser->report(options.verbosity.verbose) << '\n';
        }
    }
    clock.phase("fit", std::to_string(run.epochs) + " epochs");
    return run;
}

// The held-out score of the network the model holds: the kept epoch's with early stopping, else
// the last epoch's.
template <typename Score>
std::optional<Score> kept_validation(const Fit_Options& options, const Fit_Run<Score>& run) {
    const std::optional<model::Epoch_Report_Of<Score>>& shown = options.settings.early_stopping ? run.kept : run.last;
    return shown ? shown->validation : std::nullopt;
}

// The column --weights names, taken out of the features of the table `data` (the training
// table, or the validation table): one weight per row, each a finite number (the table reader
// has checked that) of at least 0, not all 0. The table's features and names are left without it.
utils::Vector<float> take_weights(const Fit_Options& options, const std::string& data, utils::Matrix<float>& features,
                                  std::vector<std::string>& names, const std::string& label_name) {
    utils::Vector<float> weights;
    if (options.weights.empty()) return weights;
    if (options.weights == label_name) {
        throw std::runtime_error(data + ": --weights names the column '" + io::shown(label_name) + "', which is " +
                                 (options.task == "regression" ? "a target" : "the label column"));
    }
    const auto found = std::find(names.begin(), names.end(), options.weights);
    if (found == names.end()) throw io::Data_Error(data + ": no column named '" + io::shown(options.weights) + "' (--weights)");
    const auto column = static_cast<std::size_t>(found - names.begin());
    if (names.size() == 1) throw io::Data_Error(data + ": no feature columns beside the weights column");
    utils::Matrix<float> rest(features.rows(), features.cols() - 1, 0.0f);
    weights.data.resize(features.rows());
    for (std::size_t r = 0; r < features.rows(); ++r) {
        const float weight = features(r, column);
        if (weight < 0.0f) {
            std::ostringstream text;
            text << data << ": row " << r + 1 << ": column '" << io::shown(options.weights) << "': the weight " << weight
                 << " is negative; weights are numbers of at least 0";
            throw io::Data_Error(text.str());
        }
        weights[r] = weight;
        for (std::size_t c = 0, kept = 0; c < features.cols(); ++c) {
            if (c != column) rest(r, kept++) = features(r, c);
        }
    }
    const double total = numerics::weight_total(weights);
    if (!(total > 0.0)) {
        throw io::Data_Error(data + ": column '" + io::shown(options.weights) + "': every weight is 0; a row must weigh more");
    }
    if (total > static_cast<double>(std::numeric_limits<float>::max())) {
        std::ostringstream text;
        text << data << ": column '" << io::shown(options.weights) << "': the weights add up to " << total
             << ", more than the largest float; they weigh the rows against each other, so they can be scaled down";
        throw io::Data_Error(text.str());
    }
    features = std::move(rest);
    names.erase(found);
    return weights;
}

// The summary's line of how the rows weighed ("rows weighted by column 'w', classes balanced"),
// when they did not weigh alike.
std::string weighing_line(const Fit_Options& options) {
    std::vector<std::string> parts;
    if (!options.weights.empty()) parts.push_back("rows weighted by column '" + io::shown(options.weights) + "'");
    if (options.balanced_classes) parts.push_back("classes balanced");
    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : ", ") + part;
    return line.empty() ? line : line + "\n";
}

template <typename Score>
void write_summary(const Fit_Options& options, const model::Trained_Model& trained, std::size_t rows, std::size_t held_out,
                   std::size_t validation_rows, const Fit_Run<Score>& run, const Metric_Names& names, std::ostream& out) {
    out << "trained " << widths_text(trained.widths()) << " on " << rows << " rows";
    // The rows really held out, which a class of a single row or a small fraction may make none.
    if (!options.validation.empty()) {
        out << " (" << validation_rows << " rows of " << io::table_name(options.validation) << " held out)";
    } else if (options.settings.validation_fraction > 0.0) {
        out << (held_out == 0 ? std::string(" (none held out: too few rows)") : " (" + std::to_string(held_out) + " held out)");
    }
    out << " for ";
    if (options.resumed_epochs > 0) out << run.epochs - options.resumed_epochs << " more epochs (" << run.epochs << " in all";
    else out << run.epochs;
    if (run.epochs != options.settings.epochs) out << " of " << options.settings.epochs;
    out << (options.resumed_epochs > 0 ? ")" : " epochs") << " in " << std::fixed << std::setprecision(2) << run.seconds << std::defaultfloat << std::setprecision(6)
        << " s" << std::endl;
    out << weighing_line(options);
    const model::Training_Record& record = trained.record();
    if (options.settings.early_stopping) {
        out << "stopped after epoch " << (run.epochs - 1) << ": " << record.stopped << std::endl;
        if (run.kept && run.kept->validation) {
            out << "best epoch: " << run.kept->epoch << ", val_loss: " << run.kept->validation->loss << ", val_"
                << names.in_lines << ": " << metric_of(*run.kept->validation) << " (the network kept)" << std::endl;
        }
    }
    // The scores of the network the model file holds: with early stopping, those of its epoch's line.
    const std::optional<model::Epoch_Report_Of<Score>>& shown = options.settings.early_stopping ? run.kept : run.last;
    if (shown) {
        out << "final training " << names.in_summary << ": " << metric_of(shown->training);
        if (shown->validation) out << ", validation " << names.in_summary << ": " << metric_of(*shown->validation);
        out << std::endl;
    }
    out << "model written to " << options.model_path << " (seed " << trained.seed << ")" << std::endl;
}

// A label column of numbers that are not whole, or of more classes than a classification
// has, is refused before training: it is most likely a continuous target.
void refuse_continuous_labels(const Fit_Options& options, const io::Training_Table& table,
                              const std::vector<std::string>& classes) {
    const std::optional<model::Continuous_Labels> doubt = model::continuous_labels(table.labels, classes);
    if (!doubt) return;
    const std::string column = "the label column '" + table.label_name + "' ";
    const std::string evidence =
        doubt->many_classes ? "has " + std::to_string(classes.size()) + " classes in " +
                                  std::to_string(table.labels.size()) + " rows (such as '" + doubt->value + "')"
                            : "holds numbers that are not whole (such as '" + doubt->value + "')";
    throw std::runtime_error(io::table_name(options.table.data) + ": " + column + evidence +
                             ": to fit it as a continuous target use --task regression, or name the class column with --label");
}

std::uint32_t seed_of(const Fit_Options& options, std::ostream& out) {
    const std::uint32_t seed = options.seed ? *options.seed : std::random_device{}();
    out << "seed: " << seed << std::endl;
    // The report is part of the result (the seed repeats the run): standard output that takes
    // no line (closed, a full disk) fails the fit before it trains, not after.
    if (!options.verbosity.quiet && !out) throw std::runtime_error("could not write to standard output");
    stop_if_interrupted();
    return seed;
}

// A resumed fit's table is of the kind its model was trained on: the same features, in the same
// order (the network's inputs), and the same classes or targets; refused in one line before any work.
void check_resumed_features(const Fit_Options& options, const model::Trained_Model& trained,
                            const std::vector<std::string>& feature_names) {
    if (feature_names == trained.feature_names) return;
    throw std::runtime_error(io::table_name(options.table.data) + ": its features " + quoted_names(feature_names) +
                             " are not the features " + quoted_names(trained.feature_names) + " that " + options.resume +
                             " was trained on, in that order");
}

// --validation: the held-out table, read as the training table is, of the same columns in the
// same order (its label column, or first target, is the training table's).
std::optional<io::Training_Table> read_validation_table(const Fit_Options& options, const io::Training_Table& training) {
    if (options.validation.empty()) return std::nullopt;
    Table_Options validation_options = options.table;
    validation_options.data = options.validation;
    io::Training_Table validation =
        io::read_training_table(options.validation, training.label_name, validation_options.csv());
    if (validation.feature_names != training.feature_names) {
        std::vector<std::string> columns = training.feature_names;
        columns.push_back(training.label_name);
        std::string named;
        for (std::size_t c = 0; c < columns.size() && c < 8; ++c) named += (c == 0 ? "'" : ", '") + io::shown(columns[c]) + "'";
        if (columns.size() > 8) named += ", ...";
        throw io::Data_Error(io::table_name(options.validation) + ": the columns of a validation table are the training table's (" +
                             named + "), in that order");
    }
    return validation;
}

// A fit whose validation table holds a row that cannot be standardised names it in that table.
template <typename Work>
void naming_validation_rows_of(const Fit_Options& options, const std::vector<std::string>& feature_names, Work work) {
    try {
        work();
    } catch (const model::Validation_Overflow& overflow) {
        throw not_finite_once_standardised(io::table_name(options.validation), overflow.fault.row,
                                           feature_names.at(overflow.fault.column));
    }
}

// A regression whose target cannot be scaled names it in its table, as a feature is named.
template <typename Work>
void naming_target_rows_of(const Fit_Options& options, const std::vector<std::string>& target_names, Work work) {
    try {
        work();
    } catch (const model::Target_Overflow& overflow) {
        throw not_finite_once_standardised(io::table_name(overflow.in_validation_table ? options.validation : options.table.data),
                                           overflow.row, target_names.at(overflow.column));
    }
}

void fit_classifier(const Fit_Options& options, io::Training_Table table, std::optional<io::Training_Table> validation_table,
                    Phase_Clock& clock, std::ostream& out, std::ostream& err, std::optional<model::Trained_Model> resumed) {
    std::vector<std::string> classes = model::classes_of(table.labels);
    if (classes.size() < 2) {
        throw std::runtime_error(io::table_name(options.table.data) + ": the label column '" + io::shown(table.label_name) + "' has " +
                                 (classes.empty() ? "no class" : "only one class ('" + io::shown(classes.front()) + "')") +
                                 "; at least two are needed");
    }
    // The weights column is not a feature, of a resumed fit's table either.
    const utils::Vector<float> weights =
        take_weights(options, io::table_name(options.table.data), table.features, table.feature_names, table.label_name);
    if (resumed) {
        check_resumed_features(options, *resumed, table.feature_names);
        if (classes != resumed->class_labels) {
            throw std::runtime_error(io::table_name(options.table.data) + ": its classes " + quoted_names(classes) +
                                     " are not the classes " + quoted_names(resumed->class_labels) + " that " +
                                     options.resume + " was trained on");
        }
    } else {
        refuse_continuous_labels(options, table, classes);
    }
    const utils::Matrix<long> y = model::encode_labels(table.labels, classes);
    table.labels.clear();
    table.labels.shrink_to_fit();
    std::optional<model::Validation_Table<long>> validation;
    if (validation_table) {
        utils::Vector<float> held_weights =
            take_weights(options, io::table_name(options.validation), validation_table->features,
                         validation_table->feature_names, validation_table->label_name);
        try {
            validation = model::Validation_Table<long>{std::move(validation_table->features),
                                                       model::encode_labels(validation_table->labels, classes),
                                                       std::move(held_weights)};
        } catch (const model::Unknown_Label& unknown) {
            throw io::Data_Error(io::table_name(options.validation) + ": data row " + std::to_string(unknown.row + 1) +
                                 ": the label '" + io::shown(unknown.label) + "' is not a class of the training table");
        }
    }

    model::Trained_Model trained;
    if (resumed) {
        trained = std::move(*resumed);
    } else {
        trained.classifier = model::Classifier(options.settings);
        trained.classifier.head.class_weights.balanced = options.balanced_classes;
        trained.feature_names = table.feature_names;
        trained.label_name = table.label_name;
        trained.class_labels = classes;
    }
    trained.classifier.head.n_classes = classes.size();
    trained.seed = seed_of(options, out);
    trained.writer_version = io::spiralnet_version;
    const std::size_t rows = table.features.rows();
    // The picture and the page show the rows of a table of two features: a copy of two columns is small.
    const bool two_features = table.features.cols() == 2;
    const bool draws_rows = (!options.picture.empty() || !options.replay.empty()) && two_features;
    const utils::Matrix<float> points = draws_rows ? table.features : utils::Matrix<float>();
    const Metric_Names names{"acc", "accuracy"};
    std::mt19937 engine(trained.seed);
    std::optional<plot::Replay_Recorder> recorder;
    std::vector<bool> held_out;
    if (!options.replay.empty()) {
        // fit draws its held-out rows first, so the same draws from a copy of the engine name them.
        std::vector<std::size_t> training_rows = model::iota_indices(rows);
        if (options.settings.validation_fraction > 0.0) {
            std::mt19937 split_engine = engine;
            const model::Split split =
                trained.classifier.held_out_split(y, trained.classifier.head.weighted(y, weights, y), split_engine);
            training_rows = split.training;
            held_out.assign(rows, false);
            for (const std::size_t r : split.validation) held_out[r] = true;
        }
        const std::size_t batch = options.settings.batch_size;
        const bool full_batch = batch == 0 || batch >= training_rows.size();
        recorder.emplace(two_features ? std::optional<plot::Plane>(plot::plane_around(table.features)) : std::nullopt,
                         model::select_rows(table.features, training_rows), !full_batch);
    }
    const auto record = [&](const model::Epoch_Report& report) {
        if (recorder) {
            recorder->on_epoch(trained.classifier, report,
                               plot::is_recorded_epoch(report.epoch, options.settings.epochs) || report.ends_fit);
        }
    };
    Fit_Run<model::Score> run = run_epochs<model::Score>(
        options, names, clock, out, err,
        [&](const model::Fit_Callbacks& callbacks) {
            naming_validation_rows_of(options, table.feature_names, [&] {
                naming_rows_of(io::table_name(options.table.data), table.feature_names, [&] {
                    if (options.resumed_epochs > 0) {
                        trained.classifier.resume(std::move(table.features), y, options.settings.epochs - options.resumed_epochs,
                                                  engine, callbacks, validation ? &*validation : nullptr, weights);
                    } else {
                        trained.classifier.fit(std::move(table.features), y, classes.size(), engine, callbacks,
                                               validation ? &*validation : nullptr, weights);
                    }
                });
            });
        },
        record);
    confirm_kept(run, trained.record());

    std::vector<std::pair<std::string, std::string>> files{{options.model_path, io::model_file_text(trained, options.model_path)}};
    const std::optional<model::Score> final_validation = kept_validation(options, run);
    if (recorder) {
        files.emplace_back(options.replay, fit_replay_page(trained, io::table_name(options.table.data), points, y, held_out,
                                                           recorder->finish(trained.classifier), final_validation));
    }
    if (!options.picture.empty()) {
        files.emplace_back(options.picture, fit_picture(trained, io::table_name(options.table.data), points, y, run.history,
                                                        run.validation_history, final_validation));
    }
    begin_replacing_files();
    io::replace_files(files);
    clock.phase("write", options.model_path + (options.replay.empty() ? "" : ", " + options.replay) +
                             (options.picture.empty() ? "" : " and " + options.picture));
    // The held-out part is drawn among the rows of positive weight.
    const std::vector<std::size_t> counted = model::rows_of_positive_weight(rows, trained.classifier.head.weighted(y, weights, y));
    write_summary(options, trained, rows,
                  model::held_out_rows(model::select_rows(y, counted), classes.size(), options.settings.validation_fraction),
                  validation ? validation->X.rows() : 0, run, names, out);
}

void fit_regressor(const Fit_Options& options, io::Training_Table table, std::optional<io::Training_Table> validation_table,
                   Phase_Clock& clock, std::ostream& out, std::ostream& err, std::optional<model::Trained_Model> resumed) {
    if (std::find(options.targets.begin(), options.targets.end(), options.weights) != options.targets.end()) {
        throw std::runtime_error(io::table_name(options.table.data) + ": --weights names the column '" +
                                 io::shown(options.weights) + "', which is a target");
    }
    const utils::Vector<float> weights =
        take_weights(options, io::table_name(options.table.data), table.features, table.feature_names, table.label_name);
    const std::vector<std::string> others(options.targets.empty() ? options.targets.begin() : options.targets.begin() + 1,
                                          options.targets.end());
    Target_Columns split = split_targets(table.features, table.feature_names, table.labels, table.label_name, others,
                                         io::table_name(options.table.data));
    const std::string first_target = table.label_name;
    table = io::Training_Table{};  // the split holds what is needed
    std::optional<model::Validation_Table<float>> validation;
    if (validation_table) {
        utils::Vector<float> held_weights =
            take_weights(options, io::table_name(options.validation), validation_table->features,
                         validation_table->feature_names, validation_table->label_name);
        Target_Columns held = split_targets(validation_table->features, validation_table->feature_names,
                                            validation_table->labels, validation_table->label_name, others,
                                            io::table_name(options.validation));
        validation_table.reset();
        validation = model::Validation_Table<float>{std::move(held.features), std::move(held.targets), std::move(held_weights)};
    }

    model::Trained_Model trained;
    if (resumed) {
        check_resumed_features(options, *resumed, split.feature_names);
        trained = std::move(*resumed);  // its targets are the columns read
    } else {
        trained.task = model::Task::regression;
        trained.regressor = model::Regressor(options.settings, options.settings.standardize);
        trained.feature_names = split.feature_names;
        trained.target_names = options.targets.empty() ? std::vector<std::string>{first_target} : options.targets;
    }
    trained.seed = seed_of(options, out);
    trained.writer_version = io::spiralnet_version;
    const std::size_t rows = split.features.rows();
    // The picture shows the rows of a table of one feature and one target.
    const bool draws_rows = !options.picture.empty() && split.features.cols() == 1 && split.targets.cols() == 1;
    const utils::Matrix<float> points = draws_rows ? split.features : utils::Matrix<float>();
    const Metric_Names names{"r2", "r2"};
    std::mt19937 engine(trained.seed);
    Fit_Run<model::Regression_Score> run =
        run_epochs<model::Regression_Score>(options, names, clock, out, err, [&](const model::Regression_Callbacks& callbacks) {
            naming_target_rows_of(options, trained.target_names, [&] {
                naming_validation_rows_of(options, split.feature_names, [&] {
                    naming_rows_of(io::table_name(options.table.data), split.feature_names, [&] {
                        if (options.resumed_epochs > 0) {
                            trained.regressor.resume(std::move(split.features), split.targets,
                                                     options.settings.epochs - options.resumed_epochs, engine, callbacks,
                                                     validation ? &*validation : nullptr, weights);
                        } else {
                            trained.regressor.fit(std::move(split.features), split.targets, engine, callbacks,
                                                  validation ? &*validation : nullptr, weights);
                        }
                    });
                });
            });
        });
    confirm_kept(run, trained.record());

    std::vector<std::pair<std::string, std::string>> files{{options.model_path, io::model_file_text(trained, options.model_path)}};
    if (!options.picture.empty()) {
        plot::Regression_View view;
        view.title = "What the " + widths_text(trained.widths()) + " network learned from " + file_name_of(io::table_name(options.table.data)) +
                     " (seed " + std::to_string(trained.seed) + ")";
        if (draws_rows) {
            view.x_name = trained.feature_names[0];
            view.y_name = trained.target_names[0];
        }
        files.emplace_back(options.picture,
                           plot::draw_regression_picture({points, draws_rows ? split.targets : utils::Matrix<float>(),
                                                          run.history, kept_validation(options, run), view,
                                                          run.validation_history, trained.record().best_epoch},
                                                         [&](const utils::Matrix<float>& x) { return trained.regressor.predict(x); }));
    }
    begin_replacing_files();
    io::replace_files(files);
    clock.phase("write", options.model_path + (options.picture.empty() ? "" : " and " + options.picture));
    write_summary(options, trained, rows,
                  model::held_out_count(options.settings.validation_fraction, model::count_of_positive_weight(rows, weights)),
                  validation ? validation->X.rows() : 0, run, names, out);
}

// The model a resumed fit goes on from, with the options its file decides: the task, the label or
// target columns, the seed and every setting, its epochs those done in all once `more` are added.
model::Trained_Model resumed_model(Fit_Options& options) {
    model::Trained_Model trained = io::load_model_file(options.resume);
    const model::Fit_State& state = trained.state();
    if (!state.recorded()) {
        throw std::runtime_error(options.resume +
                                 ": keeps no training state to resume from (written before fits recorded it)");
    }
    const unsigned long more = options.settings.epochs;
    if (more > std::numeric_limits<unsigned long>::max() - state.epochs_done) {
        throw std::runtime_error(options.resume + ": too many epochs in all");
    }
    options.settings = trained.settings();
    options.settings.epochs = state.epochs_done + more;
    try {
        model::check_settings(options.settings, trained.task == model::Task::regression ? "Regressor" : "Classifier");
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(options.resume + ": " + std::to_string(state.epochs_done) + " epochs done and " +
                                 std::to_string(more) + " more: " + error.what());
    }
    // The model keeps no rows: a fit of sample weights goes on with the weights of its rows.
    if (trained.sample_weighted() && options.weights.empty()) {
        throw std::runtime_error(options.resume + ": was fitted with sample weights; name their column again with --weights");
    }
    if (!trained.sample_weighted() && !options.weights.empty()) {
        throw std::runtime_error(options.resume + ": was fitted with rows alike; --weights cannot be given with --resume");
    }
    options.resumed_epochs = state.epochs_done;
    options.seed = trained.seed;
    const bool regression = trained.task == model::Task::regression;
    options.task = regression ? "regression" : "classification";
    options.label = regression ? std::string() : trained.label_name;
    options.targets = regression ? trained.target_names : std::vector<std::string>{};
    return trained;
}

// The line of a fit stopped by a signal.
std::string stop_line(const Interrupted& stop, const std::string& model_path) {
    return "spiralnet: fit stopped by " + stop.signal_name() + "; " + model_path + " was not written\n";
}

void train_and_write(Fit_Options options, std::ostream& standard_output, std::ostream& err) {
    io::check_output_file(options.model_path);  // before the work that would be lost
    if (!options.picture.empty()) io::check_output_file(options.picture);
    if (!options.replay.empty()) io::check_output_file(options.replay);
    std::ostream quiet(nullptr);  // takes the report lines of a quiet fit, and drops them
    std::ostream& out = options.verbosity.quiet ? quiet : standard_output;
    Phase_Clock clock(options.verbosity.verbose, err);
    std::optional<model::Trained_Model> resumed;
    if (!options.resume.empty()) resumed = resumed_model(options);
    const bool regression = options.task == "regression";
    const std::string label_column = regression ? (options.targets.empty() ? std::string() : options.targets.front()) : options.label;
    io::Training_Table table = io::read_training_table(options.table.data, label_column, options.table.csv());
    std::optional<io::Training_Table> validation = read_validation_table(options, table);
    clock.phase("read", std::to_string(table.features.rows()) + " rows of " + std::to_string(table.features.cols()) +
                            (regression ? " columns from " : " features from ") + io::table_name(options.table.data) +
                            (validation ? " and " + std::to_string(validation->features.rows()) + " from " +
                                              io::table_name(options.validation)
                                        : std::string()));
    if (regression) {
        fit_regressor(options, std::move(table), std::move(validation), clock, out, err, std::move(resumed));
    } else {
        fit_classifier(options, std::move(table), std::move(validation), clock, out, err, std::move(resumed));
    }
}

// Ctrl-C or SIGTERM from here on stops the fit and writes nothing. A failure after the signal is
// the stop's: the read of a pipe ends early when Ctrl-C ends the program writing it too.
void run_fit(const Fit_Options& options, std::ostream& out, std::ostream& err) {
    note_interruptions([&](const Interrupted& stop) { return stop_line(stop, options.model_path); });
    try {
        train_and_write(options, out, err);
    } catch (const std::exception&) {
        stop_if_interrupted();
        throw;
    }
}

// The options a resumed fit takes: the table's, where the model goes, the epochs to add, and
// how the fit runs and reports. Everything else its file decides, so that the model goes on as
// it was trained; giving one is a usage mistake.
void refuse_settings_of_a_resumed_fit(const CLI::App& command) {
    static const std::vector<std::string> allowed = {"no-header",    "delimiter", "model", "resume",  "epochs", "validation",
                                                     "weights",      "report-every", "threads", "quiet", "verbose", "help"};
    for (const CLI::Option* option : command.get_options()) {
        if (option->count() == 0 || option->get_lnames().empty()) continue;  // not given, or the table's path
        const std::string& name = option->get_lnames().front();
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            throw CLI::ValidationError("--" + name, "cannot be given with --resume: a resumed fit keeps the task, columns, "
                                                    "settings and seed of its model file (--epochs gives the epochs to add)");
        }
    }
}

}  // namespace

void add_fit_command(CLI::App& app, int& status) {
    // The options live as long as the callback that reads them, which the app keeps.
    auto fit = std::make_shared<Fit_Options>();
    auto seed = std::make_shared<std::uint64_t>(0);
    auto hidden = std::make_shared<std::string>("64");

    auto targets = std::make_shared<std::string>();
    auto class_weight = std::make_shared<std::string>();

    CLI::App* command = app.add_subcommand("fit", "Train a classifier (or a regressor) on DATA.csv and write its model file");
    add_table_options(command, fit->table, "The training table (CSV, a header row, one column of labels)", no_header_help);
    command->add_option("--model", fit->model_path, "The model file to write (JSON); with --resume, by default its file")
        ->check(Named_File_Validator())
        ->check(output_file_name());
    command->add_option("--resume", fit->resume,
                        "Continue the fit MODEL.json recorded for --epochs more epochs, on the table it was trained on, "
                        "with the settings and seed of the file")
        ->check(Named_File_Validator());
    command->add_option("--task", fit->task, "classification (of a label column) or regression (of number columns)")
        ->check(CLI::IsMember({"classification", "regression"}))
        ->capture_default_str();
    command->add_option("--label", fit->label, "The label column of a classification (default: the last column)")
        ->check(not_empty("needs a column name"));
    CLI::Option* target_option = command->add_option(
        "--target", *targets, "The target columns of a regression, comma-separated (default: the last column)");
    command->add_option("--picture", fit->picture,
                        "Draw the training curves (and, for two features, the decision regions; for one feature and "
                        "one target, the fitted curve) as SVG")
        ->check(Named_File_Validator())
        ->check(output_file_name());
    command->add_option("--replay", fit->replay,
                        "Write a web page that replays the fit epoch by epoch: the hidden neurons, the curves and, for two "
                        "features, the decision regions (a classification)")
        ->check(Named_File_Validator())
        ->check(output_file_name());
    add_setting_options(command, fit->settings, *hidden);
    command->add_option("--validation", fit->validation,
                        "A table of held-out rows to validate on, of the training table's columns, in place of "
                        "--validation-fraction (- for standard input)")
        ->check(not_empty("the file name is empty"));
    command->add_option("--weights", fit->weights,
                        "A column of sample weights (numbers of at least 0), not a feature: the loss, the "
                        "standardisation and the held-out scores weigh each row by it (0: as if the row were absent)")
        ->check(not_empty("needs a column name"));
    command->add_option("--class-weight", *class_weight,
                        "balanced: weigh each class's rows by rows / (classes * rows of the class) (a classification)")
        ->check(CLI::IsMember({"balanced"}));
    const CLI::Option* fraction_option = command->get_option("--validation-fraction");
    const CLI::Option* patience_option = command->get_option("--n-iter-no-change");
    const CLI::Option* tol_option = command->get_option("--tol");
    CLI::Option* seed_option =
        command->add_option("--seed", *seed, "Seed of the run's generator (default: from the random device)")->transform(seed_range());
    command->add_option("--report-every", fit->report_every, "Print a line every N epochs (and after the last)")
        ->transform(whole_number_in(1ul, std::numeric_limits<unsigned long>::max()))
        ->capture_default_str();
    add_threads_option(command, fit->threads, "steps");
    add_verbosity_flags(command, fit->verbosity, "No report lines and no team line: only errors",
                        "Also the team's trial figures and the time of each phase (read, standardise, fit, write)");

    command->callback([=, &status] {
        if (fit->model_path.empty() && fit->resume.empty()) throw CLI::RequiredError("--model");
        if (!fit->resume.empty()) refuse_settings_of_a_resumed_fit(*command);
        if (fit->model_path.empty()) fit->model_path = fit->resume;
        // The columns of one task are not the other's: a mix-up is a usage mistake, found before any work.
        if (fit->task == "classification" && *target_option) {
            throw CLI::ValidationError("--target", "names a regression's columns; use it with --task regression, or --label for a classification");
        }
        if (fit->task == "regression" && !fit->label.empty()) {
            throw CLI::ValidationError("--label", "names a classification's column; a regression's are --target");
        }
        if (fit->task == "regression" && !class_weight->empty()) {
            throw CLI::ValidationError("--class-weight", "weighs a classification's classes; a regression has none");
        }
        fit->balanced_classes = *class_weight == "balanced";
        if (!fit->resume.empty() && fit->balanced_classes) {
            throw CLI::ValidationError("--class-weight", "weighs a fresh fit; --resume keeps the class weights of its model");
        }
        if (fit->task == "regression" && !fit->replay.empty()) {
            throw CLI::ValidationError("--replay", "replays a classification's fit; a regression's curves are --picture");
        }
        // Early stopping's settings do nothing without it; a validation table replaces the share.
        for (const CLI::Option* option : {patience_option, tol_option}) {
            if (*option && !fit->settings.early_stopping) {
                throw CLI::ValidationError(option->get_name(), "is a setting of early stopping; add --early-stopping");
            }
        }
        if (!fit->validation.empty()) {
            if (*fraction_option) {
                throw CLI::ValidationError("--validation", "gives the held-out rows; --validation-fraction cannot be given with it");
            }
            if (fit->validation == "-" && fit->table.data == "-") {
                throw CLI::ValidationError("--validation", "cannot read standard input: it is the training table");
            }
            for (const std::string& output : {fit->model_path, fit->picture, fit->replay}) {
                if (!output.empty() && fit->validation != "-" && io::same_output(output, fit->validation)) {
                    throw CLI::ValidationError("--validation", "names an output of the fit, '" + output + "'");
                }
            }
            fit->settings.validation_fraction = 0.0;
        } else if (fit->settings.early_stopping && !*fraction_option) {
            fit->settings.validation_fraction = model::early_stopping_validation_fraction;
        } else if (fit->settings.early_stopping && fit->settings.validation_fraction == 0.0) {
            throw CLI::ValidationError("--early-stopping", "needs held-out rows: a --validation-fraction above 0, or --validation FILE");
        }
        // Two outputs that are one file would overwrite each other: a mistake of the line.
        const std::pair<std::string, const char*> outputs[] = {
            {fit->replay, "--replay"}, {fit->model_path, "--model"}, {fit->picture, "--picture"}};
        for (std::size_t i = 0; i < std::size(outputs); ++i) {
            for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
                const auto& [path, option] = outputs[i];
                const auto& [other_path, other_option] = outputs[j];
                if (!path.empty() && !other_path.empty() && io::same_output(path, other_path)) {
                    throw CLI::ValidationError(std::string(option) + " and " + other_option + " name the same file '" +
                                               path + "'");
                }
            }
        }
        // Nor does an output take the place of the table the fit reads. (Of the model a fit
        // resumes, only --model may take the place, and that is the usual use.)
        for (const auto& [path, option] : outputs) {
            if (!path.empty() && fit->table.data != "-" && io::same_output(path, fit->table.data)) {
                throw CLI::ValidationError(option, "names the file it reads, '" + fit->table.data + "'");
            }
        }
        fit->targets = *target_option ? split_names(*targets) : std::vector<std::string>{};
        for (std::size_t t = 0; t < fit->targets.size(); ++t) {
            if (fit->targets[t].empty()) throw CLI::ValidationError("--target", "needs column names separated by commas");
            if (std::find(fit->targets.begin(), fit->targets.begin() + static_cast<std::ptrdiff_t>(t), fit->targets[t]) !=
                fit->targets.begin() + static_cast<std::ptrdiff_t>(t)) {
                throw CLI::ValidationError("--target", "names the column '" + fit->targets[t] + "' twice");
            }
        }
        fit->settings.hidden = parse_widths(*hidden);
        if (*seed_option) fit->seed = static_cast<std::uint32_t>(*seed);
        try {
            run_command(status, [&](std::ostream& out) { run_fit(*fit, out, std::cerr); });
        } catch (const Interrupted& stop) {
            std::cout << std::flush;
            std::cerr << stop_line(stop, fit->model_path);
            status = stop.exit_status();
        }
    });
}

}  // namespace cli
