// Class labels as they appear in a table, and the class indices the classifier trains on.
//
// The classes are the distinct labels, sorted: by numeric value when every label is a number
// (so "2" comes before "10"), otherwise by their bytes. Each class keeps the text of its first
// appearance; labels that are the same number written differently ("1" and "1.0") are one class.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "containers/matrix.hpp"  // utils::Matrix

namespace model {

// The value of a label that is a finite decimal number as a whole, else nothing. One sign at
// most: "+-1" is a word, not -1.
inline std::optional<double> numeric_label(const std::string& text) {
    double value = 0.0;
    const char* first = text.data();
    const char* last = first + text.size();
    // A plus sign is the number's own only before a digit or a point: "+-1" is no number.
    if (last - first > 1 && *first == '+' && (first[1] == '.' || (first[1] >= '0' && first[1] <= '9'))) ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The sorted classes of the labels, each named by its first appearance.
inline std::vector<std::string> classes_of(const std::vector<std::string>& labels) {
    bool all_numeric = !labels.empty();
    for (const std::string& label : labels) all_numeric = all_numeric && numeric_label(label).has_value();
    std::vector<std::string> classes;
    if (all_numeric) {
        std::map<double, std::string> by_value;
        for (const std::string& label : labels) by_value.emplace(*numeric_label(label), label);
        for (const auto& entry : by_value) classes.push_back(entry.second);
    } else {
        classes = labels;
        std::sort(classes.begin(), classes.end());
        classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    }
    return classes;
}

// A label that is none of the classes: the row (from 0, data rows only) and the label travel
// with the exception, for a caller to name them where the rows came from.
struct Unknown_Label : std::runtime_error {
    std::size_t row;
    std::string label;
    Unknown_Label(std::size_t row_, std::string label_)
        : std::runtime_error("encode_labels: a label is not a class of the model"), row(row_), label(std::move(label_)) {}
};

// (rows, 1): the index in classes of each row's label; Unknown_Label for the first that is none.
inline utils::Matrix<long> encode_labels(const std::vector<std::string>& labels, const std::vector<std::string>& classes) {
    bool numeric_classes = !classes.empty();
    for (const std::string& c : classes) numeric_classes = numeric_classes && numeric_label(c).has_value();
    std::map<std::string, long> by_text;
    std::map<double, long> by_value;
    for (std::size_t k = 0; k < classes.size(); ++k) {
        by_text.emplace(classes[k], static_cast<long>(k));
        if (numeric_classes) by_value.emplace(*numeric_label(classes[k]), static_cast<long>(k));
    }
    utils::Matrix<long> encoded(labels.size(), 1, 0L);
    for (std::size_t r = 0; r < labels.size(); ++r) {
        const auto text = by_text.find(labels[r]);
        if (text != by_text.end()) {
            encoded(r, 0) = text->second;
            continue;
        }
        const std::optional<double> value = numeric_classes ? numeric_label(labels[r]) : std::nullopt;
        const auto numeric = value ? by_value.find(*value) : by_value.end();
        if (numeric == by_value.end()) throw Unknown_Label(r, labels[r]);
        encoded(r, 0) = numeric->second;
    }
    return encoded;
}

// A label column that reads as a continuous target rather than as classes: its numbers are not
// all whole, or it has more than `most_classes` classes and more classes than half its rows
// (whole-number labels of many classes, as digits are, stay classes).
constexpr std::size_t most_classes = 20;

struct Continuous_Labels {
    std::string value;  // a label that shows it: the first that is not whole, or the first label
    bool many_classes;  // the class count gave it away, not a number that is not whole
};

inline std::optional<Continuous_Labels> continuous_labels(const std::vector<std::string>& labels,
                                                          const std::vector<std::string>& classes) {
    if (labels.empty()) return std::nullopt;
    bool all_numeric = true;
    const std::string* fractional = nullptr;
    for (const std::string& label : labels) {
        const std::optional<double> value = numeric_label(label);
        if (!value) {
            all_numeric = false;
            break;
        }
        if (fractional == nullptr && std::floor(*value) != *value) fractional = &label;
    }
    if (all_numeric && fractional != nullptr) return Continuous_Labels{*fractional, false};
    if (classes.size() > most_classes && 2 * classes.size() > labels.size()) return Continuous_Labels{labels.front(), true};
    return std::nullopt;
}

}  // namespace model
