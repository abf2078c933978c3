// The targets of a regression as the command line reads them. The table reader gives one column
// as text (the label column: here the first target) and every other as a feature; the further
// targets are taken out of the features by name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "containers/matrix.hpp"  // utils::Matrix
#include "io/csv_table.hpp"       // io::numbers_of_column, io::Data_Error

namespace cli {

struct Target_Columns {
    std::vector<std::string> feature_names;
    utils::Matrix<float> features;  // the columns left
    utils::Matrix<float> targets;   // (rows, targets): the first target's numbers, then the others'
};

// Splits `features` (columns named by `names`) into the features proper and the targets: the
// first target's text is `first_texts`, the others are columns named in `others`.
inline Target_Columns split_targets(const utils::Matrix<float>& features, const std::vector<std::string>& names,
                                    const std::vector<std::string>& first_texts, const std::string& first_name,
                                    const std::vector<std::string>& others, const std::string& data) {
    std::vector<std::size_t> target_index;
    for (const std::string& target : others) {
        const auto found = std::find(names.begin(), names.end(), target);
        if (found == names.end()) throw io::Data_Error(data + ": no column named '" + target + "'");
        target_index.push_back(static_cast<std::size_t>(found - names.begin()));
    }
    if (target_index.size() == names.size()) {
        throw io::Data_Error(data + ": no feature columns beside the target columns");
    }
    std::vector<std::size_t> feature_index;
    for (std::size_t c = 0; c < names.size(); ++c) {
        if (std::find(target_index.begin(), target_index.end(), c) == target_index.end()) feature_index.push_back(c);
    }
    const std::size_t rows = features.rows();
    Target_Columns split{{}, utils::Matrix<float>(rows, feature_index.size(), 0.0f),
                         utils::Matrix<float>(rows, others.size() + 1, 0.0f)};
    for (const std::size_t c : feature_index) split.feature_names.push_back(names[c]);
    const std::vector<float> first = io::numbers_of_column(first_texts, data, first_name);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < feature_index.size(); ++c) split.features(r, c) = features(r, feature_index[c]);
        split.targets(r, 0) = first[r];
        for (std::size_t t = 0; t < target_index.size(); ++t) split.targets(r, t + 1) = features(r, target_index[t]);
    }
    return split;
}

}  // namespace cli
