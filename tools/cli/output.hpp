// What the commands write, in one form for all of them: floats in their shortest exact digits,
// CSV fields quoted where they must be, the widths of a network as "4-64-3".
#pragma once

#include <charconv>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/text_checks.hpp"    // io::shown
#include "model/classifier.hpp"  // model::Feature_Overflow

namespace cli {

// A float in the fewest digits that read back as the same float.
inline std::string shortest(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A CSV field: quoted (with quotes doubled) when it holds the delimiter, a quote or a line break,
// or starts or ends with a space.
inline std::string csv_field(const std::string& text, char delimiter = ',') {
    const char specials[] = {delimiter, '"', '\r', '\n', '\0'};
    const bool plain = text.find_first_of(specials) == std::string::npos &&
                       (text.empty() || (text.front() != ' ' && text.back() != ' '));
    if (plain) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

inline std::string widths_text(const std::vector<std::size_t>& widths) {
    std::string text;
    for (std::size_t i = 0; i < widths.size(); ++i) text += (i == 0 ? "" : "-") + std::to_string(widths[i]);
    return text;
}

// "'a', 'b', 'c'": the first `limit` names, each shown as a message shows a text, then ", ..."
// when there are more.
inline std::string quoted_names(const std::vector<std::string>& names, std::size_t limit = 10) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < limit; ++i) text += (i == 0 ? "'" : ", '") + io::shown(names[i]) + "'";
    return text + (names.size() > limit ? ", ..." : "");
}

// The failure of a value that cannot be standardised, by its table, data row (from 0) and column.
inline std::runtime_error not_finite_once_standardised(const std::string& data, std::size_t row, const std::string& column) {
    return std::runtime_error(data + ": data row " + std::to_string(row + 1) + ", column '" + io::shown(column) +
                              "': not a finite number once standardised");
}

// work(), with a row of the table `data` that cannot be standardised named by the file, its
// data row (from 1) and its column.
template <typename Work>
auto naming_rows_of(const std::string& data, const std::vector<std::string>& feature_names, Work work) {
    try {
        return work();
    } catch (const model::Feature_Overflow& overflow) {
        throw not_finite_once_standardised(data, overflow.row, feature_names.at(overflow.column));
    }
}

}  // namespace cli
