// model_export::c_header_text: a trained model as one self-contained C99 header, which a C or
// C++ program (or a microcontroller's firmware) includes to classify a row of features, or to
// predict its targets, without this library:
//
//   static inline int NAME_predict(const float *features, float *probabilities);  classifier
//   static inline int NAME_predict(const float *features, float *outputs);        regressor
//
// features holds NAME_N_FEATURES floats in the model's feature order. A classifier's
// probabilities receive NAME_N_CLASSES; the result is the most probable class (of equal
// probabilities the lowest), or -1 when a probability is not a number (a feature that is NaN
// or infinite). A regressor's outputs receive NAME_N_TARGETS predictions in the targets' units
// (the network's outputs restored as x * scale + mean); the result is 0, or -1 when a
// prediction is not a finite number, which `spiralnet predict` refuses too. The parameters
// are `static const float` arrays in the fewest digits that read back to their bits, and
// NAME_predict does the library's operations in the library's order: the standardisation
// (x - mean) / scale, each product element from 0 over ascending inputs and then its bias, the
// ReLU that keeps NaN and -0, and the softmax shifted by the row's maximum with expf, summed
// in ascending class and divided (or a regressor's restore). Compiled without contracted
// multiply-adds (-ffp-contract=off) where float arithmetic is single precision
// (FLT_EVAL_METHOD 0, as on x86-64 and AArch64), it gives the bits of `spiralnet predict
// --probabilities` (a regressor's: of `spiralnet predict`) with the same C library's expf. Its
// scratch is up to two arrays of the widest hidden layer on the stack: no allocation and no
// state outside the call.
#pragma once

#include <charconv>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/trained_model.hpp"  // model::Trained_Model

namespace model_export {

// A C identifier that the header may use as the prefix of its names: letters, digits and
// underscores, not starting with a digit; names that start with an underscore and a capital
// or a second underscore are the C implementation's, so they are refused too.
inline bool is_c_prefix(const std::string& name) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || !letter(name[0])) return false;
    for (const char c : name) {
        if (!letter(c) && !digit(c)) return false;
    }
    return !(name[0] == '_' && name.size() > 1 && (name[1] == '_' || (name[1] >= 'A' && name[1] <= 'Z')));
}

namespace c_header_detail {

// A float literal in the fewest digits that read back to its bits: the compiler converts the
// decimal straight to float, correctly rounded, so the shortest text is exact.
inline std::string float_literal(float value) {
    char text[48];
    const auto written = std::to_chars(text, text + sizeof text, value);
    std::string literal(text, written.ptr);
    if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
    return literal + "f";
}

// A C string literal: printable ASCII as it is, every other byte (UTF-8 among them) as an
// octal escape of three digits, which cannot run into the next character.
inline std::string string_literal(const std::string& text) {
    std::string literal = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (byte >= 0x20 && byte < 0x7f && c != '?') {  // '?' could start a trigraph
            literal += c;
        } else {
            literal += '\\';
            literal += static_cast<char>('0' + ((byte >> 6) & 7));
            literal += static_cast<char>('0' + ((byte >> 3) & 7));
            literal += static_cast<char>('0' + (byte & 7));
        }
    }
    return literal + "\"";
}

// Text inside a /* */ comment: a "*/" of the text must not end it, nor a line break leave the
// comment's layout.
inline std::string comment_text(const std::string& text) {
    std::string safe;
    for (std::size_t i = 0; i < text.size(); ++i) {
        safe += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') safe += ' ';
    }
    return safe;
}

// values as the body of an array initialiser, eight to a line.
inline std::string float_rows(const std::vector<float>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += i % 8 == 0 ? "\n    " : " ";
        out += float_literal(values[i]);
        if (i + 1 < values.size()) out += ",";
    }
    return out + "\n";
}

inline std::string string_rows(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) out += "\n    " + string_literal(texts[i]) + (i + 1 < texts.size() ? "," : "");
    return out + "\n";
}

}  // namespace c_header_detail

