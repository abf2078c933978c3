// spiralnet inspect: what a model file holds, as a short summary or (--json) one JSON object:
// the version of the spiralnet that wrote it, the task, widths and parameter count, features,
// label and classes, the standardisation, the training settings and the seed. The file is loaded, and so checked, in full first.
#include <cstddef>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/model_file.hpp"        // io::load_model_file, io::model_format_name, io::file_version_of
#include "model/trained_model.hpp"  // model::Trained_Model
#include "tools/cli/command.hpp"    // cli::add_inspect_command, cli::run_command
#include "tools/cli/output.hpp"     // cli::shortest, cli::widths_text

namespace cli {
namespace {

// CLI11 writes into these fields while it parses, through references taken in add_inspect_command,
// so an instance has to stay at one address until parsing is over. run_inspect reads them only
// afterwards.
struct Inspect_Options {
    std::string model_path;
    bool json = false;
};

// Each pair of neighbouring widths is one fully connected layer: a weight for each input and
// output pair, plus one bias per output. Widths 2, 64, 3 give 2*64+64 = 192 and 64*3+3 = 195, so
// 387. The test is l + 1 < size rather than l < size - 1, because size is unsigned and an empty
// list would wrap around; with fewer than two widths the count is 0.
std::size_t parameter_count(const std::vector<std::size_t>& widths) {
    std::size_t count = 0;
    for (std::size_t l = 0; l + 1 < widths.size(); ++l) count += widths[l] * widths[l + 1] + widths[l + 1];
    return count;
}

// The separator goes before every text but the first, so one text stands alone and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    for (std::size_t i = 0; i < texts.size(); ++i) text += (i == 0 ? "" : ", ") + texts[i];
    return text;
}

// A float as a JSON number of its shortest digits: the double read from them prints as them.
nlohmann::ordered_json json_number(float value) { return std::strtod(shortest(value).c_str(), nullptr); }

// Starting from array() makes an empty vector print as []; a default-constructed value would print
// as null.
nlohmann::ordered_json json_numbers(const std::vector<float>& values) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const float v : values) list.push_back(json_number(v));
    return list;
}

// A batch size of 0 stands for the whole table in one batch. Only the summary puts this in words;
// the JSON keeps the bare 0.
std::string batch_text(std::size_t batch_size) { return batch_size == 0 ? "all rows" : std::to_string(batch_size); }

void write_summary(const Inspect_Options& options, const model::Trained_Model& trained, std::ostream& out) {
    const model::Classifier& classifier = trained.classifier;
    const model::Classifier_Settings& s = classifier.settings;
    const std::vector<std::size_t> widths = classifier.widths();
    std::vector<std::string> hidden;
    for (const std::size_t width : s.hidden) hidden.push_back(std::to_string(width));
    out << "model file: " << options.model_path << " (" << io::model_format_name << " version "
        << io::file_version_of(trained) << ", written by "
        << (trained.writer_version.empty() ? "a spiralnet that did not record its version"
                                           : "spiralnet " + trained.writer_version)
        << ")\n";
    out << "task: classification\n";
    out << "widths: " << widths_text(widths) << " (" << parameter_count(widths) << " parameters)\n";
    out << "features (" << trained.feature_names.size() << "): " << joined(trained.feature_names) << '\n';
    out << "label: " << trained.label_name << '\n';
    out << "classes (" << trained.class_labels.size() << "): " << joined(trained.class_labels) << '\n';
    if (classifier.network.standardization.enabled()) {
        std::size_t name_width = 7;  // "feature"
        // The name column is as wide as the longest name, and never narrower than its heading.
        for (const std::string& name : trained.feature_names) name_width = name.size() > name_width ? name.size() : name_width;
        out << "standardization: (x - mean) / scale\n";
        // std::left stays set on the stream, while setw holds for the next item only and so is
        // repeated for each padded column. The last column needs no width.
        out << "  " << std::left << std::setw(static_cast<int>(name_width)) << "feature" << "  " << std::setw(14) << "mean"
            << "scale\n";
        // The index c runs over the feature names and is used for mean and scale too, so both must
        // hold one value per feature, in the same order.
        for (std::size_t c = 0; c < trained.feature_names.size(); ++c) {
            out << "  " << std::setw(static_cast<int>(name_width)) << trained.feature_names[c] << "  " << std::setw(14)
                << shortest(classifier.network.standardization.mean[c]) << shortest(classifier.network.standardization.scale[c]) << '\n';
        }
        // Puts the alignment back, so that the caller's stream does not keep the table's left
        // alignment.
        out << std::right;
    } else {
        out << "standardization: none (the features are used as they are)\n";
    }
    out << "training: " << s.epochs << " epochs, batch size " << batch_text(s.batch_size) << ", learning rate "
        << shortest(s.learning_rate) << ", decay " << shortest(s.decay) << ", epsilon " << shortest(s.epsilon)
        << ", beta_1 " << shortest(s.beta_1) << ", beta_2 " << shortest(s.beta_2) << ", validation fraction "
        << s.validation_fraction << ", initial weights " << (s.scale_initial_weights ? "scaled" : "unscaled") << '\n';
    out << "seed: " << trained.seed << '\n';
}

