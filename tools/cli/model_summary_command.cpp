// spiralnet inspect: what a model file holds, as a short summary or (--json) one JSON object:
// the version of the spiralnet that wrote it, the task, widths and parameter count, features,
// a classifier's label and classes or a regressor's targets and their scaling, the
// standardisation, the training settings, the state a resume goes on from and the seed. The file
// is loaded, and so checked, first: in full but for the state, whose summary alone is read.
#include <cstddef>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "io/model_file.hpp"        // io::load_model_file, io::model_format_name
#include "model/trained_model.hpp"  // model::Trained_Model
#include "model/training_settings.hpp"  // model::for_each_setting
#include "tools/cli/command.hpp"    // cli::add_inspect_command, cli::run_command
#include "tools/cli/output.hpp"     // cli::shortest, cli::widths_text

namespace cli {
namespace {

struct Inspect_Options {
    std::string model_path;
    bool json = false;
};

std::size_t parameter_count(const std::vector<std::size_t>& widths) {
    std::size_t count = 0;
    for (std::size_t l = 0; l + 1 < widths.size(); ++l) count += widths[l] * widths[l + 1] + widths[l + 1];
    return count;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    for (std::size_t i = 0; i < texts.size(); ++i) text += (i == 0 ? "" : ", ") + texts[i];
    return text;
}

// A float as a JSON number of its shortest digits: the double read from them prints as them.
nlohmann::ordered_json json_number(float value) { return std::strtod(shortest(value).c_str(), nullptr); }

nlohmann::ordered_json json_numbers(const std::vector<float>& values) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const float v : values) list.push_back(json_number(v));
    return list;
}

std::string batch_text(std::size_t batch_size) { return batch_size == 0 ? "all rows" : std::to_string(batch_size); }

// "  NAME  MEAN  SCALE" rows under a heading, the names padded to the longest.
void write_scaling(const std::string& heading, const std::string& column, const std::vector<std::string>& names,
                   const model::Standardization& scaling, std::ostream& out) {
    std::size_t name_width = column.size();
    for (const std::string& name : names) name_width = name.size() > name_width ? name.size() : name_width;
    out << heading << '\n';
    out << "  " << std::left << std::setw(static_cast<int>(name_width)) << column << "  " << std::setw(14) << "mean"
        << "scale\n";
    for (std::size_t c = 0; c < names.size(); ++c) {
        out << "  " << std::setw(static_cast<int>(name_width)) << names[c] << "  " << std::setw(14)
            << shortest(scaling.mean[c]) << shortest(scaling.scale[c]) << '\n';
    }
    out << std::right;
}

// How a fit's rows weighed, when they did not weigh alike: "sample weights; classes balanced",
// "classes weighted 2, 0.5, 1" (in the order of the classes); empty for rows alike.
std::string weights_text(const model::Trained_Model& trained) {
    std::vector<std::string> parts;
    if (trained.sample_weighted()) parts.push_back("sample weights");
    const model::Class_Weights& class_weights = trained.classifier.head.class_weights;
    if (trained.task == model::Task::classification && class_weights.balanced) parts.push_back("classes balanced");
    if (trained.task == model::Task::classification && !class_weights.given.empty()) {
        std::vector<std::string> given;
        for (const float weight : class_weights.given) given.push_back(shortest(weight));
        parts.push_back("classes weighted " + joined(given));
    }
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
}

void write_summary(const Inspect_Options& options, const model::Trained_Model& trained, std::ostream& out) {
    const bool regression = trained.task == model::Task::regression;
    const model::Standardization& standardization = trained.network().standardization;
    const model::Training_Settings& s = trained.settings();
    const std::vector<std::size_t> widths = trained.widths();
    std::vector<std::string> hidden;
    for (const std::size_t width : s.hidden) hidden.push_back(std::to_string(width));
    out << "model file: " << options.model_path << " (" << io::model_format_name << " version "
        << trained.file_version << ", written by "
        << (trained.writer_version.empty() ? "a spiralnet that did not record its version"
                                           : "spiralnet " + trained.writer_version)
        << ")\n";
    out << "task: " << (regression ? "regression" : "classification") << '\n';
    out << "widths: " << widths_text(widths) << " (" << parameter_count(widths) << " parameters)\n";
    out << "features (" << trained.feature_names.size() << "): " << joined(trained.feature_names) << '\n';
    if (regression) {
        out << "targets (" << trained.target_names.size() << "): " << joined(trained.target_names) << '\n';
    } else {
        out << "label: " << trained.label_name << '\n';
        out << "classes (" << trained.class_labels.size() << "): " << joined(trained.class_labels) << '\n';
    }
    if (standardization.enabled()) {
        write_scaling("standardization: (x - mean) / scale", "feature", trained.feature_names, standardization, out);
    } else {
        out << "standardization: none (the features are used as they are)\n";
    }
    if (regression) {
        const model::Standardization& targets = trained.regressor.head.target_scaling;
        if (targets.enabled()) {
            write_scaling("target scaling: prediction = output * scale + mean", "target", trained.target_names, targets, out);
        } else {
            out << "target scaling: none (the targets are learnt as they are)\n";
        }
    }
    out << "training: " << s.epochs << " epochs, batch size " << batch_text(s.batch_size) << ", learning rate "
        << shortest(s.learning_rate) << ", learning rate decay " << shortest(s.learning_rate_decay) << ", epsilon "
        << shortest(s.epsilon) << ", beta_1 " << shortest(s.beta_1) << ", beta_2 " << shortest(s.beta_2)
        << ", validation fraction " << s.validation_fraction << ", initial weights "
        << (s.scale_initial_weights ? "scaled" : "unscaled") << ", alpha " << shortest(s.alpha) << ", early stopping ";
    if (s.early_stopping) {
        out << "after " << s.n_iter_no_change << " epochs without an improvement of " << s.tol << '\n';
    } else {
        out << "off\n";
    }
    const model::Training_Record& record = trained.record();
    if (record.recorded()) {
        out << "fit: " << record.epochs_run << " epochs run (" << record.stopped << ")";
        if (record.best_epoch) {
            out << ", kept epoch " << *record.best_epoch << " of validation loss " << shortest(record.best_validation_loss);
        }
        out << '\n';
    }
    // The state read as its summary: what a resume would go on from.
    const model::Fit_State& state = trained.state();
    if (state.epochs_done > 0) {
        const unsigned long steps = trained.network().optimizer.iterations;
        out << "state: " << state.epochs_done << (state.epochs_done == 1 ? " epoch" : " epochs") << " done, " << steps
            << (steps == 1 ? " Adam step" : " Adam steps") << " (fit --resume goes on from it)\n";
    }
    const std::string weights = weights_text(trained);
    if (!weights.empty()) out << "weights: " << weights << '\n';
    out << "seed: " << trained.seed << '\n';
}

