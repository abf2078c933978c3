// The outputs a command reports or scores with, refused when a row of them is not finite
// numbers: a feature far beyond the training range overflows the network, and the arg
// max of NaN would still name a class.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "model/finite_rows.hpp"    // model::first_non_finite_row
#include "model/trained_model.hpp"  // model::Trained_Model

namespace cli {

// A model's outputs for the rows of `data` (a classification's probabilities, a regression's
// predictions), refused at the first row that is not finite numbers.
inline utils::Matrix<float> finite_outputs(utils::Matrix<float> outputs, const std::string& data) {
    if (const std::optional<std::size_t> row = model::first_non_finite_row(outputs)) {
        throw std::runtime_error(data + ": row " + std::to_string(*row + 1) +
                                 ": the model's outputs are not finite numbers (a feature far outside "
                                 "the training range?)");
    }
    return outputs;
}

}  // namespace cli
