// io::model_to_json, model_from_json, save_model_file, load_model_file: a trained model as one
// self-contained, versioned JSON file, and back.
//
//   {
//     "format": "spiralnet-model",
//     "version": 3,
//     "writer_version": "0.1.0",  (the spiralnet that wrote the file; optional when reading)
//     "task": "classification" or "regression",
//     "widths": [n_features, hidden..., n_outputs],
//     "feature_names": [...],
//     classification: "label_name": "...", "class_labels": [...]; regression: "target_names": [...],
//     "seed": n,
//     "settings": {a key for every row of model/training_settings.hpp's table, in its order;
//                  a regression's also "standardize_targets": true or false},
//     "standardization": {"mean": [...], "scale": [...]} or null when the features are used as they are,
//     regression: "target_standardization": {"mean": [...], "scale": [...]} or null,
//     "layers": [{"weights": [n_inputs x n_neurons, row-major], "biases": [n_neurons]}, ...]
//   }
//
// This program writes version 3 for both tasks and reads versions 1 to 3. Version 1 knew
// classification alone and had no "task"; version 2 added regression ("task", the targets);
// version 3 records the settings of the table's rows from version 3 (alpha, early stopping, its
// patience and tolerance) and names the decay of the rate "learning_rate_decay" where versions 1
// and 2 wrote "decay". A setting a file is too old to hold reads as its default, so an older file
// loads as the model it was.
//
// A fit of weighted rows adds, after "settings",
//
//     "weights": {"sample": true or false, "class": null, "balanced" or [one weight per class]}
//
// ("class" a classifier's alone): whether the rows had sample weights, and how the classes were
// weighed. A file without "weights" is of a fit of rows alike.
//
// A model trained here also holds what its fit recorded (absent from older files: nothing
// recorded), after the layers:
//
//     "training": {"stopped": "all epochs done" or "no improvement for N epochs", "epochs_run": n,
//                  "samples_seen": n, "best_epoch": n or null, "best_validation_loss": x or null,
//                  "loss_curve": [one per epoch] or null, "validation_scores": [one per epoch] or null}
//
// best_epoch and its loss are early stopping's; validation_scores are the held-out metric of
// every epoch of an early-stopped fit; a curve longer than max_curve_epochs is not written (null).
//
// and, last, what continuing its fit needs (optional when reading: a file without it loads and
// predicts, but cannot be resumed):
//
//     "state": {"epochs_done": n, "iterations": Adam's steps, "learning_rate": Adam's current rate,
//               "layers": [{"weight_momentums": [...], "weight_cache": [...],
//                           "bias_momentums": [...], "bias_cache": [...]}, ...],
//               "engine": "the std::mt19937 state, as the standard library writes it"}
//
// Every float is written as the shortest decimal that reads back to the same bits, and each
// parameter array takes one line, so a wide layer stays a file a person can page through. The
// text depends on the model alone (fixed key order, no time, no host), so the same model gives
// the same bytes. Loading checks the whole file before it builds anything; each fault is one
// io::Model_Error line "<where>: <field>: <what>".
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/classifier.hpp"           // Classifier, Classifier_Settings, check_settings
#include "model/network.hpp"              // Network, layer_with
#include "model/regressor.hpp"            // Regressor
#include "model/standardization.hpp"      // Standardization
#include "model/trained_model.hpp"        // Trained_Model
#include "model/training_settings.hpp"    // for_each_setting, the table of settings
#include "io/replace_file.hpp"            // io::replace_file
#include "io/text_checks.hpp"             // shown, bytes_text
#include "io/version.hpp"                 // io::spiralnet_version, generated from the build's version

namespace io {

struct Model_Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char* model_format_name = "spiralnet-model";
constexpr unsigned model_format_version = 3;  // the newest this program reads, and the one it writes

// How much of a file's "state" a reader takes. Only a resume needs the state; a prediction, a
// summary or an export reads its summary (the epochs done and Adam's steps, checked as a resume
// checks them) and passes over the rest (the moments and the generator), which is then checked
// as JSON within the file's limits and no further: a state damaged inside does not stop a
// prediction, and a file that is not JSON is refused as ever. `deferred` passes over the rest
// too but keeps its text in the model, for io::with_state to read in full when it is needed.
enum class State_Reading { whole, summary, deferred };

// The version a model's file is written at: this program's, for both tasks.
inline unsigned file_version_of(const model::Trained_Model&) { return model_format_version; }

namespace model_file_detail {

using nlohmann::json;

// Every fault of a model names where it is and which field.
[[noreturn]] inline void fail(const std::string& where, const std::string& field, const std::string& what) {
    throw Model_Error(where + ": " + field + ": " + what);
}

// ---------------------------------------------------------------------------------------------
// Writing

// The shortest decimal that reads back to these bits. The parser reads a number without a point
// or an exponent as an integer, which would turn -0 into 0, so -0 keeps its point. Should the
// shortest text not survive the reading through double (a rounding twice), the double's own
// shortest text is written, which reads back exactly. The reading back is std::from_chars's:
// the same nearest double as the parser's strtod, several times faster (strtod took 40 of the
// 60 ms of writing a model of 100 000 weights).
inline void append_float(std::string& out, float value) {
    if (value == 0.0f && std::signbit(value)) {
        out += "-0.0";
        return;
    }
    char text[64];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    double wide = 0.0;
    std::from_chars(text, written.ptr, wide);
    const auto read_back = static_cast<float>(wide);
    if (std::memcmp(&read_back, &value, sizeof value) == 0) {
        out.append(text, written.ptr);
    } else {
        out += json(static_cast<double>(value)).dump();
    }
}

// A string as a JSON string; text that is not UTF-8 cannot be one.
inline std::string quoted(const std::string& text, const std::string& where, const std::string& field) {
    try {
        return json(text).dump();
    } catch (const json::exception&) {
        fail(where, field, "not valid UTF-8 text");
    }
}

inline std::string quoted_list(const std::vector<std::string>& texts, const std::string& where,
                               const std::string& field) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(texts[i], where, field + "[" + std::to_string(i) + "]");
    }
    return out + "]";
}

template <typename Whole>
std::string whole_list(const std::vector<Whole>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

inline std::string float_list(const std::vector<float>& values) {
    std::string out = "[";
    out.reserve(values.size() * 12 + 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        append_float(out, values[i]);
    }
    return out + "]";
}

inline std::string single(float value) {
    std::string out;
    append_float(out, value);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Checks shared by writing and reading: a model that passes them is one a file may hold.

inline std::string field_at(const std::string& field, std::size_t index) {
    return field + "[" + std::to_string(index) + "]";
}

inline void check_finite(const std::vector<float>& values, const std::string& where, const std::string& field) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) fail(where, field_at(field, i), "not a finite number");
    }
}

inline void check_count(std::size_t found, std::size_t expected, const char* things, const std::string& where,
                        const std::string& field) {
    if (found != expected) {
        fail(where, field, "expected " + std::to_string(expected) + " " + things + ", found " + std::to_string(found));
    }
}

// A text of the file in a message: quoted, and cut and escaped as io::shown does, so that a
// string of a mebibyte makes a message of one short line.
inline std::string quoted_in_message(const std::string& text) { return "\"" + shown(text) + "\""; }

inline void check_distinct(const std::vector<std::string>& names, const std::string& where, const std::string& field) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!seen.insert(names[i]).second) fail(where, field_at(field, i), "repeats " + quoted_in_message(names[i]));
    }
}

inline void check_widths(const std::vector<std::size_t>& widths, const std::string& where) {
    if (widths.size() < 3) {
        fail(where, "widths", "expected at least 3 widths (features, a hidden layer, outputs), found " +
                                  std::to_string(widths.size()));
    }
    for (std::size_t l = 0; l < widths.size(); ++l) {
        if (widths[l] == 0) fail(where, field_at("widths", l), "a layer of no width");
    }
}

// A scaling that the settings ask for (`wanted`) is there, of `count` finite, positive scales.
inline void check_scaling(const model::Standardization& scaling, bool wanted, std::size_t count, const std::string& where,
                          const std::string& field, const std::string& flag) {
    if (wanted != scaling.enabled()) {
        fail(where, field, wanted ? "missing, but " + flag + " is true" : "present, but " + flag + " is false");
    }
    if (!scaling.enabled()) return;
    check_count(scaling.mean.size(), count, "numbers", where, field + ".mean");
    check_count(scaling.scale.size(), count, "numbers", where, field + ".scale");
    check_finite(scaling.mean, where, field + ".mean");
    check_finite(scaling.scale, where, field + ".scale");
    for (std::size_t c = 0; c < scaling.scale.size(); ++c) {
        // A scale below the normal floats would carry ordinary values beyond the float range.
        if (!(scaling.scale[c] > 0.0f) || !std::isnormal(scaling.scale[c])) {
            fail(where, field_at(field + ".scale", c), "not a positive normal float");
        }
    }
}

