// neural_networks::create_spital_data: the synthetic training set, `classes` spiral arms of
// `points` samples each around the origin, blurred by uniform noise.
//
//   X (points * classes, 2)  column 0 the x coordinate, column 1 the y coordinate
//   y (points * classes, 1)  the class index; the samples of class c fill rows c * points onwards
#pragma once

#include <cmath>
#include <cstddef>

#include "containers/matrix.hpp"  // utils::Matrix
#include "containers/random.hpp"  // utils::random
#include "containers/size_limit.hpp"  // utils::checked_elements

namespace neural_networks {

// Sample j of arm c has radius r = j / points and angle 2.5 * (4 + r + 4c): each arm sweeps
// 2.5 radians, the arms 10 radians apart. Each coordinate gets a uniform noise from
// [-0.15, 0.15): exactly 2 * points * classes draws, the x noise before the y noise, samples
// in row order. The labels depend only on the row, never on a draw.
template <typename T, typename L>
void create_spital_data(std::size_t points, std::size_t classes, utils::Matrix<T>& X, utils::Matrix<L>& y) {
    // A count beyond the element limit (or one whose product wraps) is refused before anything changes.
    const std::size_t n = utils::checked_elements(points, classes, "create_spital_data: points x classes");
    utils::checked_elements(n, 2, "create_spital_data: samples x coordinates");
    if (X.rows() != n || X.cols() != 2) X.resize(n, 2, T(0));
    // A label matrix that already has n rows keeps its columns (only column 0 is written),
    // unless it has none to write into.
    if (y.rows() != n || (n > 0 && y.cols() == 0)) y.resize(n, 1, L(0));

    const T noise_lo = T(-0.15);
    const T noise_hi = T(0.15);
    for (std::size_t c = 0; c < classes; ++c) {
        for (std::size_t j = 0; j < points; ++j) {
            const T r = static_cast<T>(j) / static_cast<T>(points);
            const auto t = static_cast<T>(4.0 + static_cast<double>(r) + 4.0 * static_cast<double>(static_cast<T>(c)));
            const std::size_t row = c * points + j;

            const double x = static_cast<double>(r) * std::cos(2.5 * static_cast<double>(t));
            const T noise_x = utils::random<T>(noise_lo, noise_hi);
            X(row, 0) = static_cast<T>(x + static_cast<double>(noise_x));

            const double y_coordinate = static_cast<double>(r) * std::sin(2.5 * static_cast<double>(t));
            const T noise_y = utils::random<T>(noise_lo, noise_hi);
            X(row, 1) = static_cast<T>(y_coordinate + static_cast<double>(noise_y));

            y(row, 0) = static_cast<L>(c);
        }
    }
}

}  // namespace neural_networks
