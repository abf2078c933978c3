// The probabilities a command reports or scores with, refused when a row has none that are
// finite numbers: a feature far beyond the training range overflows the network, and the arg
// max of NaN would still name a class.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "model/finite_rows.hpp"    // model::first_non_finite_row
#include "model/trained_model.hpp"  // model::Trained_Model

namespace cli {

// (rows, classes): the model's probabilities for each row of features, read from `data`.
inline utils::Matrix<float> finite_probabilities(const model::Trained_Model& trained, const utils::Matrix<float>& features,
                                                 const std::string& data) {
    utils::Matrix<float> probabilities = trained.classifier.predict_proba(features);
    if (const std::optional<std::size_t> row = model::first_non_finite_row(probabilities)) {
        throw std::runtime_error(data + ": row " + std::to_string(*row + 1) +
                                 ": the model's probabilities are not finite numbers (a feature far outside "
                                 "the training range?)");
    }
    return probabilities;
}

}  // namespace cli