// The generator's state text in the form std::mt19937 writes it: the text of one state, and only
// that, so that a state has one text.
inline void check_engine_text(const std::string& text, const std::string& where, const std::string& field) {
    std::istringstream in(text);
    std::mt19937 engine;
    in >> engine;
    std::ostringstream out;
    out << engine;
    if (in.fail() || out.str() != text) fail(where, field, "not the state of the generator (std::mt19937) as it writes it");
}

// A recorded state holds each layer's moments in the shapes of its parameters, finite, after at
// least one step. A state read as its summary has its epochs and steps checked alone.
inline void check_state(const model::Trained_Model& trained, const std::string& where) {
    const model::Fit_State& state = trained.state();
    if (state.epochs_done == 0) return;
    const model::Network& network = trained.network();
    const auto& optimizer = network.optimizer;
    if (state.epochs_done > trained.settings().epochs) {
        fail(where, "state.epochs_done", std::to_string(state.epochs_done) + " is more than settings.epochs, " +
                                             std::to_string(trained.settings().epochs));
    }
    if (optimizer.iterations < state.epochs_done) {
        fail(where, "state.iterations", std::to_string(optimizer.iterations) + " steps, fewer than the " +
                                            std::to_string(state.epochs_done) + " epochs done");
    }
    if (!state.recorded()) return;
    if (!std::isfinite(optimizer.current_learning_rate) || optimizer.current_learning_rate < 0.0f) {
        fail(where, "state.learning_rate", "not a finite number, 0 or more");
    }
    for (std::size_t l = 0; l < network.layers.size(); ++l) {
        const auto& layer = network.layers[l];
        const std::string field = field_at("state.layers", l);
        const std::pair<const std::vector<float>*, const char*> weight_moments[] = {
            {&layer.weight_momentums.data, "weight_momentums"}, {&layer.weight_cache.data, "weight_cache"}};
        const std::pair<const std::vector<float>*, const char*> bias_moments[] = {
            {&layer.bias_momentums.data, "bias_momentums"}, {&layer.bias_cache.data, "bias_cache"}};
        for (const auto& [values, name] : weight_moments) {
            check_count(values->size(), layer.weights.data.size(), "numbers", where, field + "." + name);
            check_finite(*values, where, field + "." + name);
        }
        for (const auto& [values, name] : bias_moments) {
            check_count(values->size(), layer.biases.data.size(), "numbers", where, field + "." + name);
            check_finite(*values, where, field + "." + name);
        }
    }
    check_engine_text(state.engine, where, "state.engine");
}

// The longest curve a file holds: a million epochs, 12 MB of text or so.
constexpr std::size_t max_curve_epochs = std::size_t{1} << 20;

inline void check_record(const model::Training_Record& record, const std::string& where) {
    if (!record.recorded()) return;
    const std::string field = "training";
    // "no improvement for N epochs", N as the trainer writes it: any other text is not a reason.
    const std::string prefix = "no improvement for ";
    const bool no_improvement =
        record.stopped.rfind(prefix, 0) == 0 &&
        record.stopped == model::no_improvement_text(std::strtoul(record.stopped.c_str() + prefix.size(), nullptr, 10));
    if (record.stopped != model::all_epochs_done && !no_improvement) {
        fail(where, field + ".stopped", "expected \"" + std::string(model::all_epochs_done) +
                                            "\" or \"no improvement for N epochs\", found " + quoted(record.stopped, where, field));
    }
    if (record.epochs_run == 0) fail(where, field + ".epochs_run", "expected at least 1 epoch, found 0");
    if (!record.loss_curve.empty()) check_count(record.loss_curve.size(), record.epochs_run, "numbers", where, field + ".loss_curve");
    if (!record.validation_scores.empty()) {
        check_count(record.validation_scores.size(), record.epochs_run, "numbers", where, field + ".validation_scores");
    }
    check_finite(record.loss_curve, where, field + ".loss_curve");
    check_finite(record.validation_scores, where, field + ".validation_scores");
    if (record.best_epoch) {
        if (*record.best_epoch >= record.epochs_run) {
            fail(where, field + ".best_epoch", "expected an epoch below epochs_run " + std::to_string(record.epochs_run) +
                                                   ", found " + std::to_string(*record.best_epoch));
        }
        if (!std::isfinite(record.best_validation_loss)) fail(where, field + ".best_validation_loss", "not a finite number");
    }
}

inline void check_model(const model::Trained_Model& trained, const std::string& where) {
    const bool regression = trained.task == model::Task::regression;
    const model::Network& network = trained.network();
    const model::Training_Settings& settings = trained.settings();
    const std::vector<std::size_t> widths = trained.widths();
    check_widths(widths, where);
    try {
        model::check_settings(settings, regression ? "Regressor" : "Classifier");
    } catch (const std::runtime_error& error) {
        fail(where, "settings", error.what());
    }
    check_count(trained.feature_names.size(), widths.front(), "feature names", where, "feature_names");
    check_distinct(trained.feature_names, where, "feature_names");
    if (regression) {
        check_count(trained.target_names.size(), widths.back(), "target names", where, "target_names");
        check_distinct(trained.target_names, where, "target_names");
        const model::Regression_Head& head = trained.regressor.head;
        check_scaling(head.target_scaling, head.standardize_targets, widths.back(), where, "target_standardization",
                      "settings.standardize_targets");
    } else {
        check_count(trained.class_labels.size(), widths.back(), "class labels", where, "class_labels");
        check_distinct(trained.class_labels, where, "class_labels");
        const model::Class_Weights& class_weights = trained.classifier.head.class_weights;
        if (!class_weights.given.empty()) {
            check_count(class_weights.given.size(), widths.back(), "class weights", where, "weights.class");
            check_finite(class_weights.given, where, "weights.class");
            for (std::size_t c = 0; c < class_weights.given.size(); ++c) {
                if (class_weights.given[c] < 0.0f) fail(where, field_at("weights.class", c), "a negative weight");
            }
        }
    }
    check_scaling(network.standardization, settings.standardize, widths.front(), where, "standardization",
                  "settings.standardize");

    check_record(trained.record(), where);

    check_count(network.layers.size(), widths.size() - 1, "layers", where, "layers");
    check_count(network.activations.size(), widths.size() - 2, "activations", where, "activations");
    for (std::size_t l = 0; l + 1 < widths.size(); ++l) {
        const auto& layer = network.layers[l];
        const std::string field = field_at("layers", l);
        if (layer.weights.rows() != widths[l] || layer.weights.cols() != widths[l + 1] ||
            layer.weights.data.size() != widths[l] * widths[l + 1]) {
            fail(where, field + ".weights",
                 "expected " + std::to_string(widths[l]) + " x " + std::to_string(widths[l + 1]) + " numbers");
        }
        check_count(layer.biases.size(), widths[l + 1], "numbers", where, field + ".biases");
        check_finite(layer.weights.data, where, field + ".weights");
        check_finite(layer.biases.data, where, field + ".biases");
    }
    check_state(trained, where);
}

// ---------------------------------------------------------------------------------------------
// The text: its limits, and the parser's view of where it is.

constexpr std::uint64_t max_file_bytes = std::uint64_t{1} << 30;  // a model file (1 GiB)
constexpr std::size_t max_text_bytes = std::size_t{1} << 20;       // one string or number (1 MiB)
constexpr std::size_t max_values = std::size_t{1} << 26;           // numbers, strings, lists, ... in all
constexpr std::size_t max_depth = 16;                              // lists and objects one inside another

// What the parser has met so far, kept as it goes so that a fault can be refused the moment it is
// met and named by its field: the members of every open object (a key met twice is refused,
// since the parser would keep the last silently), the element count of every open list, the
// values in all, and the length of the string or number being read. It sees every event, those
// of the members a reader passes over too, so the limits hold for the whole text.
class Parse_Watch {
public:
    explicit Parse_Watch(std::string where) : where_(std::move(where)) {}

    const std::string& where() const { return where_; }

    // The field being read, "layers[1].weights[3]"; "top level" outside every object.
    std::string field() const {
        std::string path;
        for (const Frame& frame : frames_) {
            if (frame.list) {
                path += "[" + std::to_string(frame.elements) + "]";
            } else if (frame.has_key) {
                path += (path.empty() ? "" : ".") + shown(frame.key);
            }
        }
        return path.empty() ? "top level" : path;
    }

