// The four commands of spiralnet, each a function of its options and the two output streams:
//
//   fit       trains a classifier on a CSV table and writes its model file
//   predict   writes the predicted class (and the probabilities) of every row as CSV
//   evaluate  accuracy, confusion matrix, per-class precision and recall of a labelled table
//   spiral    writes the spiral data set as CSV
//
// Reports, tables and predictions go to out; messages (the chosen team, the progress bar) to
// err. A failure throws: the program's frame turns it into one line and status 1.
#pragma once

#include <omp.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "containers/random.hpp"         // utils::rng
#include "io/csv_table.hpp"              // io::read_training_table, io::read_prediction_table
#include "io/model_file.hpp"             // io::save_model_file, io::load_model_file
#include "io/replace_file.hpp"           // io::check_writable
#include "model/classifier.hpp"          // model::Classifier
#include "model/labels.hpp"              // model::classes_of, model::encode_labels
#include "model/trained_model.hpp"       // model::Trained_Model
#include "network/spiral_data.hpp"       // create_spital_data
#include "tools/cli/team_chooser.hpp"    // cli::Team_Chooser
#include "tools/plot/decision_grid.hpp"   // plot::classify_cells
#include "tools/plot/svg_picture.hpp"     // plot::draw_picture, the picture of spiralnet_plot