// The header's whole text; `source` (the model file's name) and `version` (the writer's) go
// into its opening comment. name must pass is_c_prefix.
inline std::string c_header_text(const model::Trained_Model& trained, const std::string& name,
                                 const std::string& source, const std::string& version) {
    using namespace c_header_detail;
    if (!is_c_prefix(name)) throw std::runtime_error("'" + name + "' is not a C identifier to name the model by");
    const bool regression = trained.task == model::Task::regression;
    const model::Network& network = trained.network();
    const std::vector<std::size_t> widths = trained.widths();
    std::size_t widest_hidden = 0;  // the scratch: each hidden layer's output
    for (std::size_t l = 1; l + 1 < widths.size(); ++l) widest_hidden = widths[l] > widest_hidden ? widths[l] : widest_hidden;
    const std::string features = std::to_string(widths.front()), outputs = std::to_string(widths.back());
    const std::string output_array = regression ? "outputs" : "probabilities";
    std::string widths_text;
    for (std::size_t l = 0; l < widths.size(); ++l) widths_text += (l == 0 ? "" : "-") + std::to_string(widths[l]);
    std::string guard;
    for (const char c : name) guard += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    guard += "_SPIRALNET_MODEL_H";

    std::string h;
    h += "/* " + name + ": a " + widths_text + (regression ? " regressor" : " classifier") + " exported by spiralnet " +
         version + " from " + comment_text(source) + ".\n";
    h += " *\n";
    h += " *   int " + name + "_predict(const float *features, float *" + output_array + ");\n";
    h += " *\n";
    h += " * features: the " + features + " features in the order of " + name + "_feature_names.\n";
    if (regression) {
        h += " * outputs: room for " + outputs + " floats, the predictions of " + name + "_target_names.\n";
        h += " * Returns 0, or -1 when a prediction is not a finite number.\n";
    } else {
        h += " * probabilities: room for " + outputs + " floats, one per class of " + name + "_class_labels.\n";
        h += " * Returns the most probable class (of equal probabilities the lowest), or -1 when a\n";
        h += " * probability is not a number.\n";
    }
    h += " * C99; no allocation and no state outside the call (the scratch is at most two arrays\n";
    h += " * of " + std::to_string(widest_hidden) + " floats on the stack).\n";
    h += " * Compile with -ffp-contract=off (a fused multiply-add changes the bits), never with\n";
    if (regression) {
        h += " * -ffast-math: the outputs are then the bits `spiralnet predict` prints on a machine\n";
        h += " * whose float arithmetic is single precision. */\n";
    } else {
        h += " * -ffast-math: the probabilities are then the bits `spiralnet predict --probabilities`\n";
        h += " * prints on a machine with the same C library's expf. */\n";
    }
    h += "#ifndef " + guard + "\n#define " + guard + "\n\n#include <math.h>\n\n";
    h += "#define " + name + "_N_FEATURES " + features + "\n";
    h += "#define " + name + (regression ? "_N_TARGETS " : "_N_CLASSES ") + outputs + "\n\n";
    if (!regression) h += "static const char " + name + "_label_name[] = " + string_literal(trained.label_name) + ";\n";
    h += "static const char *const " + name + "_feature_names[" + features + "] = {" + string_rows(trained.feature_names) +
         "};\n";
    if (regression) {
        h += "static const char *const " + name + "_target_names[" + outputs + "] = {" +
             string_rows(trained.target_names) + "};\n\n";
    } else {
        h += "static const char *const " + name + "_class_labels[" + outputs + "] = {" +
             string_rows(trained.class_labels) + "};\n\n";
    }

    const bool standardized = network.standardization.enabled();
    if (standardized) {
        h += "/* Each feature becomes (x - mean) / scale. */\n";
        h += "static const float " + name + "_mean[" + features + "] = {" +
             float_rows(network.standardization.mean) + "};\n";
        h += "static const float " + name + "_scale[" + features + "] = {" +
             float_rows(network.standardization.scale) + "};\n\n";
    }
    const model::Standardization& target_scaling = trained.regressor.head.target_scaling;  // regression only
    if (regression && target_scaling.enabled()) {
        h += "/* Each output is restored to its target's units as x * scale + mean. */\n";
        h += "static const float " + name + "_target_scale[" + outputs + "] = {" + float_rows(target_scaling.scale) + "};\n";
        h += "static const float " + name + "_target_mean[" + outputs + "] = {" + float_rows(target_scaling.mean) + "};\n\n";
    }
    for (std::size_t l = 0; l + 1 < widths.size(); ++l) {
        const std::string layer = name + "_layer" + std::to_string(l);
        h += "/* Layer " + std::to_string(l) + ": " + std::to_string(widths[l]) + " inputs, " +
             std::to_string(widths[l + 1]) + " neurons; weights[k * " + std::to_string(widths[l + 1]) +
             " + j] joins input k to neuron j. */\n";
        h += "static const float " + layer + "_weights[" + std::to_string(widths[l] * widths[l + 1]) + "] = {" +
             float_rows(network.layers[l].weights.data) + "};\n";
        h += "static const float " + layer + "_biases[" + std::to_string(widths[l + 1]) + "] = {" +
             float_rows(network.layers[l].biases.data) + "};\n\n";
    }

    // The body: one dense step per layer, from `in` to `out`, the buffers alternating.
    h += "static inline int " + name + "_predict(const float *features, float *" + output_array + ") {\n";
    const bool two_buffers = widths.size() > 3;  // a second hidden layer reads the first's output
    h += "    float first[" + std::to_string(widest_hidden) + "]" +
         (two_buffers ? ", second[" + std::to_string(widest_hidden) + "]" : std::string()) + ";\n";
    h += "    float standardized[" + features + "];\n";
    h += "    const float *in = standardized;\n";
    h += "    float *out = first;\n";
    h += regression ? "    int i, j, k;\n" : "    float largest, sum;\n    int i, j, k, best;\n";
    h += "    for (i = 0; i < " + features + "; ++i) standardized[i] = " +
         (standardized ? "(features[i] - " + name + "_mean[i]) / " + name + "_scale[i]" : std::string("features[i]")) +
         ";\n";
    for (std::size_t l = 0; l + 1 < widths.size(); ++l) {
        const std::string layer = name + "_layer" + std::to_string(l);
        const bool last = l + 2 == widths.size();
        const std::string inputs = std::to_string(widths[l]), neurons = std::to_string(widths[l + 1]);
        if (last && regression) h += "    out = outputs; /* the scores first, then restored in place */\n";
        if (last && !regression) h += "    out = probabilities; /* the scores first, then their softmax in place */\n";
        h += "    for (j = 0; j < " + neurons + "; ++j) {\n";
        h += "        float s = 0.0f;\n";
        h += "        for (k = 0; k < " + inputs + "; ++k) s = s + in[k] * " + layer + "_weights[k * " + neurons + " + j];\n";
        h += "        s = s + " + layer + "_biases[j];\n";
        if (!last) h += "        if (0.0f > s) s = 0.0f; /* ReLU: NaN and -0 stay */\n";
        h += "        out[j] = s;\n";
        h += "    }\n";
        if (!last) h += "    in = out;\n";
        if (l + 3 < widths.size()) h += "    out = out == first ? second : first;\n";
    }
    if (regression) {
        if (target_scaling.enabled()) {
            h += "    for (j = 0; j < " + outputs + "; ++j) outputs[j] = outputs[j] * " + name + "_target_scale[j] + " + name +
                 "_target_mean[j];\n";
        }
        h += "    for (j = 0; j < " + outputs + "; ++j) {\n";
        h += "        if (outputs[j] - outputs[j] != 0.0f) return -1; /* NaN or infinite */\n";
        h += "    }\n";
        h += "    return 0;\n}\n\n#endif\n";
        return h;
    }
    // The softmax in place, as the library's: shifted by the row's maximum (kept unless a later
    // score is greater), exponentials summed in ascending class, each divided by the sum.
    std::string softmax = R"(    largest = probabilities[0];
    for (j = 1; j < CLASSES; ++j) largest = largest > probabilities[j] ? largest : probabilities[j];
    sum = 0.0f;
    for (j = 0; j < CLASSES; ++j) {
        probabilities[j] = expf(probabilities[j] - largest);
        sum = sum + probabilities[j];
    }
    for (j = 0; j < CLASSES; ++j) probabilities[j] = probabilities[j] / sum;
    best = 0;
    for (j = 0; j < CLASSES; ++j) {
        if (probabilities[j] != probabilities[j]) return -1;
        if (probabilities[j] > probabilities[best]) best = j;
    }
    return best;
}

#endif
)";
    for (std::size_t at; (at = softmax.find("CLASSES")) != std::string::npos;) softmax.replace(at, 7, outputs);
    h += softmax;
    return h;
}

}  // namespace model_export