    void container_start(bool list) {
        count_value();
        if (frames_.size() == max_depth) {
            fail(where_, field(), "lists and objects nested deeper than the limit of " + std::to_string(max_depth));
        }
        frames_.push_back(Frame{list, 0, false, {}, {}});
    }
    void key(const std::string& name) {
        Frame& frame = frames_.back();
        frame.key = name;
        frame.has_key = true;
        if (!frame.keys.insert(frame.key).second) fail(where_, field(), "the key appears twice");
    }
    void value() {
        count_value();
        element_done();
    }
    void container_end() {
        frames_.pop_back();
        element_done();
    }
    std::size_t values() const { return values_; }
    // Values a quick pass met without the parser, within the limit (it made sure of that).
    void passed(std::size_t values) { values_ += values; }

private:
    struct Frame {
        bool list;
        std::size_t elements;  // of a list: those read
        bool has_key;          // of an object: the key of the member being read
        std::string key;
        std::set<std::string> keys;
    };

    void count_value() {
        if (++values_ > max_values) fail(where_, field(), "more values than the limit of 2^26 of a model file");
    }
    void element_done() {
        if (!frames_.empty() && frames_.back().list) ++frames_.back().elements;
    }

    std::string where_;
    std::vector<Frame> frames_;
    std::size_t values_ = 0;
};

// The bytes of a model file for the parser, pulled from `fill` (which fills a buffer and returns
// how many bytes it put there, 0 at the end) through Byte_Iterator. The whole text is never held:
// a file that is not a model (a device of endless zeros, a huge string) is refused as soon as it
// passes a limit or stops being JSON. A text handed to `serve` is given to the parser before
// the file's next byte, as if the file held it there (see State_Pass).
template <typename Fill>
class Byte_Reader {
public:
    Byte_Reader(Fill fill, const Parse_Watch& watch) : fill_(std::move(fill)), watch_(watch) {}

    bool at_end() {
        if (next_ == size_) {
            if (data_ != buffer_) {  // the served text is done: back to the file's bytes
                data_ = buffer_;
                next_ = file_next_;
                size_ = file_size_;
                if (next_ < size_) return false;
            }
            refill();
        }
        return size_ == 0;
    }
    char current() const { return data_[next_]; }

    // Past the current byte, which the lexer has taken.
    void advance() {
        const auto c = static_cast<unsigned char>(data_[next_++]);
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
                token_ = 0;
                return;
            }
        } else if (ends_token(c)) {
            in_string_ = c == '"';
            token_ = 0;
            return;
        }
        if (++token_ > max_text_bytes) {
            fail(watch_.where(), watch_.field(),
                 std::string(in_string_ ? "a string" : "a number or word") + " longer than the limit of " +
                     bytes_text(max_text_bytes));
        }
    }

    // The file's bytes straight from the buffer, for a scan that takes them itself (State_Pass),
    // never while a served text is being read: the bytes not yet taken, and taking them.
    const char* unread() const { return buffer_ + next_; }
    std::size_t unread_size() const { return size_ - next_; }
    void take(std::size_t count) { next_ += count; }
    // The next piece of the file, the bytes before it all taken; false at the end.
    bool next_piece() {
        refill();
        return size_ > 0;
    }

    void serve(const std::string& text) {
        if (text.empty()) return;
        served_ = text;
        file_next_ = next_;
        file_size_ = size_;
        data_ = served_.data();
        next_ = 0;
        size_ = served_.size();
    }

private:
    void refill() {
        size_ = fill_(buffer_, sizeof buffer_);
        next_ = 0;
        bytes_ += size_;  // counted a piece at a time: a file beyond the limit is refused within a piece of it
        if (bytes_ > max_file_bytes) {
            fail(watch_.where(), "top level", "larger than the limit of " + bytes_text(max_file_bytes) + " of a model file");
        }
    }

    // Outside a string: a quote, white space or a structural character, which end a number or word.
    static bool ends_token(unsigned char c) {
        static const auto table = [] {
            std::array<bool, 256> ends{};
            for (const char e : {'"', ' ', '\t', '\n', '\r', ',', ':', '[', ']', '{', '}'}) {
                ends[static_cast<unsigned char>(e)] = true;
            }
            return ends;
        }();
        return table[c];
    }

    Fill fill_;
    const Parse_Watch& watch_;
    char buffer_[1 << 16];
    const char* data_ = buffer_;  // the buffer, or a served text
    std::size_t size_ = 0, next_ = 0;
    std::size_t file_size_ = 0, file_next_ = 0;  // the buffer's, while a text is served
    std::string served_;
    std::uint64_t bytes_ = 0;
    std::size_t token_ = 0;  // bytes of the string or number being read
    bool in_string_ = false, escaped_ = false;
};

// An input iterator over a Byte_Reader, as the parser takes one; the end is the default one.
template <typename Reader>
class Byte_Iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Byte_Iterator() = default;
    explicit Byte_Iterator(Reader& reader) : reader_(&reader) {}

    char operator*() const { return reader_->current(); }
    Byte_Iterator& operator++() {
        reader_->advance();
        return *this;
    }
    bool operator==(const Byte_Iterator& other) const { return ended() == other.ended(); }
    bool operator!=(const Byte_Iterator& other) const { return !(*this == other); }

private:
    bool ended() const { return reader_ == nullptr || reader_->at_end(); }
    Reader* reader_ = nullptr;
};


inline std::string untagged(const char* message) {
    const char* end_of_tag = std::strstr(message, "] ");
    return end_of_tag != nullptr && message[0] == '[' ? end_of_tag + 2 : message;
}

// The parser's message, with the text it quotes of what it last read ("last read: '...'",
// followed by "; expected ..." or the end) cut as io::shown cuts a quote: a run of white space
// or a long word would otherwise make a message of kilobytes.
inline std::string parser_message(const char* what) {
    const std::string message = untagged(what);
    const std::string opening = "last read: '";
    const std::size_t from = message.find(opening);
    if (from == std::string::npos) return message;
    const std::size_t start = from + opening.size();
    // The parser's own tail ("'; expected end of input", ...) is short: a longer one is text of
    // the token itself, which then runs to the message's end.
    constexpr std::size_t longest_parser_tail = 100;
    std::size_t end = message.rfind("'; expected ");
    if (end != std::string::npos && (end < start || message.size() - end > longest_parser_tail)) end = std::string::npos;
    if (end == std::string::npos) end = message.back() == '\'' ? message.size() - 1 : message.size();
    if (end < start) return message;
    return message.substr(0, start) + shown(std::string_view(message).substr(start, end - start)) + message.substr(end);
}

// The members of a file's "state" that its summary reads; a summary passes over the others.
inline bool in_state_summary(const std::string& key) { return key == "epochs_done" || key == "iterations"; }

// The top-level members a reading takes. Any other is parsed and watched, but not built: a file
// may hold more than this program reads, and what it does not read should cost it no memory.
inline bool read_at_top_level(const std::string& key) {
    static const std::set<std::string> read = {
        "format",   "version",  "writer_version",  "task",   "widths",  "feature_names",
        "label_name", "class_labels", "target_names", "seed", "settings", "weights",
        "standardization", "target_standardization", "layers", "training", "state"};
    return read.count(key) == 1;
}

// Frees a tree without allocating. The library's destructor first moves a container's children
// to a list of their number, and with memory short (a parse that has just run out of it) that
// list may not be had: in a destructor, that ends the program. Freed from the leaves up, no
// container has children left to move.
inline void free_tree(json& tree) noexcept {
    if (tree.is_array()) {
        json::array_t& elements = tree.get_ref<json::array_t&>();
        for (json& element : elements) free_tree(element);
        elements.clear();
    } else if (tree.is_object()) {
        json::object_t& members = tree.get_ref<json::object_t&>();
        for (auto& member : members) free_tree(member.second);
        members.clear();
    }
}

// A parsed tree, freed by free_tree.
struct Json_Tree {
    json value;
    Json_Tree() = default;
    Json_Tree(Json_Tree&&) = default;
    Json_Tree& operator=(Json_Tree&&) = delete;  // would free the tree it replaces the library's way
    ~Json_Tree() { free_tree(value); }
};

