// spiralnet._core: the library's classifier and model file for Python.
//
//   fit(X, y, n_classes, ..., seed, feature_names, label_name, class_labels) -> Model
//   fit_regressor(X, y, ..., seed, feature_names, target_names) -> Model
//   resume(model, X, y, epochs, sample_weight) -> Model: the model's fit continued for `epochs` more epochs
//   Model.predict_values(X): a regressor's (rows, targets) float32 predictions
//   Model.predict_proba(X), Model.predict(X), Model.to_json(), Model.from_json(text, where),
//   Model.save(path), Model.load(path), and read-only views of what the model file holds
//
// X is (rows, n_features) of float32, y (rows,) of class indices; naming the classes, checking
// the input and everything else of scikit-learn's contract is the Python package's business.
// Training and prediction run without the GIL, each fit on a std::mt19937 of its own seeded
// with `seed`, so Python threads may train side by side and share nothing; a fit looks for
// Ctrl-C between its steps. A Model pickles as its model file's text, and is only ever made by
// the library (fit, load, from_json): Python cannot make one of no model.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "io/model_file.hpp"        // io::model_to_json, model_from_json, save_model_file, load_model_file
#include "model/classifier.hpp"     // model::Classifier, Classifier_Settings
#include "model/finite_rows.hpp"    // model::first_non_finite_row
#include "model/labels.hpp"         // model::numeric_label
#include "model/team_chooser.hpp"   // model::prediction_team, model::step_timer
#include "model/trained_model.hpp"  // model::Trained_Model
#include "model/training_settings.hpp"  // model::for_each_setting, the table of settings
#include "numerics/reductions.hpp"  // numerics::matargmax_row

namespace py = pybind11;