// {"mean": [...], "scale": [...]}, or null when there is no scaling.
nlohmann::ordered_json json_scaling(const model::Standardization& scaling) {
    if (!scaling.enabled()) return nullptr;
    return {{"mean", json_numbers(scaling.mean)}, {"scale", json_numbers(scaling.scale)}};
}

void write_json(const Inspect_Options& options, const model::Trained_Model& trained, std::ostream& out) {
    const bool regression = trained.task == model::Task::regression;
    const model::Training_Settings& s = trained.settings();
    const std::vector<std::size_t> widths = trained.widths();
    nlohmann::ordered_json summary;
    summary["model_file"] = options.model_path;
    summary["format"] = io::model_format_name;
    summary["version"] = trained.file_version;
    if (trained.writer_version.empty()) {
        summary["writer_version"] = nullptr;  // files of older versions do not record it
    } else {
        summary["writer_version"] = trained.writer_version;
    }
    summary["task"] = regression ? "regression" : "classification";
    summary["widths"] = widths;
    summary["parameters"] = parameter_count(widths);
    summary["feature_names"] = trained.feature_names;
    if (regression) {
        summary["target_names"] = trained.target_names;
    } else {
        summary["label_name"] = trained.label_name;
        summary["class_labels"] = trained.class_labels;
    }
    summary["standardization"] = json_scaling(trained.network().standardization);
    if (regression) summary["target_standardization"] = json_scaling(trained.regressor.head.target_scaling);
    // Every row of the table, by the model file's key.
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    model::for_each_setting([&](const auto& row) {
        const auto& value = s.*row.member;
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, float>) {
            settings[row.name] = json_number(value);
        } else {
            settings[row.name] = value;
        }
    });
    if (regression) settings["standardize_targets"] = trained.regressor.head.standardize_targets;
    summary["settings"] = settings;
    const model::Class_Weights& class_weights = trained.classifier.head.class_weights;
    if (trained.sample_weighted() || (!regression && class_weights.any())) {
        nlohmann::ordered_json weights = {{"sample", trained.sample_weighted()}};
        if (!regression) {
            weights["class"] = class_weights.balanced ? nlohmann::ordered_json("balanced")
                               : class_weights.given.empty() ? nlohmann::ordered_json(nullptr)
                                                             : json_numbers(class_weights.given);
        }
        summary["weights"] = weights;  // as the model file has them, when it has them
    }
    // What the fit recorded, but its curves (the model file has them): null when it recorded nothing.
    const model::Training_Record& record = trained.record();
    if (record.recorded()) {
        summary["training"] = {{"stopped", record.stopped},
                               {"epochs_run", record.epochs_run},
                               {"samples_seen", record.samples_seen},
                               {"best_epoch", record.best_epoch ? nlohmann::ordered_json(*record.best_epoch) : nullptr},
                               {"best_validation_loss",
                                record.best_epoch ? json_number(record.best_validation_loss) : nullptr}};
    } else {
        summary["training"] = nullptr;
    }
    // The state's summary; null when the file keeps no state to resume from.
    const model::Fit_State& state = trained.state();
    if (state.epochs_done > 0) {
        summary["state"] = {{"epochs_done", state.epochs_done}, {"iterations", trained.network().optimizer.iterations}};
    } else {
        summary["state"] = nullptr;
    }
    summary["seed"] = trained.seed;
    out << summary.dump(2) << '\n';
}

void run_inspect(const Inspect_Options& options, std::ostream& out) {
    const model::Trained_Model trained = io::load_model_file(options.model_path, io::State_Reading::summary);
    if (options.json) {
        write_json(options, trained, out);
    } else {
        write_summary(options, trained, out);
    }
    out << std::flush;
}

}  // namespace

void add_inspect_command(CLI::App& app, int& status) {
    auto options = std::make_shared<Inspect_Options>();  // lives as long as the callback
    CLI::App* command = app.add_subcommand("inspect", "Summarise what a model file holds");
    command->add_option("model", options->model_path, "The model file (JSON)")->required()->check(Named_File_Validator());
    command->add_flag("--json", options->json, "Write the summary as one JSON object");
    command->callback([=, &status] { run_command(status, [&](std::ostream& out) { run_inspect(*options, out); }); });
}

}  // namespace cli