// A quick pass over the value of the top-level "state", from just after its key, for a reading
// that needs its summary alone. The JSON library's parser converts every number it meets and
// takes the text a byte at a time; over a state of millions of moments that cost three times
// the reading of the parameters, and the library has no mode that skips a value unconverted.
// This scan takes the form this program writes (numbers, strings of printable ASCII without
// escapes, objects with each key once, arrays, the literals, within the file's limits) straight
// from the reader's buffer. Whatever it does not know to be good it leaves to the parser: the
// bytes it took are served back as they were, and the parser reads them as a whole reading
// does, faults and their messages alike. A good state is served to the parser as an object of
// its summary's members alone, then white space that brings the parser to the line and column
// where the state's text ends, so that its positions after the state are the file's.
template <typename Reader>
class State_Pass {
public:
    // `frames`: the lists and objects open around the value; `budget`: the values still allowed.
    State_Pass(Reader& reader, std::size_t frames, std::size_t budget)
        : reader_(reader), frames_(frames), budget_(budget), start_(reader.unread()), at_(start_),
          end_(start_ + reader.unread_size()) {}

    // True when the state was passed over (its summary served); false when its bytes were
    // served as they were.
    bool run() {
        try {
            white();
            expect(':');
            white();
            if (peek() != '{') throw Unknown{};
            value(true);
        } catch (const Unknown&) {
            flush();
            reader_.serve(text_);
            return false;
        }
        flush();
        const std::string summary = summary_text();
        if (summary.empty()) {
            reader_.serve(text_);
            return false;
        }
        reader_.serve(summary);
        return true;
    }

    // The bytes the pass took: the state's text, from just after its key, when run was true.
    std::string& text() { return text_; }
    // The values met but not served to the parser.
    std::size_t passed_values() const { return values_ - served_values_; }

private:
    struct Unknown {};  // a text this scan does not know to be good

    // The byte at the cursor; -1 at the end of the file.
    int peek() {
        if (at_ == end_ && !next_piece()) return -1;
        return static_cast<unsigned char>(*at_);
    }
    bool next_piece() {
        flush();
        if (!reader_.next_piece()) return false;
        start_ = at_ = reader_.unread();
        end_ = at_ + reader_.unread_size();
        return true;
    }
    // The bytes taken so far into the text, and out of the reader.
    void flush() {
        text_.append(start_, static_cast<std::size_t>(at_ - start_));
        reader_.take(static_cast<std::size_t>(at_ - start_));
        start_ = at_;
    }
    std::size_t offset() const { return text_.size() + static_cast<std::size_t>(at_ - start_); }

    void expect(char c) {
        if (peek() != static_cast<unsigned char>(c)) throw Unknown{};
        ++at_;
    }
    void white() {
        for (int c = peek(); c == ' ' || c == '\n' || c == '\t' || c == '\r'; c = peek()) ++at_;
    }
    void count() {
        if (++values_ > budget_) throw Unknown{};
    }

    void value(bool the_state) {
        count();
        const int c = peek();
        if (c == '{') {
            container(false, the_state);
        } else if (c == '[') {
            container(true, false);
        } else if (c == '"') {
            string(nullptr);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            number();
        } else if (c == 't') {
            literal("true");
        } else if (c == 'f') {
            literal("false");
        } else if (c == 'n') {
            literal("null");
        } else {
            throw Unknown{};
        }
    }

    void container(bool list, bool the_state) {
        if (frames_ == max_depth) throw Unknown{};
        ++frames_;
        ++at_;
        std::vector<std::string> keys;
        white();
        const char close = list ? ']' : '}';
        if (peek() == static_cast<unsigned char>(close)) {
            ++at_;
            --frames_;
            return;
        }
        for (;;) {
            bool summary_member = false;
            std::size_t from = 0;
            if (!list) {
                if (peek() != '"') throw Unknown{};
                const std::size_t key_from = offset();
                std::string key;
                string(&key);
                // An object of more keys than this program writes is the parser's to check.
                if (keys.size() == 64 || std::find(keys.begin(), keys.end(), key) != keys.end()) throw Unknown{};
                white();
                expect(':');
                white();
                summary_member = the_state && in_state_summary(key);
                if (the_state) {
                    from = offset();
                    last_ = {key, key_from, from, 0, peek() != '{' && peek() != '['};
                }
                keys.push_back(std::move(key));
            }
            const std::size_t values_before = values_;
            value(false);
            if (the_state) last_.end = offset();
            if (summary_member) {
                members_.push_back(last_);
                served_values_ += values_ - values_before;
            }
            white();
            const int c = peek();
            if (c == static_cast<unsigned char>(close)) break;
            if (c != ',') throw Unknown{};
            ++at_;
            white();
        }
        ++at_;
        --frames_;
        if (the_state) {
            ++served_values_;
            if (!in_state_summary(last_.key)) ++served_values_;  // served too, see summary_text
        }
    }

