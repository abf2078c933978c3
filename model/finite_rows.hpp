// The first row of a result that holds a number that is not finite: a prediction is refused
// rather than reported when a feature beyond what the model was trained on overflows the
// network (a row of 3e38 gives NaN probabilities, whose arg max would name a class all the same).
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>

#include "containers/matrix.hpp"  // utils::Matrix

namespace model {

// The index of the first row of m with a NaN or an infinity, or nothing.
inline std::optional<std::size_t> first_non_finite_row(const utils::Matrix<float>& m) {
    for (std::size_t r = 0; r < m.rows(); ++r) {
        for (std::size_t c = 0; c < m.cols(); ++c) {
            if (!std::isfinite(m(r, c))) return r;
        }
    }
    return std::nullopt;
}

}  // namespace model