namespace {

using Float_Array = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Index_Array = py::array_t<long, py::array::c_style | py::array::forcecast>;

// A copy of a (rows, columns) array, taken while the GIL is held.
utils::Matrix<float> matrix_of(const Float_Array& X) {
    if (X.ndim() != 2) throw py::value_error("expected a 2-dimensional array of features");
    utils::Matrix<float> copy(static_cast<std::size_t>(X.shape(0)), static_cast<std::size_t>(X.shape(1)), 0.0f);
    std::copy(X.data(), X.data() + X.size(), copy.data.begin());
    return copy;
}

// The sample weights of a fit: None for rows alike, else one float32 per row (scikit-learn's
// checks have made them finite and not negative).
utils::Vector<float> weights_of(const std::optional<Float_Array>& sample_weight, std::size_t rows) {
    utils::Vector<float> weights;
    if (!sample_weight) return weights;
    if (sample_weight->ndim() != 1 || static_cast<std::size_t>(sample_weight->shape(0)) != rows) {
        throw py::value_error("expected one sample weight per row");
    }
    weights.data.assign(sample_weight->data(), sample_weight->data() + sample_weight->size());
    return weights;
}

// The settings of a fit from Python: the table's defaults, and the value of every key of
// `given` (a row's name, as Model.settings names it) in its row's type. The parameters are
// checked in Python first, and by the fit; a key of no row is a mistake of the package.
model::Training_Settings training_settings(const py::dict& given) {
    model::Training_Settings settings;
    std::size_t known = 0;
    model::for_each_setting([&](const auto& row) {
        using T = typename std::decay_t<decltype(row)>::Value;
        if (!given.contains(row.name)) return;
        settings.*row.member = given[row.name].template cast<T>();
        ++known;
    });
    if (known != given.size()) throw py::value_error("a setting of no row of the settings table");
    return settings;
}

// The table of settings for the Python package: one dict per row, in the table's order.
py::list settings_table() {
    py::list rows;
    const model::Training_Settings defaults;
    model::for_each_setting([&](const auto& row) {
        using T = typename std::decay_t<decltype(row)>::Value;
        py::dict entry;
        entry["name"] = row.name;
        entry["python"] = row.python;
        entry["option"] = row.option;
        entry["help"] = row.help;
        entry["default"] = defaults.*row.member;
        entry["kind"] = std::is_same_v<T, std::vector<std::size_t>> ? "widths"
                        : std::is_same_v<T, bool>                    ? "flag"
                        : std::is_integral_v<T>                      ? "whole"
                                                                     : "real";
        entry["low"] = row.range.low;
        entry["high"] = std::isinf(row.range.high) ? py::object(py::none()) : py::object(py::float_(row.range.high));
        entry["low_open"] = row.range.low_open;
        entry["high_open"] = row.range.high_open;
        entry["zero_is_none"] = row.zero_is_none;
        entry["single"] = std::is_same_v<T, float>;  // a float32: its default is read back by its shortest digits
        entry["range"] = model::range_text(row.range);
        rows.append(entry);
    });
    return rows;
}

// A fit's on_step: between steps, at most every 50 ms, it takes the GIL back to let Python see
// a signal, so Ctrl-C raises KeyboardInterrupt within a moment and the fit is given up.
std::function<void(unsigned long)> signal_checks() {
    using Clock = std::chrono::steady_clock;
    return [checked = Clock::now()](unsigned long) mutable {
        const Clock::time_point now = Clock::now();
        if (now - checked < std::chrono::milliseconds(50)) return;
        checked = now;
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    };
}

// A result refused when a row of it is not finite numbers (a feature far beyond the training
// range overflows the network): naming a class or a value for NaN would report it as a result.
// Called without the GIL; the exception is raised in Python once the GIL is back.
const utils::Matrix<float>& finite_or_refused(const utils::Matrix<float>& result) {
    if (const std::optional<std::size_t> row = model::first_non_finite_row(result)) {
        throw py::value_error("the network's outputs for row " + std::to_string(*row) +
                              " of X are not finite numbers (a feature far outside the training range?)");
    }
    return result;
}

// A model file, opened and read without the GIL, so that a file that keeps the reader waiting
// (a FIFO, a slow disk) holds up no other Python thread. Ctrl-C during the wait interrupts it;
// the KeyboardInterrupt is raised rather than the error of the interrupted read. Its training
// state is kept as text, read only when a resume or a writing needs it (io::with_state): a
// model loaded to predict pays for its parameters alone.
model::Trained_Model load(const std::string& path) {
    try {
        py::gil_scoped_release unlocked;
        return io::load_model_file(path, io::State_Reading::deferred);
    } catch (const io::Model_Error&) {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        throw;
    }
}

model::Trained_Model fit(const Float_Array& X, const Index_Array& y, std::size_t n_classes, const py::dict& given,
                         std::uint32_t seed,
                         std::vector<std::string> feature_names, std::string label_name,
                         std::vector<std::string> class_labels, const std::optional<Float_Array>& sample_weight,
                         bool balanced_class_weights, std::vector<float> class_weights) {
    utils::Matrix<float> features = matrix_of(X);
    if (y.ndim() != 1 || static_cast<std::size_t>(y.shape(0)) != features.rows()) {
        throw py::value_error("expected one class index per row");
    }
    utils::Matrix<long> classes(features.rows(), 1, 0L);
    std::copy(y.data(), y.data() + y.size(), classes.data.begin());

    const utils::Vector<float> weights = weights_of(sample_weight, features.rows());

    model::Training_Settings settings = training_settings(given);
    model::Trained_Model trained;
    trained.classifier = model::Classifier(std::move(settings));
    trained.classifier.head.class_weights.balanced = balanced_class_weights;
    trained.classifier.head.class_weights.given = std::move(class_weights);
    trained.feature_names = std::move(feature_names);
    trained.label_name = std::move(label_name);
    trained.class_labels = std::move(class_labels);
    trained.seed = seed;
    trained.writer_version = io::spiralnet_version;
    {
        py::gil_scoped_release unlocked;
        std::mt19937 engine(seed);
        model::Fit_Callbacks callbacks;
        callbacks.on_step = signal_checks();
        trained.classifier.fit(std::move(features), classes, n_classes, engine, callbacks, nullptr, weights);
    }
    return trained;
}

// A regressor of the targets y, (rows, targets) of float32; standardize scales the features and
// the targets.
model::Trained_Model fit_regressor(const Float_Array& X, const Float_Array& y, const py::dict& given, std::uint32_t seed,
                                   std::vector<std::string> feature_names,
                                   std::vector<std::string> target_names, const std::optional<Float_Array>& sample_weight) {
    utils::Matrix<float> features = matrix_of(X);
    const utils::Matrix<float> targets = matrix_of(y);
    if (targets.rows() != features.rows()) throw py::value_error("expected one row of targets per row");
    const utils::Vector<float> weights = weights_of(sample_weight, features.rows());

    model::Training_Settings settings = training_settings(given);
    const bool standardize = settings.standardize;
    model::Trained_Model trained;
    trained.task = model::Task::regression;
    trained.regressor = model::Regressor(std::move(settings), standardize);
    trained.feature_names = std::move(feature_names);
    trained.target_names = std::move(target_names);
    trained.seed = seed;
    trained.writer_version = io::spiralnet_version;
    {
        py::gil_scoped_release unlocked;
        std::mt19937 engine(seed);
        model::Regression_Callbacks callbacks;
        callbacks.on_step = signal_checks();
        trained.regressor.fit(std::move(features), targets, engine, callbacks, nullptr, weights);
    }
    return trained;
}

// A copy of `model` whose fit goes on for `epochs` more epochs on X and y (a classifier's class
// indices, a regressor's (rows, targets) float32), from the engine state its fit recorded; the
// model handed in stays as it was, whatever happens.
model::Trained_Model resume(const model::Trained_Model& fitted, const Float_Array& X, const py::array& y,
                            unsigned long epochs, const std::optional<Float_Array>& sample_weight) {
    utils::Matrix<float> features = matrix_of(X);
    const utils::Vector<float> weights = weights_of(sample_weight, features.rows());
    model::Trained_Model trained = [&] {
        py::gil_scoped_release unlocked;
        return io::with_state(fitted);
    }();
    trained.writer_version = io::spiralnet_version;
    if (trained.task == model::Task::classification) {
        const Index_Array indices = Index_Array::ensure(y);
        if (!indices || indices.ndim() != 1 || static_cast<std::size_t>(indices.shape(0)) != features.rows()) {
            throw py::value_error("expected one class index per row");
        }
        utils::Matrix<long> classes(features.rows(), 1, 0L);
        std::copy(indices.data(), indices.data() + indices.size(), classes.data.begin());
        py::gil_scoped_release unlocked;
        std::mt19937 engine(trained.seed);
        model::Fit_Callbacks callbacks;
        callbacks.on_step = signal_checks();
        trained.classifier.resume(std::move(features), classes, epochs, engine, callbacks, nullptr, weights);
    } else {
        const utils::Matrix<float> targets = matrix_of(Float_Array::ensure(y));
        if (targets.rows() != features.rows()) throw py::value_error("expected one row of targets per row");
        py::gil_scoped_release unlocked;
        std::mt19937 engine(trained.seed);
        model::Regression_Callbacks callbacks;
        callbacks.on_step = signal_checks();
        trained.regressor.resume(std::move(features), targets, epochs, engine, callbacks, nullptr, weights);
    }
    return trained;
}

using Chunk_Timer = std::function<void()>;

// The calling thread's OpenMP team, given back when this goes out of scope.
struct Team_Kept {
    int threads = omp_get_max_threads();
    Team_Kept() = default;
    Team_Kept(const Team_Kept&) = delete;
    Team_Kept& operator=(const Team_Kept&) = delete;
    ~Team_Kept() { omp_set_num_threads(threads); }
};

// What `prediction` makes of the model and a copy of X, computed without the GIL: a numpy
// array of one row per row of X, with `columns` values each (0: one value, a 1-dimensional array).
// Unless OMP_NUM_THREADS sets it, the team is chosen by timing the first chunks of rows, as the
// command line's predict does, and the calling thread's team is given back afterwards, so that
// the choice is the prediction's alone.
template <typename T, typename Prediction>
py::array_t<T> predicted(const model::Trained_Model& trained, const Float_Array& X, std::size_t columns,
                         Prediction prediction) {
    const utils::Matrix<float> features = matrix_of(X);
    std::vector<T> values;
    {
        py::gil_scoped_release unlocked;
        const Team_Kept kept;
        std::optional<model::Team_Chooser> chooser = model::prediction_team(std::nullopt, features.rows());
        values = prediction(trained, features, model::step_timer(chooser)).data;
    }
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(features.rows())};
    if (columns > 0) shape.push_back(static_cast<py::ssize_t>(columns));
    py::array_t<T> result(shape);
    std::copy(values.begin(), values.end(), result.mutable_data());
    return result;
}