    // A string of printable ASCII without escapes, its text into `into` when asked.
    void string(std::string* into) {
        ++at_;
        std::size_t length = 0;
        for (;;) {
            if (at_ == end_ && !next_piece()) throw Unknown{};
            const char* from = at_;
            while (at_ != end_ && static_cast<unsigned char>(*at_) >= 0x20 && static_cast<unsigned char>(*at_) < 0x7f &&
                   *at_ != '"' && *at_ != '\\') {
                ++at_;
            }
            length += static_cast<std::size_t>(at_ - from);
            if (into != nullptr) into->append(from, at_);
            if (length > max_text_bytes) throw Unknown{};
            if (at_ == end_) continue;
            if (*at_ != '"') throw Unknown{};
            ++at_;
            return;
        }
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, of a size a double holds (the parser
    // refuses a number beyond double's range): one that might not is the parser's.
    void number() {
        std::size_t length = 0;
        const auto take = [&] {
            ++at_;
            ++length;
        };
        // A run of digits, across the buffer's pieces; at least one.
        const auto digits = [&]() -> std::size_t {
            std::size_t run = 0;
            for (;;) {
                const char* from = at_;
                while (at_ != end_ && static_cast<unsigned char>(*at_ - '0') < 10) ++at_;
                run += static_cast<std::size_t>(at_ - from);
                if (length + run > max_text_bytes) throw Unknown{};
                if (at_ != end_ || !next_piece()) break;
            }
            if (run == 0) throw Unknown{};
            length += run;
            return run;
        };
        if (peek() == '-') take();
        std::size_t whole_digits = 1;
        if (peek() == '0') {
            take();
        } else {
            whole_digits = digits();
        }
        if (peek() == '.') {
            take();
            digits();
        }
        std::size_t largest_exponent = 0;  // of 10, an upper bound
        const int e = peek();
        if (e == 'e' || e == 'E') {
            take();
            const int sign = peek();
            const bool negative = sign == '-';
            if (sign == '+' || sign == '-') take();
            const std::size_t exponent_digits = digits();
            if (!negative) largest_exponent = exponent_digits > 2 ? std::numeric_limits<std::size_t>::max() : 99;
        }
        // Below 10^300, far inside double's range.
        if (largest_exponent > 300 || whole_digits + largest_exponent > 300) throw Unknown{};
    }

    void literal(const char* word) {
        for (const char* c = word; *c != '\0'; ++c) expect(*c);
    }

    // What the parser is served for a good state: ':{"epochs_done":...,"iterations":...,' and
    // the state's last member (its value a string, number or literal, as the writer ends a
    // state) and all after it as they stand in the file, white space before that member bringing
    // the parser to its line and column. The parser's message of a fault further on then names
    // the file's line and column and quotes what the file holds (it quotes from the start of the
    // last string or number it read). Empty when that cannot be (the parser then reads the
    // text itself).
    std::string summary_text() const {
        if (last_.key.empty() || !last_.scalar) return "";
        std::string served = ":{";
        for (const Member& m : members_) {
            if (m.key == last_.key) continue;
            served += "\"" + m.key + "\":" + text_.substr(m.from, m.end - m.from) + ",";
        }
        const auto lines = [](const std::string& t, std::size_t end) {
            return static_cast<std::size_t>(std::count(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
        };
        const std::size_t key_lines = lines(text_, last_.key_from), served_lines = lines(served, served.size());
        if (key_lines > served_lines) {
            const std::size_t column = last_.key_from - text_.rfind('\n', last_.key_from) - 1;
            served += std::string(key_lines - served_lines, '\n') + std::string(column, ' ');
        } else if (key_lines == 0 && served_lines == 0 && served.size() <= last_.key_from) {
            served += std::string(last_.key_from - served.size(), ' ');  // a state on one line with its key
        } else {
            return "";
        }
        return served + text_.substr(last_.key_from);
    }

    struct Member {
        std::string key;
        std::size_t key_from;   // its key's first byte in the text
        std::size_t from, end;  // its value's bytes in the text
        bool scalar;            // a string, number or literal
    };

    Reader& reader_;
    std::size_t frames_;
    const std::size_t budget_;
    std::size_t values_ = 0, served_values_ = 0;
    std::string text_;
    std::vector<Member> members_;  // the state's members of its summary
    Member last_;                  // the state's last member
    const char* start_;  // the first byte of the buffer not yet in the text
    const char* at_;     // the next byte to take
    const char* end_;    // the end of the buffer's bytes
};

// The JSON of a model file, built from the parser's events, each shown to the watch first. A
// summary passes over the members of the top-level "state" but those of its summary: a quick
// pass (State_Pass) takes them, or should it leave them to the parser, they are parsed and
// watched, but nothing of them is built. A deferred reading keeps the state's text, and reads
// the state whole when the quick pass left it to the parser.
template <typename Reader>
class Model_Builder {
public:
    Model_Builder(Parse_Watch& watch, Reader& reader, State_Reading reading)
        : watch_(watch), reader_(reader), reading_(reading) {}

    Json_Tree result;
    std::string state_text;        // a deferred reading's state, from just after its key
    bool state_read_whole = false; // the parser read the state of a deferred reading whole

    bool null() { return value(json(nullptr)); }
    bool boolean(bool v) { return value(json(v)); }
    bool number_integer(json::number_integer_t v) { return value(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return value(json(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return value(json(v)); }
    bool string(std::string& v) { return value(json(std::move(v))); }
    bool binary(json::binary_t& v) { return value(json(std::move(v))); }  // never met in JSON text
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        watch_.key(name);
        if (open_.size() == 1) {
            in_state_ = name == "state";
            passing_over_ = in_state_ && reading_ != State_Reading::whole;
            if (passing_over_) {
                State_Pass<Reader> pass(reader_, open_.size(), max_values - watch_.values());
                const bool passed = pass.run();
                if (passed) watch_.passed(pass.passed_values());
                if (reading_ == State_Reading::deferred) {
                    if (passed) {
                        state_text = std::move(pass.text());
                    } else {
                        passing_over_ = false;
                        state_read_whole = true;
                    }
                }
            }
        }
        json* object = open_.back();
        const bool passed_over = (open_.size() == 1 && !read_at_top_level(name)) ||
                                 (passing_over_ && open_.size() == 2 && !in_state_summary(name));
        member_ = object == nullptr || passed_over ? nullptr : &(*object)[name];
        return true;
    }

    [[noreturn]] bool parse_error(std::size_t, const std::string&, const json::exception& error) {
        throw Model_Error(watch_.where() + ": not JSON: " + parser_message(error.what()));
    }

private:
    // Where a value met now goes: nullptr when it is passed over.
    json* slot() {
        if (open_.empty()) return &result.value;
        json* container = open_.back();
        if (container == nullptr) return nullptr;
        if (!container->is_array()) return member_;
        container->push_back(nullptr);
        return &container->back();
    }

    bool value(json&& v) {
        watch_.value();
        if (json* target = slot()) *target = std::move(v);
        return true;
    }
    bool open(bool list) {
        watch_.container_start(list);
        json* target = slot();
        if (target != nullptr) *target = list ? json::array() : json::object();
        open_.push_back(target);
        return true;
    }
    bool close() {
        watch_.container_end();
        open_.pop_back();
        return true;
    }

    Parse_Watch& watch_;
    Reader& reader_;
    State_Reading reading_;
    std::vector<json*> open_;    // the containers being read, outermost first; nullptr: passed over
    json* member_ = nullptr;     // where the value of the key just read goes
    bool in_state_ = false;      // within the value of the top-level "state"
    bool passing_over_ = false;  // ... and passing over its members but the summary's
};

// What the parser made of a model file: the JSON (of the top-level "state", what the reading
// takes), a deferred reading's state text, and whether that state was read whole.
struct Parsed_File {
    Json_Tree file;
    std::string state_text;
    bool state_read_whole = false;
};

// The JSON of the bytes `fill` delivers, within the limits, each key at most once per object.
template <typename Fill>
Parsed_File parse_within_limits(Fill fill, const std::string& where, State_Reading reading) {
    Parse_Watch watch(where);
    Byte_Reader<Fill> reader(std::move(fill), watch);
    Model_Builder<Byte_Reader<Fill>> builder(watch, reader, reading);
    try {
        json::sax_parse(Byte_Iterator<Byte_Reader<Fill>>(reader), Byte_Iterator<Byte_Reader<Fill>>(), &builder);
    } catch (const json::exception& error) {
        throw Model_Error(where + ": not JSON: " + parser_message(error.what()));
    } catch (const std::bad_alloc&) {
        free_tree(builder.result.value);  // the memory the message needs
        fail(where, watch.field(), "out of memory");
    }
    return {std::move(builder.result), std::move(builder.state_text), builder.state_read_whole};
}

// ---------------------------------------------------------------------------------------------
// Reading: each accessor checks the JSON type and range of one field before anything uses it.

inline std::string found(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        default: return value.dump();  // a number shows itself
    }
}

inline const json& member(const json& object, const char* key, const std::string& where, const std::string& field) {
    const auto it = object.find(key);
    if (it == object.end()) fail(where, field, "missing");
    return *it;
}

inline std::string child(const std::string& field, const char* key) { return field.empty() ? key : field + "." + key; }

// A member that must be an object or an array (the containers of a model file).
inline const json& container_member(const json& object, const char* key, json::value_t type, const std::string& where,
                                    const std::string& parent) {
    const std::string field = child(parent, key);
    const json& value = member(object, key, where, field);
    if (value.type() != type) {
        fail(where, field, std::string("expected ") + (type == json::value_t::object ? "an object" : "an array") +
                               ", found " + found(value));
    }
    return value;
}

inline const json& object_member(const json& object, const char* key, const std::string& where,
                                 const std::string& parent = "") {
    return container_member(object, key, json::value_t::object, where, parent);
}

inline const json& array_member(const json& object, const char* key, const std::string& where,
                                const std::string& parent = "") {
    return container_member(object, key, json::value_t::array, where, parent);
}

inline std::uint64_t whole(const json& value, std::uint64_t largest, const std::string& where, const std::string& field) {
    if (!value.is_number_integer()) fail(where, field, "expected a whole number, found " + found(value));
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= largest) return value.get<std::uint64_t>();
    fail(where, field, "expected a whole number from 0 to " + std::to_string(largest) + ", found " + value.dump());
}

// The parser reads a number beyond double's range as an infinity.
inline double real(const json& value, const std::string& where, const std::string& field) {
    if (!value.is_number()) fail(where, field, "expected a finite number, found " + found(value));
    const double number = value.get<double>();
    if (!std::isfinite(number)) fail(where, field, "a number beyond double's range");
    return number;
}

// A double that rounds to a float infinity is refused; one just above the largest float (its
// shortest text reads as such a double) rounds down to it. Neither is cast: beyond the largest
// float the cast is undefined.
inline float single_precision(const json& value, const std::string& where, const std::string& field) {
    const double number = real(value, where, field);
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    const double rounds_to_infinity = largest + std::ldexp(1.0, 103);  // half a unit in the last place above it
    if (std::fabs(number) >= rounds_to_infinity) fail(where, field, value.dump() + " is beyond float's range");
    if (number > largest) return std::numeric_limits<float>::max();
    if (number < -largest) return std::numeric_limits<float>::lowest();
    return static_cast<float>(number);
}

inline std::string text(const json& value, const std::string& where, const std::string& field) {
    if (!value.is_string()) fail(where, field, "expected a string, found " + found(value));
    return value.get<std::string>();
}

inline std::vector<std::string> texts(const json& object, const char* key, const std::string& where) {
    const json& list = array_member(object, key, where);
    std::vector<std::string> result;
    for (std::size_t i = 0; i < list.size(); ++i) result.push_back(text(list[i], where, field_at(key, i)));
    return result;
}

// An array of exactly `count` floats; its length is checked before anything is allocated.
inline std::vector<float> floats(const json& object, const char* key, std::size_t count, const std::string& where,
                                 const std::string& parent) {
    const std::string field = child(parent, key);
    const json& list = array_member(object, key, where, parent);
    check_count(list.size(), count, "numbers", where, field);
    std::vector<float> result(count);
    for (std::size_t i = 0; i < count; ++i) result[i] = single_precision(list[i], where, field_at(field, i));
    return result;
}

inline bool flag(const json& object, const char* key, const std::string& where, const std::string& parent) {
    const std::string path = child(parent, key);
    const json& value = member(object, key, where, path);
    if (!value.is_boolean()) fail(where, path, "expected true or false, found " + found(value));
    return value.get<bool>();
}

// The settings, row by row of the table; a file older than a row's first version holds no key
// for it and reads its default, and a file older than a row's name reads its old key.
inline model::Training_Settings settings_of(const json& file, std::uint64_t version, const std::string& where) {
    const json& s = object_member(file, "settings", where);
    model::Training_Settings settings;
    model::for_each_setting([&](const auto& row) {
        using T = typename std::decay_t<decltype(row)>::Value;
        if (version < row.first_version) return;
        const char* key = version < row.named_since ? row.old_key : row.name;
        const std::string field = child("settings", key);
        T& value = settings.*row.member;
        if constexpr (std::is_same_v<T, std::vector<std::size_t>>) {
            const json& list = array_member(s, key, where, "settings");
            value.clear();
            for (std::size_t i = 0; i < list.size(); ++i) {
                value.push_back(static_cast<std::size_t>(
                    whole(list[i], std::numeric_limits<std::size_t>::max(), where, field_at(field, i))));
            }
        } else if constexpr (std::is_same_v<T, bool>) {
            value = flag(s, key, where, "settings");
        } else if constexpr (std::is_integral_v<T>) {
            value = static_cast<T>(whole(member(s, key, where, field), std::numeric_limits<T>::max(), where, field));
        } else if constexpr (std::is_same_v<T, float>) {
            value = single_precision(member(s, key, where, field), where, field);
        } else {
            value = real(member(s, key, where, field), where, field);
        }
    });
    return settings;
}

// The "weights" object, when the file has one: the fit's sample weights (whether there were
// any) and a classifier's class weights, into the trained model.
inline void read_weights(const json& file, model::Trained_Model& trained, const std::string& where) {
    const auto found_weights = file.find("weights");
    if (found_weights == file.end()) return;
    const json& weights = object_member(file, "weights", where);
    const bool sample = flag(weights, "sample", where, "weights");
    const bool regression = trained.task == model::Task::regression;
    (regression ? trained.regressor.sample_weighted : trained.classifier.sample_weighted) = sample;
    const auto found_class = weights.find("class");
    if (found_class == weights.end() || found_class->is_null()) return;
    if (regression) fail(where, "weights.class", "a regressor has no class weights");
    model::Class_Weights& class_weights = trained.classifier.head.class_weights;
    if (found_class->is_string()) {
        const std::string mode = found_class->get<std::string>();
        if (mode != "balanced") fail(where, "weights.class", "expected \"balanced\", found " + json(mode).dump());
        class_weights.balanced = true;
        return;
    }
    if (!found_class->is_array()) {
        fail(where, "weights.class", "expected null, \"balanced\" or an array, found " + found(*found_class));
    }
    class_weights.given = floats(weights, "class", trained.classifier.head.n_classes, where, "weights");
}

// `"key": value, ...` of every row, in the table's order.
inline std::string settings_text(const model::Training_Settings& settings) {
    std::string out;
    model::for_each_setting([&](const auto& row) {
        using T = typename std::decay_t<decltype(row)>::Value;
        const T& value = settings.*row.member;
        if (!out.empty()) out += ", ";
        out += json(row.name).dump() + ": ";
        if constexpr (std::is_same_v<T, std::vector<std::size_t>>) {
            out += whole_list(value);
        } else if constexpr (std::is_same_v<T, bool>) {
            out += value ? "true" : "false";
        } else if constexpr (std::is_integral_v<T>) {
            out += std::to_string(value);
        } else if constexpr (std::is_same_v<T, float>) {
            out += single(value);
        } else {
            out += json(value).dump();
        }
    });
    return out;
}

// A scaling ("standardization", "target_standardization"): an object of `count` means and
// scales, or null (or absent) for none.
inline model::Standardization scaling_of(const json& file, const char* key, std::size_t count, const std::string& where) {
    model::Standardization scaling;
    const auto found_scaling = file.find(key);
    if (found_scaling == file.end() || found_scaling->is_null()) return scaling;
    if (!found_scaling->is_object()) fail(where, key, "expected an object or null, found " + found(*found_scaling));
    scaling.mean = floats(*found_scaling, "mean", count, where, key);
    scaling.scale = floats(*found_scaling, "scale", count, where, key);
    return scaling;
}

// The network's parameters and its input scaling; the widths are checked already.
inline void read_network(const json& file, const std::vector<std::size_t>& widths, const std::string& where,
                         model::Network& network) {
    network.n_inputs = widths.front();
    network.n_outputs = widths.back();
    network.standardization = scaling_of(file, "standardization", widths.front(), where);
    const json& layers = array_member(file, "layers", where);
    check_count(layers.size(), widths.size() - 1, "layers", where, "layers");
    for (std::size_t l = 0; l < layers.size(); ++l) {
        const std::string field = field_at("layers", l);
        if (!layers[l].is_object()) fail(where, field, "expected an object, found " + found(layers[l]));
        const std::size_t count = widths[l] * widths[l + 1];  // within the element limit, checked with the widths
        const std::vector<float> weights = floats(layers[l], "weights", count, where, field);
        utils::Matrix<float> weight_matrix;
        weight_matrix.n_rows = widths[l];
        weight_matrix.n_cols = widths[l + 1];
        weight_matrix.data = weights;
        utils::Vector<float> biases;
        biases.data = floats(layers[l], "biases", widths[l + 1], where, field);
        network.layers.push_back(model::layer_with(weight_matrix, biases));
    }
    network.activations.resize(widths.size() - 2);
}

// The "state" member, when the file keeps one (absent or null: nothing recorded).
inline const json* state_of(const json& file, const std::string& where) {
    const auto found_state = file.find("state");
    if (found_state == file.end() || found_state->is_null()) return nullptr;
    if (!found_state->is_object()) fail(where, "state", "expected an object or null, found " + found(*found_state));
    return &*found_state;
}

// The summary of the state a fit ended in: its epochs and Adam's steps.
inline void read_state_summary(const json& file, const std::string& where, model::Network& network,
                               model::Fit_State& state) {
    const json* found_state = state_of(file, where);
    if (found_state == nullptr) return;
    const json& s = *found_state;
    state.epochs_done = static_cast<unsigned long>(whole(member(s, "epochs_done", where, "state.epochs_done"),
                                                         std::numeric_limits<unsigned long>::max(), where, "state.epochs_done"));
    if (state.epochs_done == 0) fail(where, "state.epochs_done", "expected at least 1 epoch, found 0");
    network.optimizer.iterations = static_cast<unsigned long>(
        whole(member(s, "iterations", where, "state.iterations"), std::numeric_limits<unsigned long>::max(), where,
              "state.iterations"));
}

// The state a fit ended in, whole; the network's layers are read already. Its checks are
// check_state's, made once it is read.
inline void read_state(const json& file, const std::string& where, model::Network& network, model::Fit_State& state) {
    read_state_summary(file, where, network, state);
    const json* found_state = state_of(file, where);
    if (found_state == nullptr) return;
    const json& s = *found_state;
    const std::string field = "state";
    network.optimizer.current_learning_rate =
        single_precision(member(s, "learning_rate", where, "state.learning_rate"), where, "state.learning_rate");
    const json& layers = array_member(s, "layers", where, field);
    check_count(layers.size(), network.layers.size(), "layers", where, "state.layers");
    for (std::size_t l = 0; l < layers.size(); ++l) {
        const std::string layer_field = field_at("state.layers", l);
        if (!layers[l].is_object()) fail(where, layer_field, "expected an object, found " + found(layers[l]));
        auto& layer = network.layers[l];
        const std::size_t weights = layer.weights.data.size(), biases = layer.biases.data.size();
        layer.weight_momentums.resize(layer.weights.rows(), layer.weights.cols(), 0.0f);
        layer.weight_cache.resize(layer.weights.rows(), layer.weights.cols(), 0.0f);
        layer.weight_momentums.data = floats(layers[l], "weight_momentums", weights, where, layer_field);
        layer.weight_cache.data = floats(layers[l], "weight_cache", weights, where, layer_field);
        layer.bias_momentums.data = floats(layers[l], "bias_momentums", biases, where, layer_field);
        layer.bias_cache.data = floats(layers[l], "bias_cache", biases, where, layer_field);
    }
    state.engine = text(member(s, "engine", where, "state.engine"), where, "state.engine");
    check_engine_text(state.engine, where, "state.engine");
}

// A curve of "training": an array of finite floats, or null (not written).
inline std::vector<float> curve_of(const json& training, const char* key, const std::string& where) {
    const std::string field = child("training", key);
    const json& value = member(training, key, where, field);
    if (value.is_null()) return {};
    if (!value.is_array()) fail(where, field, "expected an array or null, found " + found(value));
    std::vector<float> curve;
    for (std::size_t i = 0; i < value.size(); ++i) curve.push_back(single_precision(value[i], where, field_at(field, i)));
    return curve;
}

// What the fit recorded: "training", which files written before it existed lack.
inline model::Training_Record record_of(const json& file, const std::string& where) {
    model::Training_Record record;
    const auto found_training = file.find("training");
    if (found_training == file.end() || found_training->is_null()) return record;
    const json& training = object_member(file, "training", where);
    const std::string field = "training";
    record.stopped = text(member(training, "stopped", where, child(field, "stopped")), where, child(field, "stopped"));
    if (record.stopped.empty()) fail(where, child(field, "stopped"), "an empty reason");
    const auto w = [&](const char* key, std::uint64_t largest) {
        return whole(member(training, key, where, child(field, key)), largest, where, child(field, key));
    };
    record.epochs_run = static_cast<unsigned long>(w("epochs_run", std::numeric_limits<unsigned long>::max()));
    record.samples_seen = w("samples_seen", std::numeric_limits<std::uint64_t>::max());
    const json& best_epoch = member(training, "best_epoch", where, child(field, "best_epoch"));
    const json& best_loss = member(training, "best_validation_loss", where, child(field, "best_validation_loss"));
    if (!best_epoch.is_null()) {
        record.best_epoch =
            static_cast<unsigned long>(whole(best_epoch, std::numeric_limits<unsigned long>::max(), where, child(field, "best_epoch")));
        record.best_validation_loss = single_precision(best_loss, where, child(field, "best_validation_loss"));
    } else if (!best_loss.is_null()) {
        fail(where, child(field, "best_validation_loss"), "present, but best_epoch is null");
    }
    record.loss_curve = curve_of(training, "loss_curve", where);
    record.validation_scores = curve_of(training, "validation_scores", where);
    return record;
}

// Version 1 knows classification alone; from version 2 the file names its task.
inline model::Task task_of(const json& file, std::uint64_t version, const std::string& where) {
    if (version < 2) return model::Task::classification;
    const std::string task = text(member(file, "task", where, "task"), where, "task");
    if (task == "classification") return model::Task::classification;
    if (task == "regression") return model::Task::regression;
    fail(where, "task", "expected \"classification\" or \"regression\", found " + quoted_in_message(task));
}

inline model::Trained_Model model_of(const json& file, const std::string& where, State_Reading reading) {
    if (!file.is_object()) fail(where, "top level", "expected an object, found " + found(file));
    const std::string format = text(member(file, "format", where, "format"), where, "format");
    if (format != model_format_name) {
        fail(where, "format", "expected " + json(model_format_name).dump() + ", found " + quoted_in_message(format));
    }
    const std::uint64_t version = whole(member(file, "version", where, "version"),
                                        std::numeric_limits<std::uint64_t>::max(), where, "version");
    if (version > model_format_version) {
        fail(where, "version", "the file is version " + std::to_string(version) + ", this program reads versions 1 to " +
                                   std::to_string(model_format_version));
    }
    if (version < 1) fail(where, "version", "expected a version from 1, found 0");
    // Files written before it was recorded have no writer_version; it is informative only.
    const auto writer_version = file.find("writer_version");
    model::Trained_Model trained;
    trained.file_version = version;
    if (writer_version != file.end()) trained.writer_version = text(*writer_version, where, "writer_version");
    trained.task = task_of(file, version, where);
    const bool regression = trained.task == model::Task::regression;

    // The widths first: every later length is checked against them before it is allocated.
    const json& width_list = array_member(file, "widths", where);
    std::vector<std::size_t> widths;
    for (std::size_t l = 0; l < width_list.size(); ++l) {
        widths.push_back(static_cast<std::size_t>(
            whole(width_list[l], std::numeric_limits<std::size_t>::max(), where, field_at("widths", l))));
    }
    check_widths(widths, where);
    try {
        model::check_sizes(widths, 1);  // every layer's weights within the element limit
    } catch (const std::length_error& error) {
        fail(where, "widths", error.what());
    }

    trained.feature_names = texts(file, "feature_names", where);
    if (regression) {
        trained.target_names = texts(file, "target_names", where);
    } else {
        trained.label_name = text(member(file, "label_name", where, "label_name"), where, "label_name");
        trained.class_labels = texts(file, "class_labels", where);
    }
    trained.seed = static_cast<std::uint32_t>(
        whole(member(file, "seed", where, "seed"), std::numeric_limits<std::uint32_t>::max(), where, "seed"));

    model::Training_Settings settings = settings_of(file, version, where);
    const std::vector<std::size_t> hidden(widths.begin() + 1, widths.end() - 1);
    if (settings.hidden != hidden) {
        fail(where, "settings.hidden", whole_list(settings.hidden) + " differs from the hidden widths " + whole_list(hidden));
    }
    if (regression) {
        const bool standardize_targets = flag(object_member(file, "settings", where), "standardize_targets", where, "settings");
        trained.regressor = model::Regressor(std::move(settings), standardize_targets);
        model::Regression_Head& head = trained.regressor.head;
        head.n_targets = widths.back();
        head.target_scaling = scaling_of(file, "target_standardization", widths.back(), where);
        read_network(file, widths, where, trained.regressor.network);
    } else {
        trained.classifier = model::Classifier(std::move(settings));
        trained.classifier.head.n_classes = widths.back();
        read_network(file, widths, where, trained.classifier.network);
    }
    model::Network& network = regression ? trained.regressor.network : trained.classifier.network;
    model::Fit_State& state = regression ? trained.regressor.state : trained.classifier.state;
    read_state_summary(file, where, network, state);
    read_weights(file, trained, where);
    trained.record() = record_of(file, where);
    check_model(trained, where);
    // The state's moments and generator last, so that every reading names a fault outside them
    // first, and alike.
    if (reading == State_Reading::whole) {
        read_state(file, where, network, state);
        check_state(trained, where);
    }
    return trained;
}

inline model::Trained_Model model_of_json(const json& file, const std::string& where, State_Reading reading) {
    try {
        return model_of(file, where, reading);
    } catch (const json::exception& error) {
        // Every access is checked first; this is the net under that.
        throw Model_Error(where + ": unreadable: " + untagged(error.what()));
    }
}

// The bytes of a text, for the parser.
struct Text_Fill {
    const std::string& text;
    std::size_t given = 0;
    std::size_t operator()(char* buffer, std::size_t capacity) {
        const std::size_t size = std::min(capacity, text.size() - given);
        text.copy(buffer, size, given);
        given += size;
        return size;
    }
};

// The model `fill`'s bytes hold, its state read as `reading` says; a deferred state's text kept
// in the model when the file has a state.
template <typename Fill>
model::Trained_Model model_of_bytes(Fill fill, const std::string& where, State_Reading reading) {
    Parsed_File parsed = parse_within_limits(std::move(fill), where, reading);
    if (parsed.state_read_whole) reading = State_Reading::whole;
    model::Trained_Model trained = model_of_json(parsed.file.value, where, reading);
    if (reading == State_Reading::deferred && trained.state().epochs_done > 0) {
        trained.deferred_state = std::move(parsed.state_text);
        trained.deferred_state_where = where;
    }
    return trained;
}

// A model whose state was deferred, with its state read and checked in full; faults are named
// in the file it was read from, as a whole reading names them.
inline model::Trained_Model with_state(const model::Trained_Model& deferred) {
    model::Trained_Model trained = deferred;
    if (trained.deferred_state.empty()) return trained;
    const std::string where = trained.deferred_state_where;
    const std::string text = "{\"state\"" + trained.deferred_state + "}";
    const Parsed_File parsed = parse_within_limits(Text_Fill{text}, where, State_Reading::whole);
    const json& file = parsed.file.value;
    const bool regression = trained.task == model::Task::regression;
    try {
        read_state(file, where, regression ? trained.regressor.network : trained.classifier.network,
                   regression ? trained.regressor.state : trained.classifier.state);
    } catch (const json::exception& error) {
        throw Model_Error(where + ": unreadable: " + untagged(error.what()));
    }
    check_state(trained, where);
    trained.deferred_state.clear();
    trained.deferred_state_where.clear();
    return trained;
}

inline std::string scaling_text(const char* key, const model::Standardization& scaling) {
    std::string out = "  \"" + std::string(key) + "\": ";
    if (!scaling.enabled()) return out + "null,\n";
    out += "{\n";
    out += "    \"mean\": " + float_list(scaling.mean) + ",\n";
    out += "    \"scale\": " + float_list(scaling.scale) + "\n";
    return out + "  },\n";
}

// The "weights" line of a fit of weighted rows; nothing for rows alike.
inline std::string weights_text(const model::Trained_Model& trained) {
    const bool regression = trained.task == model::Task::regression;
    const model::Class_Weights& class_weights = trained.classifier.head.class_weights;
    const bool class_weighted = !regression && class_weights.any();
    if (!trained.sample_weighted() && !class_weighted) return "";
    std::string out = std::string("  \"weights\": {\"sample\": ") + (trained.sample_weighted() ? "true" : "false");
    if (!regression) {
        out += ", \"class\": ";
        if (class_weights.balanced) {
            out += "\"balanced\"";
        } else if (!class_weights.given.empty()) {
            out += float_list(class_weights.given);
        } else {
            out += "null";
        }
    }
    return out + "},\n";
}

// The "state" member, each moment array on a line of its own as the parameters are.
inline std::string state_text(const model::Network& network, const model::Fit_State& state) {
    std::string out = "  \"state\": {\"epochs_done\": " + std::to_string(state.epochs_done) +
                      ", \"iterations\": " + std::to_string(network.optimizer.iterations) +
                      ", \"learning_rate\": " + single(network.optimizer.current_learning_rate) + ",\n";
    out += "    \"layers\": [\n";
    for (std::size_t l = 0; l < network.layers.size(); ++l) {
        const auto& layer = network.layers[l];
        out += "      {\n";
        out += "        \"weight_momentums\": " + float_list(layer.weight_momentums.data) + ",\n";
        out += "        \"weight_cache\": " + float_list(layer.weight_cache.data) + ",\n";
        out += "        \"bias_momentums\": " + float_list(layer.bias_momentums.data) + ",\n";
        out += "        \"bias_cache\": " + float_list(layer.bias_cache.data) + "\n";
        out += l + 1 < network.layers.size() ? "      },\n" : "      }\n";
    }
    out += "    ],\n";
    out += "    \"engine\": " + json(state.engine).dump() + "\n";
    return out + "  }\n";
}

// The "training" member, each curve on a line of its own; nothing when nothing is recorded.
inline std::string record_text(const model::Training_Record& record, const std::string& where) {
    if (!record.recorded()) return "";
    const auto curve = [](const std::vector<float>& values) {
        return values.empty() || values.size() > max_curve_epochs ? std::string("null") : float_list(values);
    };
    std::string out = "  \"training\": {\n";
    out += "    \"stopped\": " + quoted(record.stopped, where, "training.stopped") + ", \"epochs_run\": " + std::to_string(record.epochs_run) +
           ", \"samples_seen\": " + std::to_string(record.samples_seen) + ",\n";
    out += "    \"best_epoch\": " + (record.best_epoch ? std::to_string(*record.best_epoch) : std::string("null")) +
           ", \"best_validation_loss\": " + (record.best_epoch ? single(record.best_validation_loss) : std::string("null")) +
           ",\n";
    out += "    \"loss_curve\": " + curve(record.loss_curve) + ",\n";
    out += "    \"validation_scores\": " + curve(record.validation_scores) + "\n";
    return out + "  }\n";
}

inline std::string text_of(const model::Trained_Model& trained, const std::string& where) {
    if (!trained.deferred_state.empty()) return text_of(with_state(trained), where);
    // A state read as its summary alone would be lost.
    if (trained.state().epochs_done > 0 && !trained.state().recorded()) {
        fail(where, "state", "read as its summary alone, so the model cannot be written");
    }
    check_model(trained, where);
    const bool regression = trained.task == model::Task::regression;
    const model::Training_Settings& s = trained.settings();
    const model::Network& network = trained.network();
    std::string out = "{\n";
    out += "  \"format\": " + json(model_format_name).dump() + ",\n";
    out += "  \"version\": " + std::to_string(file_version_of(trained)) + ",\n";
    out += "  \"writer_version\": " + json(spiralnet_version).dump() + ",\n";
    out += std::string("  \"task\": ") + (regression ? "\"regression\"" : "\"classification\"") + ",\n";
    out += "  \"widths\": " + whole_list(trained.widths()) + ",\n";
    out += "  \"feature_names\": " + quoted_list(trained.feature_names, where, "feature_names") + ",\n";
    if (regression) {
        out += "  \"target_names\": " + quoted_list(trained.target_names, where, "target_names") + ",\n";
    } else {
        out += "  \"label_name\": " + quoted(trained.label_name, where, "label_name") + ",\n";
        out += "  \"class_labels\": " + quoted_list(trained.class_labels, where, "class_labels") + ",\n";
    }
    out += "  \"seed\": " + std::to_string(trained.seed) + ",\n";
    out += "  \"settings\": {" + settings_text(s);
    if (regression) {
        out += std::string(", \"standardize_targets\": ") + (trained.regressor.head.standardize_targets ? "true" : "false");
    }
    out += "},\n";
    out += weights_text(trained);
    out += scaling_text("standardization", network.standardization);
    if (regression) out += scaling_text("target_standardization", trained.regressor.head.target_scaling);
    out += "  \"layers\": [\n";
    const auto& layers = network.layers;
    for (std::size_t l = 0; l < layers.size(); ++l) {
        out += "    {\n";
        out += "      \"weights\": " + float_list(layers[l].weights.data) + ",\n";
        out += "      \"biases\": " + float_list(layers[l].biases.data) + "\n";
        out += l + 1 < layers.size() ? "    },\n" : "    }\n";
    }
    // The record and the state follow the layers, each a member of its own.
    std::vector<std::string> trailing;
    if (trained.record().recorded()) trailing.push_back(record_text(trained.record(), where));
    if (trained.state().recorded()) trailing.push_back(state_text(network, trained.state()));
    out += trailing.empty() ? "  ]\n" : "  ],\n";
    for (std::size_t m = 0; m < trailing.size(); ++m) {
        out += trailing[m];
        if (m + 1 < trailing.size()) out.insert(out.size() - 1, ",");
    }
    out += "}\n";
    // What could not be read back is not written.
    if (out.size() > max_file_bytes) {
        fail(where, "top level", "larger than the limit of " + bytes_text(max_file_bytes) + " of a model file");
    }
    return out;
}

}  // namespace model_file_detail

// The file's whole text. A model no file may hold (an untrained model, names that do not
// match the widths, a parameter that is not finite, text that is not UTF-8) is refused.
inline std::string model_to_json(const model::Trained_Model& trained) {
    return model_file_detail::text_of(trained, "model");
}

// The model a file's text holds, checked in full; `where` (the file name) starts every message.
inline model::Trained_Model model_from_json(const std::string& text, const std::string& where,
                                            State_Reading reading = State_Reading::whole) {
    return model_file_detail::model_of_bytes(model_file_detail::Text_Fill{text}, where, reading);
}

// A model read with its state deferred, its state read in full (faults named in the file read);
// any other model as it is.
inline model::Trained_Model with_state(const model::Trained_Model& trained) { return model_file_detail::with_state(trained); }

// The text save_model_file writes to path (which starts its messages), for a caller that puts
// it in place together with other files (io::replace_files).
inline std::string model_file_text(const model::Trained_Model& trained, const std::string& path) {
    return model_file_detail::text_of(trained, path);
}

// Written to a temporary file beside the target and renamed over it when complete: a failure
// leaves the target as it was.
inline void save_model_file(const std::string& path, const model::Trained_Model& trained) {
    const std::string text = model_file_text(trained, path);
    try {
        io::replace_file(path, text);
    } catch (const std::runtime_error& error) {
        throw Model_Error(error.what());
    }
}

// Read as it is parsed, never whole: a file beyond the limits, or one that stops being JSON,
// is refused where that shows, and a regular file larger than the limit before it is read.
inline model::Trained_Model load_model_file(const std::string& path, State_Reading reading = State_Reading::whole) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Model_Error("cannot read " + path + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) > model_file_detail::max_file_bytes) {
        throw Model_Error(path + ": top level: larger than the limit of " +
                          bytes_text(model_file_detail::max_file_bytes) + " of a model file");
    }
    const auto fill = [fd, &path](char* buffer, std::size_t capacity) {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, capacity);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) throw Model_Error("cannot read " + path + ": " + std::strerror(errno));
        }
    };
    return model_file_detail::model_of_bytes(fill, path, reading);
}

}  // namespace io
