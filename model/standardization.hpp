// model::Standardization: x' = (x - mean) / scale per column, in single precision, and back.
// mean and scale are the column means and standard deviations (over n, not n - 1) of the
// training rows, summed in double in row order and then rounded; a column that does not vary
// gets scale 1. The features of a network are scaled this way, and so are a regressor's targets.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "containers/matrix.hpp"  // utils::Matrix

namespace model {

struct Standardization {
    std::vector<float> mean;  // empty: the values are used as they are
    std::vector<float> scale;

    bool enabled() const { return !mean.empty(); }

    static Standardization of(const utils::Matrix<float>& X) {
        const std::size_t n = X.rows(), columns = X.cols();
        std::vector<double> sums(columns, 0.0), squares(columns, 0.0);
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t c = 0; c < columns; ++c) sums[c] += static_cast<double>(X(r, c));
        }
        for (std::size_t c = 0; c < columns; ++c) sums[c] /= static_cast<double>(n);
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t c = 0; c < columns; ++c) {
                const double deviation = static_cast<double>(X(r, c)) - sums[c];
                squares[c] += deviation * deviation;
            }
        }
        Standardization result;
        for (std::size_t c = 0; c < columns; ++c) {
            const double deviation = std::sqrt(squares[c] / static_cast<double>(n));
            const auto scale = static_cast<float>(deviation);
            result.mean.push_back(static_cast<float>(sums[c]));
            result.scale.push_back(scale > 0.0f && std::isfinite(scale) ? scale : 1.0f);
        }
        return result;
    }

    void apply(utils::Matrix<float>& X) const {
        if (!enabled()) return;
        for (std::size_t r = 0; r < X.rows(); ++r) {
            for (std::size_t c = 0; c < X.cols(); ++c) X(r, c) = (X(r, c) - mean[c]) / scale[c];
        }
    }

    // The inverse of apply: x = x' * scale + mean.
    void restore(utils::Matrix<float>& X) const {
        if (!enabled()) return;
        for (std::size_t r = 0; r < X.rows(); ++r) {
            for (std::size_t c = 0; c < X.cols(); ++c) X(r, c) = X(r, c) * scale[c] + mean[c];
        }
    }
};

}  // namespace model