void check_task(const model::Trained_Model& trained, model::Task task) {
    if (trained.task != task) {
        throw py::value_error(task == model::Task::classification ? "a regressor's model has no classes"
                                                                  : "a classifier's model has no target values");
    }
}

py::array_t<float> predict_proba(const model::Trained_Model& trained, const Float_Array& X) {
    check_task(trained, model::Task::classification);
    return predicted<float>(trained, X, trained.classifier.n_classes(),
                            [](const model::Trained_Model& t, const utils::Matrix<float>& f, const Chunk_Timer& timer) {
                                return finite_or_refused(t.classifier.predict_proba(f, timer));
                            });
}

py::array_t<long> predict(const model::Trained_Model& trained, const Float_Array& X) {
    check_task(trained, model::Task::classification);
    return predicted<long>(trained, X, 0,
                           [](const model::Trained_Model& t, const utils::Matrix<float>& f, const Chunk_Timer& timer) {
                               return numerics::matargmax_row<long>(finite_or_refused(t.classifier.predict_proba(f, timer)));
                           });
}

py::array_t<float> predict_values(const model::Trained_Model& trained, const Float_Array& X) {
    check_task(trained, model::Task::regression);
    return predicted<float>(trained, X, trained.regressor.n_targets(),
                            [](const model::Trained_Model& t, const utils::Matrix<float>& f, const Chunk_Timer& timer) {
                                return finite_or_refused(t.regressor.predict(f, timer));
                            });
}

