// spiralnet._core: the library's classifier and model file for Python.
//
//   fit(X, y, n_classes, ..., seed, feature_names, label_name, class_labels) -> Model
//   Model.predict_proba(X), Model.predict(X), Model.to_json(), Model.from_json(text, where),
//   Model.save(path), Model.load(path), and read-only views of what the model file holds
//
// X is (rows, n_features) of float32, y (rows,) of class indices; naming the classes, checking
// the input and everything else of scikit-learn's contract is the Python package's business.
// Training and prediction run without the GIL, each fit on a std::mt19937 of its own seeded
// with `seed`, so Python threads may train side by side and share nothing. A Model pickles as
// its model file's text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "io/model_file.hpp"        // io::model_to_json, model_from_json, save_model_file, load_model_file
#include "model/classifier.hpp"     // model::Classifier, Classifier_Settings
#include "model/trained_model.hpp"  // model::Trained_Model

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

model::Trained_Model fit(const Float_Array& X, const Index_Array& y, std::size_t n_classes,
                         std::vector<std::size_t> hidden, unsigned long epochs, float learning_rate, float decay,
                         std::size_t batch_size, bool standardize, std::uint32_t seed,
                         std::vector<std::string> feature_names, std::string label_name,
                         std::vector<std::string> class_labels) {
    utils::Matrix<float> features = matrix_of(X);
    if (y.ndim() != 1 || static_cast<std::size_t>(y.shape(0)) != features.rows()) {
        throw py::value_error("expected one class index per row");
    }
    utils::Matrix<long> classes(features.rows(), 1, 0L);
    std::copy(y.data(), y.data() + y.size(), classes.data.begin());

    model::Classifier_Settings settings;
    settings.hidden = std::move(hidden);
    settings.epochs = epochs;
    settings.learning_rate = learning_rate;
    settings.decay = decay;
    settings.batch_size = batch_size;
    settings.validation_fraction = 0.0;  // held-out data is the caller's business in scikit-learn
    settings.standardize = standardize;
    model::Trained_Model trained{model::Classifier(std::move(settings)), std::move(feature_names),
                                 std::move(label_name), std::move(class_labels), seed, io::spiralnet_version};
    {
        py::gil_scoped_release unlocked;
        std::mt19937 engine(seed);
        trained.classifier.fit(std::move(features), classes, n_classes, engine);
    }
    return trained;
}

// What `prediction` makes of the classifier and a copy of X, computed without the GIL: a numpy
// array of one row per row of X, with `columns` values each (0: one value, a 1-dimensional array).
template <typename T, typename Prediction>
py::array_t<T> predicted(const model::Trained_Model& trained, const Float_Array& X, std::size_t columns,
                         Prediction prediction) {
    const utils::Matrix<float> features = matrix_of(X);
    std::vector<T> values;
    {
        py::gil_scoped_release unlocked;
        values = prediction(trained.classifier, features).data;
    }
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(features.rows())};
    if (columns > 0) shape.push_back(static_cast<py::ssize_t>(columns));
    py::array_t<T> result(shape);
    std::copy(values.begin(), values.end(), result.mutable_data());
    return result;
}

py::array_t<float> predict_proba(const model::Trained_Model& trained, const Float_Array& X) {
    return predicted<float>(trained, X, trained.classifier.n_classes,
                            [](const model::Classifier& c, const utils::Matrix<float>& f) { return c.predict_proba(f); });
}

py::array_t<long> predict(const model::Trained_Model& trained, const Float_Array& X) {
    return predicted<long>(trained, X, 0,
                           [](const model::Classifier& c, const utils::Matrix<float>& f) { return c.predict(f); });
}

// The settings as the Python package names them.
py::dict settings_of(const model::Trained_Model& trained) {
    const model::Classifier_Settings& s = trained.classifier.settings;
    py::dict settings;
    settings["hidden"] = s.hidden;
    settings["epochs"] = s.epochs;
    settings["learning_rate"] = s.learning_rate;
    settings["decay"] = s.decay;
    settings["epsilon"] = s.epsilon;
    settings["beta_1"] = s.beta_1;
    settings["beta_2"] = s.beta_2;
    settings["batch_size"] = s.batch_size;
    settings["validation_fraction"] = s.validation_fraction;
    settings["standardize"] = s.standardize;
    settings["scale_initial_weights"] = s.scale_initial_weights;
    return settings;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The spiralnet classifier and its model file";
    m.attr("__version__") = io::spiralnet_version;  // the build's version, as the command line's --version
    py::register_exception<io::Model_Error>(m, "ModelFileError", PyExc_ValueError);

    py::class_<model::Trained_Model>(m, "Model", "A trained classifier and the names of its inputs and outputs")
        .def("predict_proba", &predict_proba, py::arg("X"), "(rows, n_classes) float32 probabilities")
        .def("predict", &predict, py::arg("X"), "The most probable class index of each row")
        .def("to_json", &io::model_to_json, "The model file's text")
        .def_static("from_json", &io::model_from_json, py::arg("text"), py::arg("where") = "model",
                    "The model a model file's text holds; `where` starts every message")
        .def("save", [](const model::Trained_Model& trained, const std::string& path) { io::save_model_file(path, trained); },
             py::arg("path"), "Writes the model file; a failure leaves an older file as it was")
        .def_static("load", &io::load_model_file, py::arg("path"))
        .def_property_readonly("feature_names", [](const model::Trained_Model& t) { return t.feature_names; })
        .def_property_readonly("label_name", [](const model::Trained_Model& t) { return t.label_name; })
        .def_property_readonly("class_labels", [](const model::Trained_Model& t) { return t.class_labels; })
        .def_property_readonly("seed", [](const model::Trained_Model& t) { return t.seed; })
        .def_property_readonly("widths", [](const model::Trained_Model& t) { return t.classifier.widths(); })
        .def_property_readonly("settings", &settings_of)
        .def(py::pickle([](const model::Trained_Model& trained) { return io::model_to_json(trained); },
                        [](const std::string& text) { return io::model_from_json(text, "pickled model"); }));

    m.def("fit", &fit, py::arg("X"), py::arg("y"), py::arg("n_classes"), py::arg("hidden"), py::arg("epochs"),
          py::arg("learning_rate"), py::arg("decay"), py::arg("batch_size"), py::arg("standardize"), py::arg("seed"),
          py::arg("feature_names"), py::arg("label_name"), py::arg("class_labels"),
          "Trains a classifier on X and the class indices y (batch_size 0: the full batch)");
}