// An ordered_json keeps its keys in the order they are assigned, so the order of these statements
// is the order of the output. Where a value is absent, its key is still written, as null, so a
// reader finds the same keys for every file.
void write_json(const Inspect_Options& options, const model::Trained_Model& trained, std::ostream& out) {
    const model::Classifier& classifier = trained.classifier;
    const model::Classifier_Settings& s = classifier.settings;
    const std::vector<std::size_t> widths = classifier.widths();
    nlohmann::ordered_json summary;
    summary["model_file"] = options.model_path;
    summary["format"] = io::model_format_name;
    summary["version"] = io::file_version_of(trained);
    if (trained.writer_version.empty()) {
        summary["writer_version"] = nullptr;  // files of older versions do not record it
    } else {
        summary["writer_version"] = trained.writer_version;
    }
    summary["task"] = "classification";
    summary["widths"] = widths;
    summary["parameters"] = parameter_count(widths);
    summary["feature_names"] = trained.feature_names;
    summary["label_name"] = trained.label_name;
    summary["class_labels"] = trained.class_labels;
    if (classifier.network.standardization.enabled()) {
        // The library reads a braced list of pairs that each begin with a string as an object, so
        // this becomes {"mean": [...], "scale": [...]}.
        summary["standardization"] = {{"mean", json_numbers(classifier.network.standardization.mean)},
                                      {"scale", json_numbers(classifier.network.standardization.scale)}};
    } else {
        summary["standardization"] = nullptr;
    }
    // Here "standardize" is the setting of the training, while "standardization" above holds the
    // numbers the network carries.
    summary["settings"] = {{"hidden", s.hidden},
                           {"epochs", s.epochs},
                           {"learning_rate", json_number(s.learning_rate)},
                           {"decay", json_number(s.decay)},
                           {"epsilon", json_number(s.epsilon)},
                           {"beta_1", json_number(s.beta_1)},
                           {"beta_2", json_number(s.beta_2)},
                           {"batch_size", s.batch_size},
                           {"validation_fraction", s.validation_fraction},
                           {"standardize", s.standardize},
                           {"scale_initial_weights", s.scale_initial_weights}};
    summary["seed"] = trained.seed;
    // dump builds the whole text before any of it reaches the stream, so if it throws, for
    // instance on a string that is not valid UTF-8, no half object is printed.
    out << summary.dump(2) << '\n';
}

void run_inspect(const Inspect_Options& options, std::ostream& out) {
    const model::Trained_Model trained = io::load_model_file(options.model_path);
    // Both writers state the task as classification and list class labels, so a regressor has to
    // be turned away here, before the first output.
    if (trained.task == model::Task::regression) {
        throw std::runtime_error(options.model_path + " is a regressor's model; inspect shows a classifier's");
    }
    if (options.json) {
        write_json(options, trained, out);
    } else {
        write_summary(options, trained, out);
    }
    // Pushes the buffered text out now, so that a write that fails shows in the stream's state by
    // the time this returns.
    out << std::flush;
}

}  // namespace

// Only registers the command; the work runs later, when parsing calls the callback. The callback
// keeps a reference to status, which must therefore outlive the parse, as the variable in main
// does.
void add_inspect_command(CLI::App& app, int& status) {
    auto options = std::make_shared<Inspect_Options>();  // lives as long as the callback
    CLI::App* command = app.add_subcommand("inspect", "Summarise what a model file holds");
    command->add_option("model", options->model_path, "The model file (JSON)")->required()->check(Named_File_Validator());
    command->add_flag("--json", options->json, "Write the summary as one JSON object");
    // The outer lambda copies the shared pointer, since a reference to the local one would dangle
    // once this function returns. The inner one borrows from the outer.
    command->callback([=, &status] { run_command(status, [&](std::ostream& out) { run_inspect(*options, out); }); });
}

}  // namespace cli