namespace cli {

// A float in the fewest digits that read back as the same float.
inline std::string shortest(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A CSV field: quoted (with quotes doubled) when it holds a comma, a quote or a line break, or
// starts or ends with a space.
inline std::string csv_field(const std::string& text) {
    const bool plain = text.find_first_of(",\"\r\n") == std::string::npos &&
                       (text.empty() || (text.front() != ' ' && text.back() != ' '));
    if (plain) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The team of the OpenMP runtime is the user's when OMP_NUM_THREADS is set.
inline bool team_set_by_environment() {
    const char* value = std::getenv("OMP_NUM_THREADS");
    return value != nullptr && *value != '\0';
}

// "64,32": the widths of the hidden layers, each from 1 to 2^20; empty when the text is not that.
inline std::vector<std::size_t> parse_widths(const std::string& text) {
    std::vector<std::size_t> widths;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::size_t width = 0;
        const char* first = text.data() + start;
        const char* last = text.data() + comma;
        const auto [end, error] = std::from_chars(first, last, width);
        if (first == last || error != std::errc() || end != last || width == 0 || width > (std::size_t{1} << 20)) return {};
        widths.push_back(width);
        if (comma == text.size()) return widths;
        start = comma + 1;
    }
}

struct Fit_Options {
    std::string data;
    std::string model_path;
    std::string label;  // empty: the last column
    std::string picture;  // the training curves (and regions, for two features) as SVG; empty: none
    bool no_header = false;
    model::Classifier_Settings settings = default_settings();
    std::optional<std::uint32_t> seed;  // none: one from the random device, printed
    unsigned long report_every = 100;
    std::optional<int> threads;

    // The classifier's defaults, chosen on the shipped tables (see the README), with a fifth of
    // each class held out to report on.
    static model::Classifier_Settings default_settings() {
        model::Classifier_Settings settings;
        settings.validation_fraction = 0.2;
        return settings;
    }
};

// A progress bar on err when err is a terminal and the fit has run for a second; cleared
// before each report line and at the end.
class Progress_Bar {
public:
    Progress_Bar(std::ostream& err, unsigned long epochs) : err_(err), epochs_(epochs), shown_(isatty(STDERR_FILENO) == 1) {}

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

inline std::string widths_text(const std::vector<std::size_t>& widths) {
    std::string text;
    for (std::size_t i = 0; i < widths.size(); ++i) text += (i == 0 ? "" : "-") + std::to_string(widths[i]);
    return text;
}

// The picture of a fit: its curves, and for a table of two features the regions over the
// table's range (a twentieth wider on each side) with its rows on top.
inline std::string fit_picture(const model::Trained_Model& trained, const std::string& data,
                               const utils::Matrix<float>& points, const utils::Matrix<long>& y,
                               const std::vector<model::Score>& history, const std::optional<model::Score>& validation) {
    const model::Classifier& classifier = trained.classifier;
    plot::Picture_View view;
    const std::string seed = "seed " + std::to_string(trained.seed);
    const std::string file_name = data.substr(data.rfind('/') == std::string::npos ? 0 : data.rfind('/') + 1);
    view.title = "What the " + widths_text(classifier.widths()) + " network learned from " + file_name + " (" + seed + ")";
    view.heading = view.title;
    view.class_names = trained.class_labels;
    view.last_epoch = history.empty() ? 0 : history.size() - 1;
    view.map = points.cols() == 2 && points.rows() > 0;
    std::vector<long> cell_classes;
    if (view.map) {
        float low_x = points(0, 0), high_x = low_x, low_y = points(0, 1), high_y = low_y;
        for (std::size_t r = 0; r < points.rows(); ++r) {
            low_x = std::min(low_x, points(r, 0));
            high_x = std::max(high_x, points(r, 0));
            low_y = std::min(low_y, points(r, 1));
            high_y = std::max(high_y, points(r, 1));
        }
        const auto widened = [](float low, float high, double& from, double& to) {
            const double margin = std::max(static_cast<double>(high - low), 1e-6) / 20;
            from = static_cast<double>(low) - margin;
            to = static_cast<double>(high) + margin;
        };
        widened(low_x, high_x, view.plane.low_x, view.plane.high_x);
        widened(low_y, high_y, view.plane.low_y, view.plane.high_y);
        view.ticks_x = plot::ticks_of(view.plane.low_x, view.plane.high_x);
        view.ticks_y = plot::ticks_of(view.plane.low_y, view.plane.high_y);
        view.x_name = trained.feature_names[0];
        view.y_name = trained.feature_names[1];
        cell_classes = plot::classify_cells(classifier, view.plane);
    }
    return plot::draw_picture({points, y, cell_classes, history, validation, view});
}

inline void run_fit(const Fit_Options& options, std::ostream& out, std::ostream& err) {
    io::check_writable(options.model_path);  // before the work that would be lost
    if (!options.picture.empty()) io::check_writable(options.picture);
    io::Training_Table table = io::read_training_table(options.data, options.label, io::Csv_Options{!options.no_header});
    std::vector<std::string> classes = model::classes_of(table.labels);
    if (classes.size() < 2) {
        throw std::runtime_error(options.data + ": the label column '" + table.label_name + "' has " +
                                 (classes.empty() ? "no class" : "only one class ('" + classes.front() + "')") +
                                 "; at least two are needed");
    }
    const utils::Matrix<long> y = model::encode_labels(table.labels, classes);
    table.labels.clear();
    table.labels.shrink_to_fit();

    const std::uint32_t seed = options.seed ? *options.seed : std::random_device{}();
    out << "seed: " << seed << std::endl;

    std::optional<Team_Chooser> chooser;
    if (options.threads) {
        omp_set_num_threads(*options.threads);
    } else if (!team_set_by_environment()) {
        chooser.emplace(omp_get_num_procs());
    }

    model::Trained_Model trained{model::Classifier(options.settings), table.feature_names, table.label_name, classes, seed};
    model::Classifier& classifier = trained.classifier;
    const std::size_t rows = table.features.rows();
    Progress_Bar bar(err, options.settings.epochs);
    std::optional<model::Epoch_Report> last;
    std::vector<model::Score> history;
    // The picture shows the rows of a table of two features: a copy of two columns is small.
    const bool draws_rows = !options.picture.empty() && table.features.cols() == 2;
    const utils::Matrix<float> points = draws_rows ? table.features : utils::Matrix<float>();
    model::Fit_Callbacks callbacks;
    callbacks.validation_every = options.report_every;
    callbacks.on_step = [&](unsigned long) {
        if (chooser) chooser->on_step();
    };
    callbacks.on_epoch = [&](const model::Epoch_Report& report) {
        last = report;
        if (!options.picture.empty()) history.push_back(report.training);
        const bool final_epoch = report.epoch + 1 == options.settings.epochs;
        if (report.epoch % options.report_every == 0 || final_epoch) {
            bar.clear();
            out << "epoch: " << report.epoch << ", loss: " << report.training.loss << ", acc: " << report.training.accuracy;
            if (report.validation) out << ", val_loss: " << report.validation->loss << ", val_acc: " << report.validation->accuracy;
            out << ", lr: " << report.learning_rate << std::endl;
        }
        bar.update(report.epoch + 1);
    };

    std::mt19937 engine(seed);
    const auto start = std::chrono::steady_clock::now();
    classifier.fit(std::move(table.features), y, classes.size(), engine, callbacks);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bar.clear();
    if (chooser) {
        chooser->finish();
        err << "spiralnet: team of " << chooser->summary() << ", chosen by timing the first steps\n";
    }

    io::save_model_file(options.model_path, trained);
    if (!options.picture.empty()) {
        io::replace_file(options.picture,
                         fit_picture(trained, options.data, points, y, history, last ? last->validation : std::nullopt));
    }

    out << "trained " << widths_text(classifier.widths()) << " on " << rows << " rows";
    if (options.settings.validation_fraction > 0.0) out << " (" << options.settings.validation_fraction * 100 << " % held out)";
    out << " for " << options.settings.epochs << " epochs in " << std::fixed << std::setprecision(2) << seconds << std::defaultfloat << std::setprecision(6)
        << " s" << std::endl;
    if (last) {
        out << "final training accuracy: " << last->training.accuracy;
        if (last->validation) out << ", validation accuracy: " << last->validation->accuracy;
        out << std::endl;
    }
    out << "model written to " << options.model_path << " (seed " << seed << ")" << std::endl;
}

struct Predict_Options {
    std::string model_path;
    std::string data;
    bool probabilities = false;
    bool no_header = false;
};

inline void run_predict(const Predict_Options& options, std::ostream& out) {
    const model::Trained_Model trained = io::load_model_file(options.model_path);
    const io::Prediction_Table table = io::read_prediction_table(options.data, trained.feature_names, trained.label_name,
                                                                 false, io::Csv_Options{!options.no_header});
    const utils::Matrix<float> probabilities = trained.classifier.predict_proba(table.features);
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

struct Evaluate_Options {
    std::string model_path;
    std::string data;
    std::string label;  // empty: the model's label column
    bool no_header = false;
};

inline void run_evaluate(const Evaluate_Options& options, std::ostream& out) {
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
    const utils::Vector<long> predicted = trained.classifier.predict(table.features);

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

struct Spiral_Options {
    std::size_t points = 100;
    std::size_t classes = 3;
    std::optional<std::uint32_t> seed;
};

// The spiral set as the training program draws it: x, y and the class of each point.
inline void run_spiral(const Spiral_Options& options, std::ostream& out) {
    if (options.seed) utils::rng().seed(*options.seed);
    utils::Matrix<float> X;
    utils::Matrix<long> y;
    neural_networks::create_spital_data(options.points, options.classes, X, y);
    out << "x,y,class\n";
    for (std::size_t r = 0; r < X.rows(); ++r) out << shortest(X(r, 0)) << ',' << shortest(X(r, 1)) << ',' << y(r, 0) << '\n';
    out << std::flush;
}

}  // namespace cli