// The settings the model was trained with, by the table's names (the model file's keys).
py::dict settings_of(const model::Trained_Model& trained) {
    const model::Training_Settings& s = trained.settings();
    py::dict settings;
    model::for_each_setting([&](const auto& row) { settings[row.name] = s.*row.member; });
    if (trained.task == model::Task::regression) settings["standardize_targets"] = trained.regressor.head.standardize_targets;
    if (trained.task == model::Task::classification) {
        const model::Class_Weights& class_weights = trained.classifier.head.class_weights;
        if (class_weights.balanced) {
            settings["class_weight"] = "balanced";
        } else if (!class_weights.given.empty()) {
            settings["class_weight"] = class_weights.given;
        } else {
            settings["class_weight"] = py::none();
        }
    }
    return settings;
}

// What the fit recorded of its course, as the Python package names it; None when the model's
// file recorded nothing (a file written before fits were recorded).
py::object training_of(const model::Trained_Model& trained) {
    const model::Training_Record& record = trained.record();
    if (!record.recorded()) return py::none();
    py::dict training;
    training["stopped"] = record.stopped;
    training["epochs_run"] = record.epochs_run;
    training["samples_seen"] = record.samples_seen;
    training["best_epoch"] = record.best_epoch ? py::object(py::int_(*record.best_epoch)) : py::none();
    training["best_validation_loss"] = record.best_epoch ? py::object(py::float_(record.best_validation_loss)) : py::none();
    training["loss_curve"] = record.loss_curve;
    training["validation_scores"] = record.validation_scores;
    return std::move(training);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The spiralnet classifier and regressor, and their model file";
    m.attr("__version__") = io::spiralnet_version;  // the build's version, as the command line's --version
    py::register_exception<io::Model_Error>(m, "ModelFileError", PyExc_ValueError);

    py::class_<model::Trained_Model> model_class(m, "Model",
                                                 "A trained classifier or regressor and the names of its inputs and outputs");
    model_class
        .def("predict_proba", &predict_proba, py::arg("X"), "(rows, n_classes) float32 probabilities")
        .def("predict", &predict, py::arg("X"), "The most probable class index of each row")
        .def("predict_values", &predict_values, py::arg("X"), "A regressor's (rows, n_targets) float32 predictions")
        .def("to_json", &io::model_to_json, "The model file's text")
        .def_static("from_json", [](const std::string& text, const std::string& where) { return io::model_from_json(text, where); },
                    py::arg("text"), py::arg("where") = "model",
                    "The model a model file's text holds; `where` starts every message")
        .def("save", [](const model::Trained_Model& trained, const std::string& path) { io::save_model_file(path, trained); },
             py::arg("path"), "Writes the model file; a failure leaves an older file as it was")
        .def_static("load", &load, py::arg("path"))
        .def_property_readonly("feature_names", [](const model::Trained_Model& t) { return t.feature_names; })
        .def_property_readonly("label_name", [](const model::Trained_Model& t) { return t.label_name; })
        .def_property_readonly("class_labels", [](const model::Trained_Model& t) { return t.class_labels; })
        .def_property_readonly("target_names", [](const model::Trained_Model& t) { return t.target_names; })
        .def_property_readonly("task", [](const model::Trained_Model& t) {
            return t.task == model::Task::regression ? "regression" : "classification";
        })
        .def_property_readonly("seed", [](const model::Trained_Model& t) { return t.seed; })
        .def_property_readonly("widths", [](const model::Trained_Model& t) { return t.widths(); })
        .def_property_readonly("settings", &settings_of)
        .def_property_readonly("epochs_done", [](const model::Trained_Model& t) { return t.state().epochs_done; },
                               "The epochs of the fit whose state the model keeps; 0: none kept, it cannot be resumed")
        .def_property_readonly("training", &training_of)
        .def_property_readonly("sample_weighted", &model::Trained_Model::sample_weighted,
                               "Whether the fit's rows had sample weights")
        .def("__reduce__", [](const model::Trained_Model& trained) {
            return py::make_tuple(py::module_::import("spiralnet._core").attr("_unpickled_model"),
                                  py::make_tuple(io::model_to_json(trained)));
        });
    // Unpickling makes the model from its text, so Python never needs to make an empty one: a
    // Model of no model (Model.__new__(Model), as a crafted pickle asks) is refused.
    model_class.attr("__new__") = py::cpp_function([](const py::args&, const py::kwargs&) -> py::object {
        throw py::type_error("spiralnet._core.Model cannot be made empty: use fit, Model.load or Model.from_json");
    });
    // A function of Python's own, so that pickle names it by its module and name (a bound C++
    // function pickles as its capsule, which cannot be pickled).
    py::exec(R"(
def _unpickled_model(text):
    """The model a pickle holds, from its model file's text."""
    return Model.from_json(text, "pickled model")
)",
             m.attr("__dict__"));
    m.def("numeric_label", &model::numeric_label, py::arg("text"),
          "The value of a label that is a number, by the rule that orders the command line's classes, or None");

    // What Python holds out for early stopping unless told otherwise, the command line's rule.
    m.attr("early_stopping_validation_fraction") = model::early_stopping_validation_fraction;
    m.def("settings_table", &settings_table,
          "The table of training settings: name, Python parameter, option, help, default, kind and range of each");
    m.def("fit", &fit, py::arg("X"), py::arg("y"), py::arg("n_classes"), py::arg("settings"), py::arg("seed"),
          py::arg("feature_names"), py::arg("label_name"), py::arg("class_labels"), py::arg("sample_weight") = py::none(),
          py::arg("balanced_class_weights") = false, py::arg("class_weights") = std::vector<float>{},
          "Trains a classifier on X and the class indices y; settings by the table's names (batch_size 0: the full "
          "batch); its rows weighted by sample_weight (None: alike) and by their classes' weights (balanced, or one "
          "per class index)");
    m.def("fit_regressor", &fit_regressor, py::arg("X"), py::arg("y"), py::arg("settings"), py::arg("seed"),
          py::arg("feature_names"), py::arg("target_names"), py::arg("sample_weight") = py::none(),
          "Trains a regressor on X and the targets y, (rows, targets); settings by the table's names; its rows "
          "weighted by sample_weight (None: alike)");

    m.def("resume", &resume, py::arg("model"), py::arg("X"), py::arg("y"), py::arg("epochs"),
          py::arg("sample_weight") = py::none(),
          "The model's fit continued for `epochs` more epochs on X and y (weighted by sample_weight when the fit was), "
          "as one fit of all the epochs would have gone");
}
